// Writes str_golden.txt: Node.js's answers for UTF-16 indexing and the
// String methods over random strings with astral characters and lone
// surrogates, some long enough for the index cache's checkpoints (65536
// bytes and more, steps of 4096 bytes).
//
//   node tests/runtime/golden/str_golden.js > tests/runtime/golden/str_golden.txt
//
// The strings are not stored: each is rebuilt from its seed by the same
// xorshift32 generator in the test (units() below), which builds it from the
// code units as String.fromCharCode does; the table gives the byte length and
// FNV-1a 64 hash of Node's UTF-8 of it, so the rebuilt text is checked first.
//
// Where the runtime differs from Node on purpose, the runtime wins: its
// strings are well-formed UTF-8, so a lone surrogate is stored as U+FFFD (one
// unit, like the surrogate it replaces) and a result that would cut a
// surrogate pair holds U+FFFD for the cut half. Every answer here is Node's
// answer on w = s.toWellFormed(), which has the same length and indexes, and
// every string result is Node's UTF-8 of the result (Buffer.from writes a
// lone surrogate as EF BF BD). Lone-surrogate searches are the one place the
// two would disagree on s itself, which is why w is used throughout.
//
// Lines, tab-separated; a string result is its UTF-8 byte length and FNV-1a
// 64 hash (hex), NaN is "NaN":
//   S id seed units mode bytes hash    a string: units() of seed, mode
//   L id length
//   P id i byte pair charCodeAt charAt-bytes charAt-hash
//                                      index i: byte offset, second-half flag
//   X id a b bytes hash                w.slice(a, b)
//   U id a b bytes hash                w.substring(a, b)
//   I id nid na nb pos indexOf lastIndexOf includes startsWith endsWith
//                                      needle = string nid sliced (na, nb)
//   D id a b limit count hash          w.split(w.slice(a, b), limit); the
//                                      hash is of the pieces joined by 0xFF
//   A id fid target side bytes hash    padStart (side 0) / padEnd (side 1)
//   M id kind bytes hash               trim (0), trimStart (1), trimEnd (2)
//   R id1 id2 u16 bytes                compare: UTF-16 order, byte order
//   E id count bytes hash              w.repeat(count)
//   R2 a b u16 bytes                   compare texts given as UTF-8 hex ("-":
//                                      empty): UTF-16 order, byte order
//   F units bytes hash                 String.fromCharCode(...units),
//                                      units as comma-separated numbers
'use strict';

const out = [];
const emit = (...f) => out.push(f.join('\t'));

function fnv(buf) {
  let h = 14695981039346656037n;
  for (const b of buf) h = BigInt.asUintN(64, (h ^ BigInt(b)) * 1099511628211n);
  return h.toString(16).padStart(16, '0');
}
const res = (str) => { const b = Buffer.from(str, 'utf8'); return [b.length, fnv(b)]; };

const SPACES = [9, 10, 11, 12, 13, 32, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
  0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF,
  0x85, 0x180E, 0x200B];
// Cumulative class bounds out of 256 per mode: ASCII, 2-byte, 3-byte, astral,
// lone high, lone low, whitespace.
const MODES = [
  [256, 256, 256, 256, 256, 256, 256],  // 0: ASCII
  [250, 252, 253, 254, 255, 256, 256],  // 1: mostly ASCII
  [80, 130, 170, 220, 238, 256, 256],   // 2: dense mix
  [100, 115, 120, 130, 135, 140, 256],  // 3: whitespace
];

// The code units of a string: xorshift32 from seed, one class per draw.
function units(seed, n, mode) {
  let x = seed >>> 0;
  const next = () => { x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0; return x; };
  const m = MODES[mode];
  const u = [];
  while (u.length < n) {
    const r = next();
    const c = r & 255;
    const v = r >>> 8;
    if (c < m[0]) u.push(0x20 + v % 95);
    else if (c < m[1]) u.push(0x80 + v % 0x780);
    else if (c < m[2]) u.push(v & 1 ? 0x800 + (v >>> 1) % 0xD000 : 0xE000 + (v >>> 1) % 0x1FFD);
    else if (c < m[3]) { const cp = 0x10000 + v % 0x100000; u.push(0xD800 + ((cp - 0x10000) >> 10), 0xDC00 + (cp & 0x3FF)); }
    else if (c < m[4]) u.push(0xD800 + v % 0x400);
    else if (c < m[5]) u.push(0xDC00 + v % 0x400);
    else u.push(SPACES[v % SPACES.length]);
  }
  return u;
}

let seed = 0x9E3779B9;
function rnd32() { seed ^= seed << 13; seed >>>= 0; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0; return seed; }
const rint = (lo, hi) => lo + rnd32() % (hi - lo + 1);  // inclusive, small ranges

const fromUnits = (u) => { let s = ''; for (let i = 0; i < u.length; i += 4096) s += String.fromCharCode(...u.slice(i, i + 4096)); return s; };
const isHi = (c) => c >= 0xD800 && c <= 0xDBFF;
const isLo = (c) => c >= 0xDC00 && c <= 0xDFFF;
const splitsPair = (w, i) => i > 0 && i < w.length && isLo(w.charCodeAt(i)) && isHi(w.charCodeAt(i - 1));

// The strings: short ones of every mode, then long ones past the cursor
// table's limit.
const specs = [];
for (let i = 0; i < 48; ++i) specs.push([rnd32(), rint(0, 24), i % 4]);
specs.push([rnd32(), 5000, 2], [rnd32(), 9000, 1], [rnd32(), 70000, 1], [rnd32(), 50000, 2],
  [rnd32(), 140000, 0], [rnd32(), 70000, 3], [rnd32(), 300000, 2]);
const ws = [];
specs.forEach(([sd, n, mode], id) => {
  const w = fromUnits(units(sd, n, mode)).toWellFormed();
  ws.push(w);
  emit('S', id, sd, n, mode, ...res(w));
  emit('L', id, w.length);
});
const nShort = 48;

ws.forEach((w, id) => {
  const L = w.length;
  const long = L > 1000;
  // Indexes: the ends, around scan steps for long strings, random ones.
  const idx = new Set([0, 1, L - 1, L, L + 1, L + 7]);
  for (let k = 0; k < (long ? 40 : 6); ++k) idx.add(rnd32() % (L + 2));
  if (long) for (let k = 4096; k < L; k += 4096 * 7) { idx.add(k - 1); idx.add(k); idx.add(k + 1); }
  for (const i of idx) {
    if (i < 0) continue;
    const pair = splitsPair(w, i) ? 1 : 0;
    const byte = i >= L ? Buffer.byteLength(w) : Buffer.byteLength(w.slice(0, i - pair));
    emit('P', id, i, byte, pair, String(w.charCodeAt(i)), ...res(w.charAt(i)));
  }
  const span = () => rint(0, 2 * L + 8) - L - 4;
  for (let k = 0; k < (long ? 12 : 6); ++k) {
    const a = span(), b = k % 3 === 0 ? L : span();
    emit('X', id, a, b, ...res(w.slice(a, b)));
    emit('U', id, a, b, ...res(w.substring(a, b)));
  }
  // Needles: pieces of this string that cut no pair, and other strings.
  const piece = () => {
    for (;;) {
      const a = rint(0, L), b = Math.min(L, a + rint(0, 5));
      if (!splitsPair(w, a) && !splitsPair(w, b)) return [a, b];
    }
  };
  for (let k = 0; k < (long ? 10 : 5); ++k) {
    let nid = id, na, nb;
    if (k % 4 === 3) { nid = rnd32() % nShort; na = 0; nb = ws[nid].length; } else [na, nb] = piece();
    const needle = ws[nid].slice(na, nb);
    const pos = [0, -3, L + 5, rint(0, L), NaN][k % 5];
    emit('I', id, nid, na, nb, String(pos), w.indexOf(needle, pos), w.lastIndexOf(needle),
      w.includes(needle) ? 1 : 0, w.startsWith(needle) ? 1 : 0, w.endsWith(needle) ? 1 : 0);
  }
  const joined = (parts) => { const bufs = []; parts.forEach((p, j) => { if (j) bufs.push(Buffer.from([0xFF])); bufs.push(Buffer.from(p, 'utf8')); }); return fnv(Buffer.concat(bufs)); };
  for (let k = 0; k < 4; ++k) {
    let a, b;
    if (k === 0) { a = 0; b = 0; } else { for (;;) { a = rint(0, L); b = Math.min(L, a + rint(1, 2)); if (!splitsPair(w, a) && !splitsPair(w, b)) break; } }
    const limit = [4294967295, 0, 1, 3, -1, 2.7, 7][rnd32() % 7];
    if (long && a === b && limit > 100000) continue;  // one piece per unit: keep the table small
    const parts = w.split(w.slice(a, b), limit);
    emit('D', id, a, b, String(limit), parts.length, joined(parts));
  }
  if (id < nShort) {
    for (let k = 0; k < 3; ++k) {
      const fid = rnd32() % nShort;
      const target = [L - 1, L, L + rint(1, 30), 2.5 + L][k % 4];
      emit('A', id, fid, String(target), 0, ...res(w.padStart(target, ws[fid])));
      emit('A', id, fid, String(target), 1, ...res(w.padEnd(target, ws[fid])));
    }
    for (const count of [0, 1, 3, 2.9, -0.5, NaN]) emit('E', id, String(count), ...res(w.repeat(count)));
    const other = rnd32() % nShort;
    const sign = (x) => (x < 0 ? -1 : x > 0 ? 1 : 0);
    emit('R', id, other, w < ws[other] ? -1 : w > ws[other] ? 1 : 0, sign(Buffer.compare(Buffer.from(w), Buffer.from(ws[other]))));
  }
  emit('M', id, 0, ...res(w.trim()));
  emit('M', id, 1, ...res(w.trimStart()));
  emit('M', id, 2, ...res(w.trimEnd()));
});

// Comparisons that hinge on the supplementary characters against U+E000 to
// U+FFFF, and on prefixes.
const extra = [['\u{10000}', '\uE000'], ['\uFFFF', '\u{10FFFF}'], ['\u{1F600}', '\u{1F601}'],
  ['ab', 'abc'], ['', 'a'], ['\u{1F600}x', '\u{1F600}'], ['\uD83D\uDE00', '\u{1F600}']];
for (const [a, b] of extra) {
  const sign = (x) => (x < 0 ? -1 : x > 0 ? 1 : 0);
  emit('R2', Buffer.from(a).toString('hex') || '-', Buffer.from(b).toString('hex') || '-',
    a < b ? -1 : a > b ? 1 : 0, sign(Buffer.compare(Buffer.from(a), Buffer.from(b))));
}

const unitLists = [[0xD83D, 0x41], [0xD83D, 0xDE00], [0xDE00, 0xD83D], [65, 66.9, -1, 65536 + 65, 4294967296 + 66],
  [NaN, Infinity, -Infinity, 1e20, -0.5], [0xD800, 0xD800, 0xDC00], [0xDBFF, 0xDFFF, 0xDC00], [], [0x20AC],
  [0xFFFD, 0xFEFF, 0x7F, 0x80, 0x7FF, 0x800]];
for (let k = 0; k < 20; ++k) { const u = []; for (let j = rint(1, 12); j > 0; --j) u.push([rint(0, 0x7F), rint(0xD800, 0xDFFF), rint(0, 0xFFFF), rint(0, 0x3FFFF)][rnd32() % 4]); unitLists.push(u); }
for (const u of unitLists) emit('F', u.map(String).join(',') || '-', ...res(String.fromCharCode(...u)));

process.stdout.write(`# String indexing and methods of Node.js ${process.version}\n` + out.join('\n') + '\n');
