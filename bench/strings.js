// The operations of bench/strings.cpp in Node.js: charCodeAt at random
// positions in strings of 1 KB, 64 KB and 1 MB (UTF-8 size, same text),
// concatenation in a loop, and Buffer fill, indexOf and compare over 1 MB;
// nanoseconds per operation.
//
//   node bench/strings.js [millions of lookups, default 2]
'use strict';

const millions = Number(process.argv[2]) || 2;
const count = Math.floor(millions * 1e6);
let state = 0x9E3779B97F4A7C15n;
const next = () => {
  state ^= (state << 13n) & 0xFFFFFFFFFFFFFFFFn;
  state ^= state >> 7n;
  state ^= (state << 17n) & 0xFFFFFFFFFFFFFFFFn;
  return state;
};
const pieces = ['a', 'b', '\u00e9', '\u20ac', '\u{1F600}', 'c', 'd', 'e'];
function text(bytes, mixed) {
  state = 0x9E3779B97F4A7C15n;
  const parts = [];
  let size = 0;
  while (size < bytes) {
    const k = Number(next() % 8n);
    const p = mixed ? pieces[k] : 'abcdefgh'[k];
    parts.push(p);
    size += Buffer.byteLength(p);
  }
  return parts.join('');
}
function lookups(name, bytes, mixed, n) {
  const s = text(bytes, mixed);
  const at = new Float64Array(n);
  let seed = 12345n;
  for (let i = 0; i < n; ++i) {
    seed ^= (seed << 13n) & 0xFFFFFFFFFFFFFFFFn; seed ^= seed >> 7n; seed ^= (seed << 17n) & 0xFFFFFFFFFFFFFFFFn;
    at[i] = Number(seed % BigInt(s.length));
  }
  let sum = 0;
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < n; ++i) sum += s.charCodeAt(at[i]);
  const ns = Number(process.hrtime.bigint() - t0) / n;
  console.log(`charCodeAt random ${name.padEnd(14)} ${ns.toFixed(1).padStart(8)} ns${sum < 0 ? '!' : ''}`);
}
function concat(n) {
  let s = '';
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < n; ++i) s += 'x';
  const flat = s.charCodeAt(n >> 1);  // forces the rope to flatten, counted in
  const ns = Number(process.hrtime.bigint() - t0) / n;
  console.log(`concat 1 char x ${String(n).padEnd(9)}     ${ns.toFixed(2).padStart(8)} ns${flat < 0 ? '!' : ''}`);
}
for (const [name, bytes, mixed] of [['1 KB ascii', 1024, false], ['1 KB mixed', 1024, true], ['64 KB ascii', 65536, false],
  ['64 KB mixed', 65536, true], ['1 MB ascii', 1 << 20, false], ['1 MB mixed', 1 << 20, true]]) {
  lookups(name, bytes, mixed, bytes > 65536 ? Math.floor(count / 4) : count);
}
concat(1000);
concat(1000000);
function buffers(reps) {
  const hay = Buffer.from(text(1 << 20, false) + 'wxyz', 'latin1');
  const copy = Buffer.from(hay);
  const buf = Buffer.alloc(1 << 20);
  const needle = Buffer.from('hwxyz');
  const pattern = Buffer.from('abc');
  let sum = 0;
  const time = (label, f) => {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < reps; ++i) f(i);
    const ns = Number(process.hrtime.bigint() - t0) / reps;
    console.log(`${label.padEnd(34)} ${ns.toFixed(0).padStart(10)} ns`);
  };
  time('Buffer fill 1 MB, a byte', (i) => buf.fill(i & 255));
  time('Buffer fill 1 MB, 3-byte pattern', () => buf.fill(pattern));
  time('Buffer indexOf 1 MB, a byte', () => { sum += hay.indexOf(0x77); });
  time('Buffer indexOf 1 MB, 5 bytes', () => { sum += hay.indexOf(needle); });
  time('Buffer compare 1 MB, equal', () => { sum += hay.compare(copy); });
  if (sum < 0) console.log('!');
}
buffers(200);
