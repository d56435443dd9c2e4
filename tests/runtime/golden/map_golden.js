// Writes map_golden.txt: the entry order of Node.js's Map and Set under
// random insertions, replacements, deletions and clears (also inside a
// running iteration), and the key order of Object.keys for string-keyed
// records that receive the same operations.
//
//   node tests/runtime/golden/map_golden.js > tests/runtime/golden/map_golden.txt
//
// Numbers are the 16 hex digits of their bits, strings the hex of their
// UTF-8 ("-" for the empty string). Lines, tab-separated:
//   new KIND                  a fresh map; KIND n (number keys) or s (string keys)
//   set KEY VALUE             map.set(KEY, VALUE), VALUE a number; for string keys
//                             also record[KEY] = VALUE
//   del KEY RESULT            map.delete(KEY) (1 or 0); also delete record[KEY]
//   has KEY RESULT            map.has(KEY)
//   clear                     map.clear(); the record starts again empty
//   order SIZE KEY:VALUE,...  for (const [k, v] of map) in order
//   keys KEY,...              Object.keys(record)
//   iter PLAN VISITED         a for-of loop over the map that, at its visit
//                             number V, runs PLAN's actions V:op:KEY (op d
//                             delete, s set to value 1, c clear);
//                             VISITED lists the keys it saw
//   setof KEY,... KEY,...     numbers, then [...new Set(numbers)]
// No answer here differs from Node's: a Map's keys are SameValueZero in both,
// so -0 comes back as +0 and every NaN (the table also uses 7ff4000000000001)
// is one key; since JavaScript shows no NaN's bits, the canonical
// 7ff8000000000000 stands for NaN in the answers. Integer-like keys from
// 4294967295 up are ordinary keys, in insertion order, in both.
'use strict';

const out = [];
const emit = (...f) => out.push(f.join('\t'));
const f64 = new Float64Array(1);
const u64 = new BigUint64Array(f64.buffer);
const nhex = (x) => { if (Number.isNaN(x)) return '7ff8000000000000'; f64[0] = x; return u64[0].toString(16).padStart(16, '0'); };
const shex = (s) => Buffer.from(s, 'utf8').toString('hex') || '-';

let seed = 0x1234567;
function rnd32() { seed ^= seed << 13; seed >>>= 0; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0; return seed; }
const pick = (a) => a[rnd32() % a.length];

const NUMS = [0, -0, NaN, -NaN, 1, -1, 1.5, Infinity, -Infinity, 2 ** 53, 5e-324, 42, 1e21, 0.1, 3, 7, 8, 9, 10, 11,
  12, 13, 14, 15, 16, 17, 18, 19, 20, 100, 255, 256];
// A NaN with other bits than the canonical one.
const otherNaN = (() => { const b = new BigUint64Array([0x7ff4000000000001n]); return new Float64Array(b.buffer)[0]; })();
NUMS.push(otherNaN);
const nkey = (x) => (Number.isNaN(x) ? (x === otherNaN ? '7ff4000000000001' : '7ff8000000000000') : nhex(x));
const STRS = ['0', '1', '2', '10', '01', '00', '-1', '4294967294', '4294967295', '4294967296', '1.5', 'a', 'b',
  'length', '\u00e9', '\u{1F600}', '1e3', ' 1', '9007199254740993', 'constructor', '', '99', '123456789', 'z', 'y'];

function run(kind, steps) {
  const keys = kind === 'n' ? NUMS : STRS;
  const hk = kind === 'n' ? nkey : shex;
  const outKey = kind === 'n' ? nhex : shex;
  let m = new Map();
  let rec = {};
  emit('new', kind);
  const order = () => emit('order', m.size, [...m].map(([k, v]) => `${outKey(k)}:${nhex(v)}`).join(',') || '-');
  for (let i = 0; i < steps; ++i) {
    const r = rnd32() % 100;
    const k = pick(keys);
    if (r < 55) {
      const v = rnd32() % 1000;
      m.set(k, v);
      if (kind === 's') rec[k] = v;
      emit('set', hk(k), nhex(v));
    } else if (r < 80) {
      emit('del', hk(k), m.delete(k) ? 1 : 0);
      if (kind === 's') delete rec[k];
    } else if (r < 90) {
      emit('has', hk(k), m.has(k) ? 1 : 0);
    } else if (r < 93) {
      m.clear();
      rec = {};
      emit('clear');
    } else {
      // A loop that changes the map while it runs.
      const plan = [];
      for (let j = rnd32() % 4; j >= 0; --j) plan.push([rnd32() % 6, pick(['d', 'd', 's', 's', 'c']), pick(keys)]);
      const seen = [];
      let visit = 0;
      for (const [key] of m) {
        seen.push(outKey(key));
        for (const [v, op, pk] of plan) {
          if (v !== visit) continue;
          if (op === 'd') m.delete(pk);
          else if (op === 's') m.set(pk, 1);
          else m.clear();
        }
        ++visit;
      }
      emit('iter', plan.map(([v, op, pk]) => `${v}:${op}:${hk(pk)}`).join(','), seen.join(',') || '-');
      // Keep the record in step with the map.
      if (kind === 's') { rec = {}; for (const [key, v] of m) rec[key] = v; }
    }
    if (i % 5 === 4) {
      order();
      if (kind === 's') emit('keys', Object.keys(rec).map(shex).join(',') || '-');
    }
  }
  order();
  if (kind === 's') emit('keys', Object.keys(rec).map(shex).join(',') || '-');
}

for (let t = 0; t < 12; ++t) run(t % 2 ? 's' : 'n', 20 + rnd32() % 60);
// Enough entries to grow and compact several times.
run('n', 400);
run('s', 400);

for (let t = 0; t < 8; ++t) {
  const xs = [];
  for (let j = rnd32() % 20; j > 0; --j) xs.push(pick(NUMS));
  emit('setof', xs.map(nkey).join(',') || '-', [...new Set(xs)].map(nhex).join(',') || '-');
}

process.stdout.write(`# Map, Set and Object.keys order of Node.js ${process.version}\n` + out.join('\n') + '\n');
