// A small PNG reader for the frame pieces the server sends (8-bit RGBA, not
// interlaced), run in the message's own task: a piece of a drag is drawn as
// soon as it arrives, without the round trips of the browser's image
// decoders, which hop to other threads and back behind the page's own work.
// Anything else it declines (null), and the browser's decoder takes it.

// ---- Inflate (zlib stream) -----------------------------------------------------

// A Huffman table as a lookup on the next `bits` bits of the stream (codes
// come first bit first, so the index is the code reversed): each entry is
// the symbol times 16 plus its code's length, 0 where no code leads.
function huffman(lengths, n) {
  let bits = 1;
  for (let i = 0; i < n; i++) bits = Math.max(bits, lengths[i]);
  const counts = new Uint16Array(16);
  for (let i = 0; i < n; i++) counts[lengths[i]]++;
  counts[0] = 0;
  const next = new Uint16Array(16);
  for (let len = 1, code = 0; len < 16; len++) {
    code = (code + counts[len - 1]) << 1;
    next[len] = code;
  }
  const table = new Uint32Array(1 << bits);
  for (let sym = 0; sym < n; sym++) {
    const len = lengths[sym];
    if (!len) continue;
    let code = next[len]++, rev = 0;
    for (let k = 0; k < len; k++, code >>= 1) rev = (rev << 1) | (code & 1);
    for (let i = rev; i < table.length; i += 1 << len) table[i] = (sym << 4) | len;
  }
  return { table, bits };
}

const LEN_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83,
  99, 115, 131, 163, 195, 227, 258];
const LEN_EXTRA = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5,
  5, 0];
const DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769,
  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577];
const DIST_EXTRA = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11,
  12, 12, 13, 13];
const CL_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];

let fixed = null;
function fixedTables() {
  if (fixed) return fixed;
  const l = new Uint8Array(288);
  l.fill(8, 0, 144); l.fill(9, 144, 256); l.fill(7, 256, 280); l.fill(8, 280, 288);
  fixed = { lit: huffman(l, 288), dist: huffman(new Uint8Array(30).fill(5), 30) };
  return fixed;
}

// Inflates a zlib stream into exactly `size` bytes; null when it is not
// one, is damaged (its checksum included), or would make more or fewer.
export function inflate(src, size) {
  if (src.length < 2 || (src[0] & 0x0f) !== 8 || ((src[0] << 8) | src[1]) % 31 !== 0 || src[1] & 0x20) return null;
  const out = new Uint8Array(size);
  // Past the end the stream reads as zeros, so that a table may look ahead;
  // a code that used them is caught by `over`.
  let pos = 2, bit = 0, bits = 0, o = 0;
  const need = (n) => {
    while (bits < n) {
      bit |= (pos < src.length ? src[pos] : 0) << bits;
      pos++;
      bits += 8;
    }
  };
  const take = (n) => {
    need(n);
    const v = bit & ((1 << n) - 1);
    bit >>>= n;
    bits -= n;
    return v;
  };
  const over = () => pos - ((bits / 8) | 0) > src.length;
  const decode = (t) => {
    need(t.bits);
    const e = t.table[bit & ((1 << t.bits) - 1)];
    const len = e & 15;
    if (!len) throw new RangeError('bad code');
    bit >>>= len;
    bits -= len;
    return e >> 4;
  };
  try {
    let last = 0;
    while (!last) {
      last = take(1);
      const type = take(2);
      if (type === 0) {
        // Stored: from the next whole byte, the bits held unread given back.
        pos -= bits >> 3;
        bit = 0; bits = 0;
        if (pos + 4 > src.length) return null;
        const len = src[pos] | (src[pos + 1] << 8);
        if ((len ^ 0xffff) !== (src[pos + 2] | (src[pos + 3] << 8))) return null;
        pos += 4;
        if (pos + len > src.length || o + len > size) return null;
        out.set(src.subarray(pos, pos + len), o);
        pos += len; o += len;
        continue;
      }
      let lit, dist;
      if (type === 1) {
        ({ lit, dist } = fixedTables());
      } else if (type === 2) {
        const nlen = take(5) + 257, ndist = take(5) + 1, ncode = take(4) + 4;
        const cl = new Uint8Array(19);
        for (let i = 0; i < ncode; i++) cl[CL_ORDER[i]] = take(3);
        const clt = huffman(cl, 19);
        const lengths = new Uint8Array(nlen + ndist);
        for (let i = 0; i < nlen + ndist;) {
          const sym = decode(clt);
          if (sym < 16) { lengths[i++] = sym; continue; }
          let rep, v = 0;
          if (sym === 16) {
            if (i === 0) return null;
            v = lengths[i - 1];
            rep = 3 + take(2);
          } else {
            rep = sym === 17 ? 3 + take(3) : 11 + take(7);
          }
          if (i + rep > nlen + ndist) return null;
          lengths.fill(v, i, i + rep);
          i += rep;
        }
        lit = huffman(lengths.subarray(0, nlen), nlen);
        dist = huffman(lengths.subarray(nlen), ndist);
      } else {
        return null;
      }
      for (;;) {
        let sym = decode(lit);
        if (sym < 256) {
          if (o >= size) return null;
          out[o++] = sym;
          continue;
        }
        if (sym === 256) break;
        sym -= 257;
        if (sym >= 29) return null;
        const len = LEN_BASE[sym] + take(LEN_EXTRA[sym]);
        const d = decode(dist);
        if (d >= 30) return null;
        const back = DIST_BASE[d] + take(DIST_EXTRA[d]);
        if (back > o || o + len > size) return null;
        if (back === 1) {
          out.fill(out[o - 1], o, o + len);
          o += len;
        } else {
          for (let k = 0; k < len; k++, o++) out[o] = out[o - back];
        }
      }
      if (over()) return null;
    }
  } catch (_) {
    return null;
  }
  if (o !== size || over()) return null;
  // The stream's own check of what it holds, after the last block's bytes.
  pos -= bits >> 3;
  if (pos + 4 > src.length) return null;
  let a = 1, b = 0;
  for (let i = 0; i < size;) {
    for (const end = Math.min(size, i + 5552); i < end; i++) {
      a += out[i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  const want = ((src[pos] << 24) | (src[pos + 1] << 16) | (src[pos + 2] << 8) | src[pos + 3]) >>> 0;
  return ((b << 16) | a) >>> 0 === want ? out : null;
}

// ---- PNG -------------------------------------------------------------------------

const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

// The pixels of an 8-bit RGBA PNG ({ width, height, data }, the bytes as
// ImageData takes them), or null for anything else
// (another colour type, interlacing, a damaged file) or past `maxPixels`.
export function decodePng(bytes, maxPixels) {
  if (bytes.length < 33 || SIGNATURE.some((v, i) => bytes[i] !== v)) return null;
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let p = 8, width = 0, height = 0;
  const idat = [];
  let idatBytes = 0;
  while (p + 8 <= bytes.length) {
    const len = dv.getUint32(p);
    const type = dv.getUint32(p + 4);
    if (p + 12 + len > bytes.length) return null;
    const body = bytes.subarray(p + 8, p + 8 + len);
    if (type === 0x49484452) {  // IHDR
      width = dv.getUint32(p + 8);
      height = dv.getUint32(p + 12);
      // 8 bits, RGBA, deflate, filter method 0, no interlacing.
      if (body[8] !== 8 || body[9] !== 6 || body[10] || body[11] || body[12]) return null;
      if (!width || !height || width * height > maxPixels) return null;
    } else if (type === 0x49444154) {  // IDAT
      idat.push(body);
      idatBytes += len;
    } else if (type === 0x49454e44) {  // IEND
      break;
    }
    p += 12 + len;
  }
  if (!width || !idat.length) return null;
  let z = idat[0];
  if (idat.length > 1) {
    z = new Uint8Array(idatBytes);
    let q = 0;
    for (const c of idat) { z.set(c, q); q += c.length; }
  }
  const stride = width * 4;
  const raw = inflate(z, (stride + 1) * height);
  if (!raw) return null;
  const d = new Uint8Array(stride * height);  // wraps, as the filters' sums do
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)];
    const s = y * (stride + 1) + 1, o = y * stride, up = o - stride;
    if (f > 4) return null;
    if (f === 0 || (f === 2 && y === 0)) {
      d.set(raw.subarray(s, s + stride), o);
    } else if (f === 2) {
      for (let i = 0; i < stride; i++) d[o + i] = raw[s + i] + d[up + i];
    } else {
      for (let i = 0; i < stride; i++) {
        const a = i >= 4 ? d[o + i - 4] : 0;
        const b = y ? d[up + i] : 0;
        const c = i >= 4 && y ? d[up + i - 4] : 0;
        let v = raw[s + i];
        if (f === 1) v += a;
        else if (f === 3) v += (a + b) >> 1;
        else {
          const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
          v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        d[o + i] = v;
      }
    }
  }
  return { width, height, data: new Uint8ClampedArray(d.buffer) };
}
