// The page's own PNG reader against files zlib and a small writer make: every
// row filter, every kind of deflate block, chunks split, and damage declined.
import assert from 'node:assert/strict';
import test from 'node:test';
import zlib from 'node:zlib';
import { decodePng } from '../../web/png.js';

const CRC = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc = (b) => { let c = ~0; for (const x of b) c = CRC[(c ^ x) & 0xff] ^ (c >>> 8); return ~c >>> 0; };
function chunk(type, body) {
  const b = Buffer.alloc(12 + body.length);
  b.writeUInt32BE(body.length, 0);
  b.write(type, 4, 'latin1');
  body.copy(b, 8);
  b.writeUInt32BE(crc(b.subarray(4, 8 + body.length)), 8 + body.length);
  return b;
}
const paeth = (a, b, c) => {
  const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
};
// An RGBA PNG of `px`, row y filtered with filter(y), deflated with `opts`,
// its data in IDAT chunks of `split` bytes.
function png(w, h, px, filter, opts, split = 1000, colourType = 6) {
  const stride = w * 4, raw = Buffer.alloc((stride + 1) * h);
  for (let y = 0; y < h; y++) {
    const f = filter(y);
    raw[y * (stride + 1)] = f;
    for (let i = 0; i < stride; i++) {
      const at = (yy, ii) => (yy >= 0 && ii >= 0 ? px[yy * stride + ii] : 0);
      const a = at(y, i - 4), b = at(y - 1, i), c = at(y - 1, i - 4);
      const pr = [0, a, b, (a + b) >> 1, paeth(a, b, c)][f];
      raw[y * (stride + 1) + 1 + i] = (px[y * stride + i] - pr) & 0xff;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = colourType;
  const z = zlib.deflateSync(raw, opts);
  const parts = [Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr)];
  for (let i = 0; i < z.length; i += split) parts.push(chunk('IDAT', z.subarray(i, i + split)));
  parts.push(chunk('IEND', Buffer.alloc(0)));
  return Buffer.concat(parts);
}

const W = 37, H = 23;
const images = {
  noise: new Uint8Array(W * H * 4).map(() => Math.floor(Math.random() * 256)),
  bars: new Uint8Array(W * H * 4).map((_, i) => ((i >> 2) % W < (i >> 2) / W ? 200 : 40)),
};
const { Z_RLE, Z_FIXED, Z_HUFFMAN_ONLY } = zlib.constants;
const ways = [
  ['stored', { level: 0 }], ['fast', { level: 1 }], ['smallest', { level: 9 }],
  ['runs', { level: 1, strategy: Z_RLE }], ['fixed codes', { level: 6, strategy: Z_FIXED }],
  ['codes only', { level: 6, strategy: Z_HUFFMAN_ONLY }],
];
const filters = [['none', () => 0], ['sub', () => 1], ['up', () => 2], ['average', () => 3],
  ['paeth', () => 4], ['mixed', (y) => y % 5]];

test('reads every filter and deflate block the same as written', () => {
  for (const [image, px] of Object.entries(images))
    for (const [way, opts] of ways)
      for (const [name, filter] of filters) {
        const got = decodePng(png(W, H, px, filter, opts, 7 + (W % 5) * 50), 1 << 20);
        assert.ok(got, `${image}, ${way}, ${name}`);
        assert.equal(got.width, W);
        assert.equal(got.height, H);
        assert.deepEqual(Buffer.from(got.data), Buffer.from(px), `${image}, ${way}, ${name}`);
      }
});

test('declines what it does not read, whole', () => {
  const good = png(W, H, images.noise, (y) => y % 5, { level: 6 });
  const bad = {
    'cut short': good.subarray(0, good.length - 40),
    'past the pixel bound': good,
    'another colour type': png(W, H, images.noise, () => 0, { level: 6 }, 1000, 2),
    'not a PNG': Buffer.from('GIF89a and more bytes than a signature and a header'),
    'damaged codes': Buffer.from(png(W, H, images.bars, () => 2, { level: 9 })).fill(0xff, 45, 50),
    'damaged stored bytes': Buffer.from(png(W, H, images.noise, () => 0, { level: 0 })).fill(7, 60, 80),
  };
  for (const [what, bytes] of Object.entries(bad))
    assert.equal(decodePng(bytes, what === 'past the pixel bound' ? W * H - 1 : 1 << 20), null, what);
  // Rows that inflate to fewer bytes than the image needs.
  const short = zlib.deflateSync(Buffer.alloc(10));
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(4, 0);
  ihdr.writeUInt32BE(4, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  const file = Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', short), chunk('IEND', Buffer.alloc(0))]);
  assert.equal(decodePng(file, 1 << 20), null);
});
