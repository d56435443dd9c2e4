// Writes the number-text golden tables from Node.js:
//
//   node tests/runtime/golden/num_golden.js tests/runtime/golden
//
// num_format.txt, one double a line, tab-separated:
//   bits  String(x)  x.toExponential()  en-US format  x.toFixed()  d  x.toFixed(d)  x|0  x>>>0
// bits are the 16 hex digits of the IEEE pattern; a text field that equals
// String(x) is written "=" to keep the table small, and the en-US format of
// most magnitudes of 1e25 and more (hundreds of grouped digits) is left out
// as "*".
//
// num_parse.txt, one text a line, tab-separated:
//   text  radix-bits  parseInt(s, radix)  parseFloat(s)  Number(s)
// the text as "t:" and itself when it is printable ASCII without spaces,
// else "h:" and the hex of its UTF-8 bytes; the radix "u" when absent; every
// number as the hex bits of its double (NaN as 7ff8000000000000).
//
// The inputs come from fixed-seed generators: rerunning gives the same files.
'use strict';

const fs = require('fs');
const path = require('path');

const f64 = new Float64Array(1);
const u64 = new BigUint64Array(f64.buffer);
const hex = (x) => {
  f64[0] = x;
  return u64[0].toString(16).padStart(16, '0');
};
const fromBits = (b) => {
  u64[0] = BigInt.asUintN(64, b);
  return f64[0];
};

let seed = 0x2545f491;
function rnd32() { // xorshift32
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed;
}
const rnd = () => rnd32() / 4294967296;
const pick = (list) => list[Math.floor(rnd() * list.length)];
const randomBits = () => (BigInt(rnd32()) << 32n) | BigInt(rnd32());
const nextUp = (x, k) => fromBits(BigInt.asUintN(64, (() => { f64[0] = x; return u64[0]; })() + BigInt(k)));

// ---- doubles ----
const xs = [];
const add = (x) => { xs.push(x); xs.push(-x); };
[0, NaN, Infinity, 1, 0.5, 1.5, 2.5, 1.005, 0.1, 0.2, 0.3, 123456, 0.001, 1e21, 1e-7, 1e-6,
  0.000001, 123456789012345680000, 5e-324, 2.2250738585072014e-308, Number.MAX_VALUE,
  Number.EPSILON, 1234567.891, 0.0004, 0.9996, 1.0005, 2 ** 53, 2 ** 60, 4294967296.5,
  4294967295, 2147483648, 2147483647, 0.0005, 0.00049, 999.9995, 999999.9996].forEach(add);
// Random bit patterns (every exponent, subnormals, NaN payloads).
for (let i = 0; i < 7000; i++) xs.push(fromBits(randomBits()));
// Random values of ordinary size, with a few fraction digits or none.
for (let i = 0; i < 3000; i++) {
  const e = Math.floor(rnd() * 44) - 22;
  let x = (1 + rnd() * 9) * 10 ** e;
  if (i % 3 === 0) x = Math.round(x * 1000) / 1000;
  if (i % 5 === 0) x = Math.round(x);
  add(x);
}
// Integers and neighbours near 2^53 and 2^60, and the 1e21 boundary.
for (const base of [2 ** 53, 2 ** 60, 1e21, 2 ** 64, 2 ** 31, 2 ** 32]) {
  for (let k = -200; k <= 200; k++) add(nextUp(base, k));
}
// The 1e-7 and 1e-6 boundaries of the fixed and exponent forms.
for (const base of [1e-7, 1e-6, 1e-5]) {
  for (let k = -100; k <= 100; k++) add(nextUp(base, k));
}
// Subnormals.
for (let k = 1; k <= 500; k++) xs.push(fromBits(BigInt(k)));
for (let i = 0; i < 500; i++) add(fromBits(randomBits() & 0x000fffffffffffffn));
// Ties and near-ties of three and of d fraction digits.
for (let i = 0; i < 1500; i++) {
  const d = Math.floor(rnd() * 6);
  add((Math.floor(rnd() * 1e6) + 0.5) / 10 ** d);
}
for (let p = -1074; p <= 1023; p++) xs.push(2 ** p);
for (let p = -323; p <= 308; p++) xs.push(Number('1e' + p));

const fmt = new Intl.NumberFormat('en-US');
const rows = [`# Number text of Node.js ${process.version}`];
const field = (s, t) => (t === s ? '=' : t);
for (const x of xs) {
  const s = String(x);
  const d = Math.floor(rnd() * 21);
  const wide = Math.abs(x) >= 1e25 && rows.length % 40 !== 0;
  rows.push([hex(x), s, field(s, x.toExponential()), wide ? '*' : field(s, fmt.format(x)),
    field(s, x.toFixed()), d, field(s, x.toFixed(d)), x | 0, x >>> 0].join('\t'));
}
fs.writeFileSync(path.join(process.argv[2], 'num_format.txt'), rows.join('\n') + '\n');

// ---- texts for the parsers ----
const SPACES = [' ', '\t', '\n', '\v', '\f', '\r', '\u00a0', '\u1680', '\u2000', '\u200a',
  '\u2028', '\u2029', '\u202f', '\u205f', '\u3000', '\ufeff'];
const NOT_SPACES = ['\u180e', '\u200b', '\u0085', 'x', '_', '\u00e9'];
const digitsOf = (radix, n) => {
  let t = '';
  for (let i = 0; i < n; i++) {
    const v = Math.floor(rnd() * radix);
    let c = v.toString(36);
    if (rnd() < 0.3) c = c.toUpperCase();
    t += c;
  }
  return t;
};
const count = () => (rnd() < 0.01 ? 400 : pick([0, 1, 1, 2, 3, 5, 8, 15, 17, 20, 25, 40, 70]));
function text() {
  let t = '';
  while (rnd() < 0.3) t += pick(SPACES);
  if (rnd() < 0.05) t += pick(NOT_SPACES);
  const r = rnd();
  if (r < 0.3) t += pick(['', '', '+', '-']);
  const shape = rnd();
  if (shape < 0.35) {
    t += digitsOf(10, count());
    if (rnd() < 0.5) t += '.' + digitsOf(10, count());
    if (rnd() < 0.4) t += pick(['e', 'E']) + pick(['', '+', '-']) + digitsOf(10, pick([0, 1, 2, 3]));
  } else if (shape < 0.5) {
    t += pick(['0x', '0X', '0b', '0B', '0o', '0O', '0']) + digitsOf(pick([2, 8, 16, 16, 36]), count());
  } else if (shape < 0.6) {
    t += pick(['Infinity', 'infinity', 'Infinit', 'Infinityx', 'INFINITY', 'NaN', 'inf']);
  } else if (shape < 0.85) {
    t += digitsOf(36, count());
  } else {
    t += pick(['.', '.5', '5.', '.e1', '1e', '1e+', '00', '-0', '0.0', '1_000', '0x', '1.2.3',
      '9007199254740993', '18446744073709551616', '1e400', '1e-400', '2.4703282292062328e-324',
      '2.4703282292062327e-324', '4.9406564584124654e-324', '1.7976931348623158e308',
      '1.7976931348623157e308', '0.1e1', '123abc', '0x1A', '  0x1A', '0x1F', '-0x1F']);
  }
  if (rnd() < 0.25) t += pick(['', 'e', 'x', ' ', 'z9', '.', '-', '\u3000', '\u00e9', '1']);
  while (rnd() < 0.2) t += pick(SPACES);
  return t;
}
const RADIXES = [undefined, 0, 10, 10, 16, 2, 8, 36, 3, 7, 12, 31, 4, 32, 1, 37, -1, 16.9, -0,
  4294967312, NaN, Infinity, 2 ** 32 + 2];
const prows = [`# Number parsing of Node.js ${process.version}`];
const textField = (s) => (/^[\x21-\x7e]+$/.test(s) ? 't:' + s : 'h:' + Buffer.from(s, 'utf8').toString('hex'));
const fixed = ['', ' ', '0x', '-0', '0x1A', '  0x1A', '123abc', '.5e', '-Infinityx', 'e5', '1e',
  '5.', 'Infinity', 'infinity', '0x1F', '-0x1F', '0b101', '0o777', '0B2', '\u00a0 42 \ufeff'];
const texts = fixed.concat(Array.from({ length: 10000 }, text));
for (const s of texts) {
  let radix = pick(RADIXES);
  if (/^\s*[-+]?0[xX]/.test(s) && rnd() < 0.5) radix = pick([undefined, 0, 16]);
  const bits = radix === undefined ? 'u' : hex(radix);
  prows.push([textField(s), bits, hex(parseInt(s, radix)), hex(parseFloat(s)), hex(Number(s))].join('\t'));
}
fs.writeFileSync(path.join(process.argv[2], 'num_parse.txt'), prows.join('\n') + '\n');
