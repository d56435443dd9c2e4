// Writes math_golden.txt: Node.js's Math results for a fixed set of inputs.
//
//   node tests/runtime/golden/math_golden.js > tests/runtime/golden/math_golden.txt
//
// Each line is "function x [y] result", every number as the 16 hex digits of
// its IEEE bits, so the table carries NaN payloads and signed zeros exactly.
// The inputs come from a fixed-seed generator: rerunning gives the same file.
'use strict';

const f64 = new Float64Array(1);
const u64 = new BigUint64Array(f64.buffer);
const hex = (x) => { f64[0] = x; return u64[0].toString(16).padStart(16, '0'); };

let seed = 0x9e3779b9;
function rnd() { // xorshift32, in [0, 1)
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed / 4294967296;
}
const uniform = (lo, hi) => lo + (hi - lo) * rnd();
const logUniform = (lo, hi) => Math.exp(uniform(Math.log(lo), Math.log(hi)));
const signed = (x) => (rnd() < 0.5 ? -x : x);

const SPECIAL = [0, -0, Infinity, -Infinity, NaN, 1, -1, 0.5, -0.5, 2, -2,
  Number.MIN_VALUE, -Number.MIN_VALUE, 2.2250738585072014e-308, Number.MAX_VALUE,
  -Number.MAX_VALUE, Number.EPSILON, 1e-300, 1e300, Math.PI, -Math.PI, Math.PI / 2,
  Math.PI / 4, 1e-8, 1e-20, 0.9999999999999999, 1.0000000000000002, 710, 709.78,
  -745.2, 1e154, 1e155, 3e8, 1e22];

function inputs(ranges, n) {
  const xs = SPECIAL.slice();
  for (let i = 0; i < n; i++) {
    const r = ranges[i % ranges.length];
    xs.push(r());
  }
  return xs;
}

const near = (lo, hi) => () => uniform(lo, hi);
const wide = (lo, hi) => () => signed(logUniform(lo, hi));
const pos = (lo, hi) => () => logUniform(lo, hi);

const unary = {
  sin: [near(-7, 7), near(-1e4, 1e4), wide(1e-10, 1e10)],
  cos: [near(-7, 7), near(-1e4, 1e4), wide(1e-10, 1e10)],
  tan: [near(-1.6, 1.6), near(-1e4, 1e4), wide(1e-10, 1e10)],
  asin: [near(-1, 1), wide(1e-12, 1)],
  acos: [near(-1, 1), wide(1e-12, 1)],
  atan: [near(-10, 10), wide(1e-12, 1e20)],
  sinh: [near(-3, 3), wide(1e-10, 710)],
  cosh: [near(-3, 3), wide(1e-10, 710)],
  tanh: [near(-3, 3), wide(1e-10, 30)],
  cbrt: [near(-10, 10), wide(1e-300, 1e300)],
  exp: [near(-3, 3), near(-745, 709), wide(1e-12, 1)],
  expm1: [near(-1, 1), near(-40, 709), wide(1e-15, 1)],
  log: [pos(0.5, 2), pos(1e-300, 1e300)],
  log1p: [near(-0.999, 3), wide(1e-15, 1), pos(1, 1e300)],
  log2: [pos(0.5, 2), pos(1e-300, 1e300)],
  log10: [pos(0.5, 2), pos(1e-300, 1e300)],
  asinh: [near(-3, 3), wide(1e-12, 1e300)],
  acosh: [near(1, 3), pos(1, 1e300), near(1, 1.0000001)],
  atanh: [near(-1, 1), wide(1e-12, 1)],
  round: [near(-10, 10), () => Math.floor(uniform(-50, 50)) + 0.5, wide(1e-5, 1e17)],
};

const out = [];
for (const [name, ranges] of Object.entries(unary)) {
  for (const x of inputs(ranges, 200)) out.push(`${name} ${hex(x)} ${hex(Math[name](x))}`);
}

const pairs = (gen, n) => {
  const ps = [];
  for (const x of SPECIAL) for (const y of [0, -0, 1, -1, 2, 0.5, -0.5, Infinity, -Infinity, NaN, 3, -3, 1e300])
    ps.push([x, y]);
  for (let i = 0; i < n; i++) ps.push(gen());
  return ps;
};

const binary = {
  pow: pairs(() => {
    switch (Math.floor(rnd() * 4)) {
      case 0: return [logUniform(1e-3, 1e3), uniform(-20, 20)];
      case 1: return [-logUniform(1e-3, 1e3), Math.floor(uniform(-30, 30))];
      case 2: return [uniform(0.5, 2), uniform(-2000, 2000)];
      default: return [logUniform(1e-300, 1e300), uniform(-1.5, 1.5)];
    }
  }, 400),
  atan2: pairs(() => [signed(logUniform(1e-10, 1e10)), signed(logUniform(1e-10, 1e10))], 300),
  min: pairs(() => [uniform(-5, 5), uniform(-5, 5)], 50),
  max: pairs(() => [uniform(-5, 5), uniform(-5, 5)], 50),
  imul: pairs(() => [Math.floor(uniform(-1e10, 1e10)), uniform(-1e12, 1e12)], 100),
};
for (const [name, ps] of Object.entries(binary)) {
  for (const [x, y] of ps) out.push(`${name} ${hex(x)} ${hex(y)} ${hex(Math[name](x, y))}`);
}

process.stdout.write(`# Math results of Node.js ${process.version}\n` + out.join('\n') + '\n');
