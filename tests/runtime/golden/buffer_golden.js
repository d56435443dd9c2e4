// Writes buffer_golden.txt: Node.js's Buffer results for good and bad
// offsets, lengths and values, with the exact error codes and messages.
//
//   node tests/runtime/golden/buffer_golden.js > tests/runtime/golden/buffer_golden.txt
//
// Numbers are written as the 16 hex digits of their IEEE bits, byte runs as
// hex pairs ("-" when empty), strings as their UTF-8 bytes. A result is the
// value, or "!Name CODE message" for a thrown error. COUNT is how many of
// the optional arguments were passed. Lines:
//   cmp SRC TGT COUNT TS TE SS SE RESULT    SRC.compare(TGT, TS, TE, SS, SE)
//   idx HAY NEEDLE DIR OFFSET UNIT RESULT   indexOf (DIR 1) or lastIndexOf (0); UNIT 2 is UTF-16LE text
//   idxn HAY VALUE DIR OFFSET RESULT        the same for a number
//   fill LEN b|n|s:ENC VALUE COUNT OFF END RESULT    fill of LEN zero bytes; RESULT the bytes
//   copy SRC TLEN COUNT TS SS SE RESULT BYTES         copy into TLEN bytes of 0xee
//   swap BYTES SIZE RESULT
//   write LEN TEXT ENC LENGIVEN OFF LENGTH RESULT BYTES  write into LEN bytes of 0xee
//   concat LIST COUNT TOTAL RESULT          LIST: views joined by ","; COUNT 1 when TOTAL is given
//   blen ENC TEXT RESULT                    Buffer.byteLength
//   recv NUMBER TEXT                        the "Received" text of a number in a message
//   rnum TYPE LE OFFSET RESULT              fixed-size read over PATTERN (TYPE as in bytes.h)
//   wnum TYPE LE VALUE OFFSET RESULT BYTES  fixed-size write into 8 zero bytes
//   rvar SIGNED LE OFFSET BYTELENGTH RESULT readIntLE/BE, readUIntLE/BE over PATTERN
//   wvar SIGNED LE VALUE OFFSET BYTELENGTH RESULT BYTES
//
// Where the runtime deliberately differs from Node, the line holds the
// runtime's result and a comment line above it says why:
// - Bounds: offsets and lengths that Node limits to its 4294967296-byte
//   maximum buffer length are limited to 2^53 - 1, the runtime's largest
//   view length, in the check and in its message.
// - Number text: a received -0 reads "0" (Number-to-string), where Node's
//   inspection writes "-0"; digits are grouped by "_" only in plain
//   integer text, where Node also splits exponent forms (1e_+21).
// - copy truncates its given offsets toward zero and refuses NaN and the
//   infinities, where Node rounds them down and reads NaN, the infinities
//   and anything beyond 2^53 - 1 as 0.
// - fill refuses an empty view as its value before it looks at the range;
//   Node first checks the range and returns early when it is empty.
// - fill with a string that encodes to no bytes (hex "zz") fills with
//   zeros; Node refuses it.
// - A forward search of UTF-16LE text (steps of 2 bytes) starts at the even
//   byte at or after the offset, so no match begins before it; Node halves
//   the offset rounding down.
// - A backward search whose offset is still negative after counting from
//   the end finds nothing, also for an empty needle; Node returns 0 for an
//   empty needle there.
'use strict';

const f64 = new Float64Array(1);
const u64 = new BigUint64Array(f64.buffer);
const num = (x) => { f64[0] = x; return u64[0].toString(16).padStart(16, '0'); };
const hex = (bytes) => (bytes.length ? Buffer.from(bytes).toString('hex') : '-');
const textHex = (s) => hex(Buffer.from(s, 'utf8'));
const out = [];
const note = (why) => out.push(`# ${why}`);

const NODE_MAX = 4294967296;
const MAX_SAFE = 9007199254740991;

// Node's error in the runtime's terms; returns [text, note or null].
const errorText = (e) => {
  if (!e.code) throw e;
  let message = e.message;
  let why = null;
  const bound = `<= ${NODE_MAX}.`;
  if (message.includes(bound)) {
    message = message.replace(bound, `<= ${MAX_SAFE}.`);
    why = 'the runtime bounds this argument by 2^53 - 1, not Node\'s 4294967296';
  }
  if (message.endsWith('Received -0')) {
    message = message.slice(0, -2) + '0';
    why = (why ? `${why}; ` : '') + 'a received -0 reads 0 in Number-to-string form';
  }
  const received = message.lastIndexOf('Received ') + 9;
  if (received >= 9 && /e.*_|_.*e/.test(message.slice(received))) {
    message = message.slice(0, received) + message.slice(received).replace(/_/g, '');
    why = (why ? `${why}; ` : '') + 'digits are grouped only in plain integer text, not in exponent forms';
  }
  return [`!${e.name} ${e.code} ${message}`, why];
};
const run = (f) => {
  try {
    return [f(), null];
  } catch (e) {
    return errorText(e);
  }
};

// Offsets: good, negative, fractional, non-finite, past the end and past
// 2^53 - 1. Values between Node's bound and 2^53 - 1 are left out: there the
// runtime accepts what Node refuses.
const OFFSETS = [0, 1, 2, 3, 5, 6, 7, -1, -0, 1.5, -0.5, NaN, Infinity, -Infinity, 2 ** 53, 2 ** 60, -(2 ** 40)];

// compare
const CMP_SOURCES = ['abcdef', 'abc', '', 'abd', 'abcdefg'];
const CMP_TARGETS = ['abcdef', 'abc', 'b', ''];
for (const s of CMP_SOURCES) {
  for (const t of CMP_TARGETS) {
    const src = Buffer.from(s);
    const tgt = Buffer.from(t);
    const argSets = [[], [0], [1], [0, 2], [1, 3, 1, 4], [0, 6, 0, 6], [2, 2], [0, 0, 3, 3], [0, 3, 3]];
    for (const v of OFFSETS) argSets.push([v], [0, v], [0, tgt.length, v], [0, tgt.length, 0, v]);
    for (const args of argSets) {
      const [r, why] = run(() => src.compare(tgt, ...args));
      if (why) note(why);
      const padded = args.concat([0, 0, 0, 0]).slice(0, 4);
      out.push(`cmp ${hex(src)} ${hex(tgt)} ${args.length} ${padded.map(num).join(' ')} ${typeof r === 'number' ? r : r}`);
    }
  }
}

// indexOf and lastIndexOf
const HAYS = ['abcabc', 'aaaa', '', 'a'];
const NEEDLES = ['a', 'bc', 'abcabc', 'abcabcx', '', 'c'];
const IDX_OFFSETS = [0, 1, 2, 3, 4, 5, 6, 7, -1, -2, -6, -7, 1.5, -1.5, NaN, 1e20, -1e20, Infinity, -Infinity];
for (const h of HAYS) {
  const hay = Buffer.from(h);
  for (const n of NEEDLES) {
    for (const off of IDX_OFFSETS) {
      for (const dir of [1, 0]) {
        let r = dir ? hay.indexOf(Buffer.from(n), off) : hay.lastIndexOf(Buffer.from(n), off);
        if (!dir && Math.trunc(off) + hay.length < 0 && r !== -1) {
          note(`a backward search from before the start finds nothing; Node gives ${r}`);
          r = -1;
        }
        out.push(`idx ${hex(hay)} ${hex(Buffer.from(n))} ${dir} ${num(off)} 1 ${r}`);
      }
    }
  }
  for (const v of [97, 98, 97 + 256, -159, 1.9 * 97, NaN, Infinity]) {
    for (const off of [0, 1, 3, -1, NaN]) {
      for (const dir of [1, 0]) {
        const r = dir ? hay.indexOf(v, off) : hay.lastIndexOf(v, off);
        out.push(`idxn ${hex(hay)} ${num(v)} ${dir} ${num(off)} ${r}`);
      }
    }
  }
}
// The runtime's search in steps of two bytes: a forward start rounded up
// to even, a backward one down.
const runtimeWideIndex = (hay, needle, forward, offset) => {
  const len = hay.length;
  let o = Number.isNaN(offset) ? (forward ? 0 : len) : Math.trunc(offset);
  if (o < 0) {
    o += len;
    if (o < 0) {
      if (!forward) return -1;
      o = 0;
    }
  }
  o = Math.min(o, len);
  if (needle.length === 0) return o;
  if (needle.length > len) return -1;
  const at = (p) => hay.subarray(p, p + needle.length).equals(needle);
  if (forward) {
    for (let p = o + (o & 1); p + needle.length <= len; p += 2) if (at(p)) return p;
    return -1;
  }
  for (let p = Math.min(o, len - needle.length) & ~1; p >= 0; p -= 2) if (at(p)) return p;
  return -1;
};
const WIDE = Buffer.from('abab\u00e9a', 'utf16le');
for (const n of ['a', 'b', 'ab', 'ba', '\u00e9', '']) {
  for (const off of [0, 1, 2, 3, 4, 5, 7, 11, 12, -1, -3, NaN]) {
    for (const dir of [1, 0]) {
      let r = dir ? WIDE.indexOf(n, off, 'utf16le') : WIDE.lastIndexOf(n, off, 'utf16le');
      const mine = runtimeWideIndex(WIDE, Buffer.from(n, 'utf16le'), dir, off);
      if (mine !== r) {
        note(`a forward search of UTF-16LE text starts at the even byte at or after the offset; Node gives ${r}`);
        r = mine;
      }
      out.push(`idx ${hex(WIDE)} ${hex(Buffer.from(n, 'utf16le'))} ${dir} ${num(off)} 2 ${r}`);
    }
  }
}

// fill
const FILL_VALUES = [['n', 7], ['n', 256 + 9], ['n', -1], ['n', NaN], ['n', 3.9], ['b', Buffer.from([1, 2])],
  ['b', Buffer.from([])], ['s:utf8', '\u00e9x'], ['s:hex', 'a1b2'], ['s:hex', 'zz'], ['s:utf8', ''], ['s:latin1', '\u0101'],
  ['s:base64', 'AQID'], ['s:utf16le', 'a']];
const FILL_RANGES = [[], [0], [2], [4], [5], [6], [0, 5], [1, 4], [3, 2], [2, 2], [0, 6], [0, 7], [-1], [1.5], [NaN],
  [0, -1], [0, 1.5], [0, NaN], [2 ** 53], [Infinity], [0, Infinity], [-0]];
for (const [kind, value] of FILL_VALUES) {
  for (const range of FILL_RANGES) {
    const buf = Buffer.alloc(5);
    const [r, why] = run(() => {
      if (kind.startsWith('s:')) {
        const enc = kind.slice(2);
        if (range.length === 0) return hex(buf.fill(value, enc));
        if (range.length === 1) return hex(buf.fill(value, range[0], enc));
        return hex(buf.fill(value, range[0], range[1], enc));
      }
      return hex(buf.fill(value, ...range));
    });
    if (why) note(why);
    let result = r;
    const refused = '!TypeError ERR_INVALID_ARG_VALUE The argument \'value\' is invalid. Received <Buffer >';
    if (kind === 'b' && value.length === 0 && result !== refused) {
      note(`an empty view as the value is refused before the range is looked at; Node gives ${result}`);
      result = refused;
    }
    if (kind.startsWith('s:') && Buffer.from(value, kind.slice(2)).length === 0 && value.length && result.startsWith('!TypeError')) {
      note(`a string that encodes to no bytes fills with zeros; Node gives ${result}`);
      const zeros = Buffer.alloc(5);
      result = hex(zeros.fill(0, ...range));
    }
    const shown = kind === 'n' ? num(value) : kind === 'b' ? hex(value) : textHex(value);
    const padded = range.concat([0, 0]).slice(0, 2);
    out.push(`fill 5 ${kind} ${shown} ${range.length} ${padded.map(num).join(' ')} ${result}`);
  }
}

// copy, with the runtime's reading of its offsets beside Node's.
const runtimeCopy = (src, tgt, args) => {
  const bad = (name, v, bound) => {
    if (!Number.isFinite(v)) return `!RangeError ERR_OUT_OF_RANGE The value of "${name}" is out of range. It must be an integer. Received ${v}`;
    if (v < 0) return `!RangeError ERR_OUT_OF_RANGE The value of "${name}" is out of range. It must be >= 0${bound === undefined ? '' : ` && <= ${bound}`}. Received ${v}`;
    if (bound !== undefined && v > bound) return `!RangeError ERR_OUT_OF_RANGE The value of "${name}" is out of range. It must be >= 0 && <= ${bound}. Received ${v}`;
    return null;
  };
  let [ts, ss, se] = [0, 0, src.length];
  const names = ['targetStart', 'sourceStart', 'sourceEnd'];
  const bounds = [undefined, src.length, undefined];
  for (let i = 0; i < args.length; i++) {
    const v = Math.trunc(args[i]) + 0;
    const e = bad(names[i], v, bounds[i]);
    if (e) return e;
    if (i === 0) ts = v; else if (i === 1) ss = v; else se = v;
  }
  if (ts >= tgt.length) return 0;
  se = Math.min(se, src.length);
  if (ss >= se) return 0;
  const n = Math.min(tgt.length - ts, se - ss);
  src.copy(tgt, ts, ss, ss + n);
  return n;
};
const COPY_ARGS = [[], [0], [1], [3], [4], [0, 1], [0, 2, 3], [1, 0, 6], [0, 0, 9], [2, 5, 3], [0, 6], [0, 7],
  [-1], [0, -1], [0, 0, -1], [1.5], [0, 1.5, 4.5], [0.5, 0.5, 0.5], [Infinity], [0, Infinity], [0, 0, Infinity],
  [-0], [2 ** 53], [NaN], [0, NaN], [-0.5], [0, 0, -0.5], [-Infinity]];
for (const s of ['abcdef', '']) {
  for (const tlen of [4, 0, 8]) {
    for (const args of COPY_ARGS) {
      const src = Buffer.from(s);
      const tgt = Buffer.alloc(tlen, 0xee);
      let [r, why] = run(() => src.copy(tgt, ...args));
      const mineTarget = Buffer.alloc(tlen, 0xee);
      const mine = runtimeCopy(src, mineTarget, args);
      if (String(mine) !== String(r) || hex(mineTarget) !== hex(tgt)) {
        why = `copy truncates its offsets and refuses non-finite ones; Node gives ${r} ${hex(tgt)}`;
        r = mine;
        mineTarget.copy(tgt);
      }
      if (why) note(why);
      const padded = args.concat([0, 0, 0]).slice(0, 3);
      out.push(`copy ${hex(src)} ${tlen} ${args.length} ${padded.map(num).join(' ')} ${r} ${hex(tgt)}`);
    }
  }
}

// swap
for (const bytes of [[], [1, 2], [1, 2, 3, 4, 5, 6], [1, 2, 3, 4, 5, 6, 7, 8], [1, 2, 3]]) {
  for (const size of [2, 4, 8]) {
    const buf = Buffer.from(bytes);
    const [r, why] = run(() => hex(buf[`swap${size * 8}`]()));
    if (why) note(why);
    out.push(`swap ${hex(bytes)} ${size} ${r}`);
  }
}

// write
const WRITE_TEXTS = ['abc', '\u20ac', 'a\u20acb', '\u{1f600}x', 'a\u00e9', '12zz34', 'AQIDBA==', 'abcdefgh', ''];
const WRITE_ENCS = ['utf8', 'utf16le', 'latin1', 'ascii', 'hex', 'base64', 'base64url'];
const WRITE_ARGS = [[0, null], [1, null], [4, null], [5, null], [0, 2], [1, 1], [0, 0], [2, 5], [6, null], [-1, null],
  [1.5, null], [0, -1], [0, 6], [0, 1.5], [NaN, null], [0, NaN], [-0, null]];
for (const t of WRITE_TEXTS) {
  for (const enc of WRITE_ENCS) {
    for (const [off, len] of WRITE_ARGS) {
      const buf = Buffer.alloc(5, 0xee);
      const [r, why] = run(() => (len === null ? buf.write(t, off, enc) : buf.write(t, off, len, enc)));
      if (why) note(why);
      out.push(`write 5 ${textHex(t)} ${enc} ${len === null ? 0 : 1} ${num(off)} ${num(len === null ? 0 : len)} ${r} ${hex(buf)}`);
    }
  }
}
// A character cut by the room: the continuation bytes decide.
for (const t of ['\u{1f600}', 'a\u{1f600}', '\u00e9\u00e9', 'ab\u20ac']) {
  for (let room = 0; room <= 5; room++) {
    const buf = Buffer.alloc(5, 0xee);
    const r = buf.write(t, 0, room, 'utf8');
    out.push(`write 5 ${textHex(t)} utf8 1 ${num(0)} ${num(room)} ${r} ${hex(buf)}`);
  }
}

// concat
const LISTS = [[], ['ab'], ['ab', 'cde'], ['', 'x', ''], ['abc', 'def', 'g']];
for (const list of LISTS) {
  const views = list.map((s) => Buffer.from(s));
  const shown = list.length ? views.map(hex).join(',') : '-';
  out.push(`concat ${shown} 0 ${num(0)} ${hex(Buffer.concat(views))}`);
  for (const total of [0, 1, 2, 4, 10, -1, 1.5, NaN, 2 ** 53]) {
    const [r, why] = run(() => hex(Buffer.concat(views, total)));
    if (why) note(why);
    out.push(`concat ${shown} 1 ${num(total)} ${r}`);
  }
}

// byteLength
const BL_TEXTS = ['', 'abc', 'abcd', 'QUJD', 'QUI=', 'QQ==', '=', '==', 'a=', '\u20ac\u{1f600}', 'x\u00e9', 'abc=d', '===',
  'Q===', '\u00e9=='];
for (const enc of WRITE_ENCS) {
  for (const t of BL_TEXTS) out.push(`blen ${enc} ${textHex(t)} ${Buffer.byteLength(t, enc)}`);
}

// Received text, through the error of a 1-byte read at an invalid offset.
const RECEIVED = [1, -1, 1.5, -0, NaN, Infinity, -Infinity, 2 ** 32, 2 ** 32 + 1, -(2 ** 32) - 1, 1234567890123,
  -98765432109876, 2 ** 53, 1e21, 1e20, 123456789012345680000, 0.1, 1e-7, 5e-324, 4294967296.5, 2 ** 70];
const ONE = Buffer.alloc(1);
for (const x of RECEIVED) {
  try {
    ONE.readUInt8(x === 0 ? 1 : x);
    throw new Error(`no error for ${x}`);
  } catch (e) {
    let text = e.message.slice(e.message.indexOf('Received ') + 9);
    if (Object.is(x, -0)) {
      note('a received -0 reads 0 in Number-to-string form');
      text = '0';
    } else if (/e/.test(text) && /_/.test(text)) {
      note(`digits are grouped only in plain integer text; Node writes ${text}`);
      text = String(x);
    }
    out.push(`recv ${num(x)} ${text}`);
  }
}

// Number reads and writes.
const PATTERN = Buffer.from([0x01, 0x02, 0x80, 0xff, 0x7f, 0x00, 0x3f, 0xf0]);
const READERS = [['UInt8', 0], ['Int8', 1], ['UInt16', 2], ['Int16', 3], ['UInt32', 4], ['Int32', 5], ['Float', 6], ['Double', 7]];
const SIZES = [1, 1, 2, 2, 4, 4, 4, 8];
const NUM_OFFSETS = [0, 1, 3, 4, 7, 8, 9, -1, 1.5, NaN, Infinity, -Infinity, -0, 2 ** 53];
for (const [name, type] of READERS) {
  for (const le of [1, 0]) {
    const method = `read${name}${SIZES[type] === 1 ? '' : le ? 'LE' : 'BE'}`;
    for (const off of NUM_OFFSETS) {
      const [r, why] = run(() => num(PATTERN[method](off)));
      if (why) note(why);
      out.push(`rnum ${type} ${le} ${num(off)} ${r}`);
    }
  }
}
const SHORT = Buffer.alloc(1);
out.push(`# reads from a 1-byte view`);
for (const [name, type] of READERS) {
  const method = `read${name}${SIZES[type] === 1 ? '' : 'LE'}`;
  const [r] = run(() => num(SHORT[method](0)));
  out.push(`rnum1 ${type} 1 ${num(0)} ${r}`);
}
const VALUES = [0, 1, -1, 127, 128, -128, -129, 255, 256, 32767, 32768, -32768, -32769, 65535, 65536, 2147483647,
  2147483648, -2147483648, -2147483649, 4294967295, 4294967296, 1.5, -1.5, 255.9, -0.5, NaN, Infinity, -Infinity,
  0.1, 1e300, 3.4028235677973366e38, -0];
for (const [name, type] of READERS) {
  for (const le of [1, 0]) {
    const method = `write${name}${SIZES[type] === 1 ? '' : le ? 'LE' : 'BE'}`;
    for (const v of VALUES) {
      for (const off of [0, 4, 5, 1.5, -1]) {
        const buf = Buffer.alloc(8);
        const [r, why] = run(() => num(buf[method](v, off)));
        if (why) note(why);
        out.push(`wnum ${type} ${le} ${num(v)} ${num(off)} ${r} ${hex(buf)}`);
      }
    }
  }
}
const BYTE_LENGTHS = [1, 2, 3, 4, 5, 6, 0, 7, 1.5, NaN, -1, Infinity];
for (const signed of [0, 1]) {
  for (const le of [1, 0]) {
    const reader = `read${signed ? 'Int' : 'UInt'}${le ? 'LE' : 'BE'}`;
    const writer = `write${signed ? 'Int' : 'UInt'}${le ? 'LE' : 'BE'}`;
    for (const bl of BYTE_LENGTHS) {
      for (const off of [0, 1, 2, 3, 7, -1, 1.5, NaN]) {
        const [r, why] = run(() => num(PATTERN[reader](off, bl)));
        if (why) note(why);
        out.push(`rvar ${signed} ${le} ${num(off)} ${num(bl)} ${r}`);
      }
      for (const v of [0, 1, -1, 255, 256, -129, 2 ** 23, -(2 ** 23) - 1, 2 ** 24 - 1, 2 ** 40, 2 ** 40 - 1,
        -(2 ** 39) - 1, -(2 ** 47), 2 ** 47, 2 ** 48 - 1, 2 ** 48, 12345.9, -12345.9, NaN, Infinity]) {
        for (const off of [0, 2, 3]) {
          const buf = Buffer.alloc(8);
          const [r, why] = run(() => num(buf[writer](v, off, bl)));
          if (why) note(why);
          out.push(`wvar ${signed} ${le} ${num(v)} ${num(off)} ${num(bl)} ${r} ${hex(buf)}`);
        }
      }
    }
  }
}

process.stdout.write(`# Buffer results of Node.js ${process.version}\n${out.join('\n')}\n`);
