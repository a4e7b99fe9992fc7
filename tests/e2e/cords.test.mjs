// The way of a cord: from its outlet to its inlet, never across its own
// box's frame, wherever the other box stands.
import assert from 'node:assert/strict';
import test from 'node:test';
import { cordPath, cordPoints, cordWay } from '../../web/cords.js';

const inside = (r, [x, y]) => x > r.x + 0.5 && x < r.x + r.w - 0.5 && y > r.y + 0.5 && y < r.y + r.h - 0.5;
const from = { x: 400, y: 300, w: 320, h: 160 };

test('a cord reaches its inlet without crossing its own box', () => {
  // Where the other box's frame stands, against this one at (400, 300).
  const targets = {
    'far below': { x: 400, y: 700 }, 'just below': { x: 400, y: 480 },
    'below, to the left': { x: 0, y: 500 }, 'below, to the right': { x: 800, y: 470 },
    'beside, to the right': { x: 760, y: 300 }, 'beside, lower': { x: 760, y: 350 },
    'beside, to the left': { x: 0, y: 320 }, 'above': { x: 400, y: 0 },
    'above, over its right end': { x: 650, y: 40 }, 'above, to the left': { x: 20, y: 60 },
  };
  for (const [where, at] of Object.entries(targets)) {
    const to = { ...at, w: 320, h: 160 };
    for (const outletX of [from.x, from.x + from.w / 2, from.x + from.w - 1]) {
      const way = cordWay(from, outletX, to);
      const pts = cordPoints(way);
      assert.deepEqual(pts[0], [outletX, from.y + from.h], `${where}: starts at its outlet`);
      assert.deepEqual(pts.at(-1), [to.x, to.y], `${where}: ends at the inlet`);
      const crossing = pts.find((p) => inside(from, p));
      assert.equal(crossing, undefined, `${where}, outlet at ${outletX}: crosses its box at ${crossing}`);
      assert.match(cordPath(way), /^M [\d. -]+ [CL] /);
    }
  }
  // A box far below keeps the plain curve.
  assert.equal(cordWay(from, from.x, { x: 400, y: 700, w: 10, h: 10 }).curve, true);
});
