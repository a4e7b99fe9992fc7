// The way a cord takes from an outlet on a box's lower edge to the inlet at
// the upper left of the box it reaches, in the patch canvas's pixels. Apart
// from the page, so that the tests try it alone.

const AROUND = 12;  // px kept between a cord going around its box and the box

// A rectangle { x, y, w, h }; the points of the way as [x, y] pairs.
function inside(r, [x, y]) {
  return x > r.x + 0.5 && x < r.x + r.w - 0.5 && y > r.y + 0.5 && y < r.y + r.h - 0.5;
}

function cubicAt([p0, p1, p2, p3], t) {
  const u = 1 - t;
  const a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
  return [a * p0[0] + b * p1[0] + c * p2[0] + d * p3[0], a * p0[1] + b * p1[1] + c * p2[1] + d * p3[1]];
}

// Points along the way, for a check of what it crosses.
export function cordPoints(way, n = 64) {
  if (way.curve) return Array.from({ length: n + 1 }, (_, k) => cubicAt(way.points, k / n));
  const out = [];
  for (let k = 1; k < way.points.length; k++) {
    const [a, b] = [way.points[k - 1], way.points[k]];
    for (let j = 0; j < n; j++) out.push([a[0] + ((b[0] - a[0]) * j) / n, a[1] + ((b[1] - a[1]) * j) / n]);
  }
  out.push(way.points.at(-1));
  return out;
}

// A curve down from the outlet and into the inlet from above, as patchers
// draw cords; when that would cross the box's own frame (the inlet above or
// beside it), the cord goes down, around the frame's nearer side and into
// the inlet from above instead. `from` and `to` are the two frames.
export function cordWay(from, outletX, to) {
  const x1 = outletX, y1 = from.y + from.h, x2 = to.x, y2 = to.y;
  const bend = Math.max(30, Math.abs(y2 - y1) / 2);
  const curve = { curve: true, points: [[x1, y1], [x1, y1 + bend], [x2, y2 - bend], [x2, y2]] };
  if (!cordPoints(curve).some((p) => inside(from, p))) return curve;
  const left = from.x - AROUND, right = from.x + from.w + AROUND;
  const side = Math.abs(x2 - left) <= Math.abs(x2 - right) ? left : right;
  const below = y1 + AROUND, over = y2 - AROUND;
  return {
    curve: false,
    points: [[x1, y1], [x1, below], [side, below], [side, over], [x2, over], [x2, y2]],
  };
}

// The way as an SVG path.
export function cordPath(way) {
  const [first, ...rest] = way.points;
  const at = ([x, y]) => `${x} ${y}`;
  return way.curve ? `M ${at(first)} C ${rest.map(at).join(', ')}`
    : `M ${at(first)} ${rest.map((p) => `L ${at(p)}`).join(' ')}`;
}
