// Writes bytes_golden.txt: Node.js's typed array and DataView results for a
// fixed set of inputs.
//
//   node tests/runtime/golden/bytes_golden.js > tests/runtime/golden/bytes_golden.txt
//
// Numbers are written as the 16 hex digits of their IEEE bits; byte runs as
// hex pairs. Lines:
//   store KIND VALUE READBACK          element store and read back
//   dvget TYPE LE OFFSET RESULT        DataView read over PATTERN
//   dvset TYPE LE VALUE BYTES          DataView write into 8 zero bytes
//   lenerr LENGTH MESSAGE              typed array of an invalid length
//   dverr OFFSET HASLEN LENGTH MESSAGE DataView over 8 bytes that cannot be made
//   dvaccess TYPE OFFSET MESSAGE       DataView read outside its 8 bytes
//   seterr OFFSET MESSAGE              set of 2 elements into 4 that does not fit
'use strict';

const f64 = new Float64Array(1);
const u64 = new BigUint64Array(f64.buffer);
const hex = (x) => { f64[0] = x; return u64[0].toString(16).padStart(16, '0'); };
const bytesHex = (u8) => Array.from(u8, (b) => b.toString(16).padStart(2, '0')).join('');
const out = [];

const KINDS = [Uint8Array, Uint32Array, Float32Array, Int32Array, Float64Array];
const VALUES = [0, -0, 1, -1, 2, 3.9, -3.9, 0.1, 0.5, 1.5, 2.5, -0.5, 127, 128, 255, 256, 257,
  -255, -256, -257, 65535, 65536, 2147483647, 2147483648, -2147483648, -2147483649,
  4294967295, 4294967296, 4294967297, -4294967295, -4294967296, -4294967297, 1e10, -1e10,
  1e20, -1e20, 2 ** 53, 2 ** 53 + 2, 2 ** 64, 1e300, -1e300, 1.7976931348623157e308,
  Infinity, -Infinity, NaN, 5e-324, -5e-324, 1.401298464324817e-45, 7e-46, 1e-46,
  1.1754943508222875e-38, 3.4028234663852886e38, 3.4028235677973366e38,
  3.4028235677973367e38, 3.5e38, 0.3, 1 / 3, 16777217, 123456.789];
KINDS.forEach((K, kind) => {
  for (const v of VALUES) {
    const a = new K(1);
    a[0] = v;
    out.push(`store ${kind} ${hex(v)} ${hex(a[0])}`);
  }
});

const PATTERN = Uint8Array.from([0x01, 0x02, 0x80, 0xff, 0x7f, 0x00, 0x3f, 0xf0, 0x00, 0x00,
  0x00, 0xc0, 0x7f, 0x80, 0x00, 0x01]);
const GETTERS = [['getUint8', 1], ['getInt8', 1], ['getUint16', 2], ['getInt16', 2],
  ['getUint32', 4], ['getInt32', 4], ['getFloat32', 4], ['getFloat64', 8],
  ['getBigUint64', 8], ['getBigInt64', 8]];
const SETTERS = [['setUint8', 1], ['setInt8', 1], ['setUint16', 2], ['setInt16', 2],
  ['setUint32', 4], ['setInt32', 4], ['setFloat32', 4], ['setFloat64', 8]];
const view = new DataView(PATTERN.buffer);
GETTERS.forEach(([name, size], type) => {
  for (const le of [0, 1]) {
    for (let off = 0; off + size <= PATTERN.length; off++) {
      out.push(`dvget ${type} ${le} ${off} ${hex(Number(view[name](off, le === 1)))}`);
    }
  }
});
SETTERS.forEach(([name], type) => {
  for (const le of [0, 1]) {
    for (const v of VALUES) {
      const b = new Uint8Array(8);
      new DataView(b.buffer)[name](0, v, le === 1);
      out.push(`dvset ${type} ${le} ${hex(v)} ${bytesHex(b)}`);
    }
  }
});

const message = (f) => { try { f(); return 'ok'; } catch (e) { return `${e.name}: ${e.message}`; } };
for (const n of [-1, -2, -Infinity, Infinity, 2 ** 53, 1e300, -1e21])
  out.push(`lenerr ${hex(n)} ${message(() => new Uint8Array(n))}`);
const buf = new ArrayBuffer(8);
for (const [off, len] of [[-1, undefined], [9, undefined], [Infinity, undefined], [-Infinity, undefined],
  [1e300, undefined], [0, 9], [2, 7], [0, -1], [8, 1], [1, Infinity], [1, 2 ** 53], [0, 8], [8, 0], [8, undefined]]) {
  const m = message(() => (len === undefined ? new DataView(buf, off) : new DataView(buf, off, len)));
  out.push(`dverr ${hex(off)} ${len === undefined ? 0 : 1} ${hex(len === undefined ? 0 : len)} ${m}`);
}
GETTERS.slice(0, 8).forEach(([name, size], type) => {
  for (const off of [-1, 8 - size, 9 - size, 8, Infinity, -Infinity, 2 ** 53])
    out.push(`dvaccess ${type} ${hex(off)} ${message(() => new DataView(buf)[name](off))}`);
});
for (const off of [-1, 0, 2, 3, 5, Infinity])
  out.push(`seterr ${hex(off)} ${message(() => new Uint8Array(4).set(new Uint8Array(2), off))}`);

process.stdout.write(`# typed array results of Node.js ${process.version}\n` + out.join('\n') + '\n');
