// Writes text_golden.txt: Node.js's results for the text encodings, the
// StringDecoder, TextDecoder, the encoding names and the URI functions over
// a fixed set of inputs and seeded random ones.
//
//   node tests/runtime/golden/text_golden.js > tests/runtime/golden/text_golden.txt
//
// Byte runs and strings are written as hex pairs; a string as its UTF-8
// bytes, "-" when empty. Lines:
//   dec ENC BYTES TEXT              Buffer.from(BYTES).toString(ENC)
//   enc ENC TEXT BYTES              Buffer.from(TEXT, ENC)
//   textdec BYTES TEXT              new TextDecoder().decode(BYTES)
//   sd ENC CHUNK,CHUNK,.. TEXT,TEXT,..,END
//                                   StringDecoder writes, then end()
//   norm NAME CANONICAL|!MESSAGE    the encoding name a validating conversion uses
//   isenc NAME 0|1                  Buffer.isEncoding(NAME)
//   uri C|U|D TEXT RESULT|!         encodeURIComponent, encodeURI, decodeURIComponent
//
// Where the runtime deliberately differs from Node, the line holds the
// runtime's result and a comment line above it says why:
// - Runtime strings are always well-formed UTF-8, so a lone surrogate can
//   exist neither in an input nor in a result: inputs are written with each
//   lone surrogate as U+FFFD (the only form the runtime can be given), and
//   results through Node's UTF-8 form, which writes U+FFFD for each lone
//   surrogate that Node's own string would hold (utf16le decoding).
// - Base64 and hex from a string read characters: base64 skips every
//   character outside both alphabets, "=" included wherever it stands, and
//   hex stops at the first character that is not a hex digit. Node stops
//   base64 at an inner "=", and reads only the low byte of each UTF-16 unit
//   of a character outside ASCII (so U+0141 counts as "A").
// - The UTF-16LE StringDecoder reads the carried bytes and the new ones as
//   one run and carries a final odd byte and an unpartnered high surrogate,
//   so its text never depends on where the chunks were cut. Node lets a
//   surrogate pair fall apart into two U+FFFD when a chunk ends one byte
//   after its high surrogate, or its high surrogate is completed from one
//   carried byte.
'use strict';

const { StringDecoder } = require('string_decoder');

let seed = 0x18b;
const rand = () => {
  seed = (seed + 0x6d2b79f5) >>> 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const pick = (list) => list[Math.floor(rand() * list.length)];
const int = (n) => Math.floor(rand() * n);

const hex = (bytes) => (bytes.length ? Buffer.from(bytes).toString('hex') : '-');
const textHex = (s) => hex(Buffer.from(s, 'utf8'));
const out = [];
const note = (why) => out.push(`# ${why}`);

// A random string of code units: ASCII, two- and three-byte characters,
// astral pairs and lone surrogates.
const randomString = (n) => {
  let s = '';
  for (let i = 0; i < n; i++) {
    const r = rand();
    if (r < 0.45) s += String.fromCharCode(0x20 + int(0x5f));
    else if (r < 0.55) s += String.fromCharCode(int(0x20));
    else if (r < 0.7) s += String.fromCharCode(0x80 + int(0x780));
    else if (r < 0.82) s += String.fromCharCode(0x800 + int(0xd000));
    else if (r < 0.92) s += String.fromCodePoint(0x10000 + int(0x100000));
    else if (r < 0.96) s += String.fromCharCode(0xd800 + int(0x400));
    else s += String.fromCharCode(0xdc00 + int(0x400));
  }
  return s;
};
const INTERESTING = [0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf,
  0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xf7, 0xf8, 0xfe, 0xff,
  0xd8, 0xdb, 0xdc, 0xdf, 0x3d];
// Random bytes: valid UTF-8 of a random string with bytes changed,
// removed and inserted here and there.
const randomBytes = (n) => {
  const bytes = Array.from(Buffer.from(randomString(n), 'utf8'));
  const edits = int(4);
  for (let e = 0; e < edits && bytes.length; e++) {
    const at = int(bytes.length);
    const r = rand();
    if (r < 0.4) bytes[at] = pick(INTERESTING);
    else if (r < 0.7) bytes.splice(at, 1);
    else bytes.splice(at, 0, pick(INTERESTING));
  }
  if (rand() < 0.3) for (let i = 0; i < 3; i++) bytes.push(pick(INTERESTING));
  return Uint8Array.from(bytes);
};

const ENCODINGS = ['utf8', 'utf16le', 'latin1', 'ascii', 'hex', 'base64', 'base64url'];
const hasLoneSurrogate = (s) => s !== s.toWellFormed();

// Bytes to text.
const FIXED_BYTES = [[], [0xf0, 0x9f, 0x98], [0xe0, 0x80, 0x80], [0xc0, 0xaf], [0xed, 0xa0, 0x80],
  [0xf4, 0x90, 0x80, 0x80], [0x3d, 0xd8, 0x41, 0x00], [0x41, 0x00, 0x42, 0x00, 0x43],
  [0x3d, 0xd8, 0x00, 0xde], [0x00, 0xdc, 0x3d, 0xd8], [0xff], [0x01, 0x02], [0x80, 0xff, 0x41],
  [0xef, 0xbb, 0xbf, 0x41, 0xef, 0xbb, 0xbf], [0xe2, 0x82, 0xac], [0xf8, 0x88, 0x80, 0x80, 0x80]];
const decodeSamples = FIXED_BYTES.map((b) => Uint8Array.from(b));
for (let i = 0; i < 120; i++) decodeSamples.push(randomBytes(1 + int(24)));
for (const enc of ENCODINGS) {
  for (const bytes of decodeSamples) {
    const s = Buffer.from(bytes).toString(enc);
    if (hasLoneSurrogate(s)) note('Node keeps a lone surrogate here; the runtime writes U+FFFD');
    out.push(`dec ${enc} ${hex(bytes)} ${textHex(s)}`);
  }
}
for (const bytes of decodeSamples) {
  out.push(`textdec ${hex(bytes)} ${textHex(new TextDecoder().decode(bytes))}`);
}

// Text to bytes.
const FIXED_TEXT = ['', 'a b', '12zz34', '12345', 'AbCdEf', '0g', 'QUJD', 'QUI', 'QQ', 'Q', 'QUJD\nREVG',
  'ab=cd', 'YW=Jj', '+/-_', 'P-_/+w==', 'a\u00e9\u20ac\u{1f600}', '\ud83d', 'x\udc00y', '\u00ff\u0100',
  '====', ' Q U J D '];
const encodeSamples = FIXED_TEXT.slice();
for (let i = 0; i < 80; i++) encodeSamples.push(randomString(1 + int(20)));
const b64Chars = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-_= \n\t.';
for (let i = 0; i < 40; i++) {
  let s = '';
  const n = int(16);
  for (let k = 0; k < n; k++) s += b64Chars[int(b64Chars.length)];
  encodeSamples.push(s);
}
const hexChars = '0123456789abcdefABCDEFxz ';
for (let i = 0; i < 20; i++) {
  let s = '';
  const n = int(12);
  for (let k = 0; k < n; k++) s += hexChars[int(hexChars.length)];
  encodeSamples.push(s);
}
// The runtime's base64 reader: both alphabets, everything else skipped.
const runtimeBase64 = (s) => {
  const digits = [];
  for (const c of s) {
    const d = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'.indexOf(c);
    if (d >= 0) digits.push(d);
    else if (c === '-') digits.push(62);
    else if (c === '_') digits.push(63);
  }
  const bytes = [];
  let i = 0;
  for (; i + 4 <= digits.length; i += 4) {
    const g = (digits[i] << 18) | (digits[i + 1] << 12) | (digits[i + 2] << 6) | digits[i + 3];
    bytes.push(g >> 16, (g >> 8) & 255, g & 255);
  }
  const rest = digits.length - i;
  if (rest >= 2) bytes.push(((digits[i] << 2) | (digits[i + 1] >> 4)) & 255);
  if (rest === 3) bytes.push(((digits[i + 1] << 4) | (digits[i + 2] >> 2)) & 255);
  return bytes;
};
// The runtime's hex reader: pairs of hex digits up to the first pair that
// holds any other character.
const runtimeHex = (s) => {
  const bytes = [];
  for (let i = 0; i + 1 < s.length; i += 2) {
    if (!/^[0-9a-fA-F]{2}$/.test(s.slice(i, i + 2))) break;
    bytes.push(parseInt(s.slice(i, i + 2), 16));
  }
  return bytes;
};
for (const enc of ENCODINGS) {
  for (const raw of encodeSamples) {
    const s = raw.toWellFormed();
    if (s !== raw) note('a lone surrogate in the input: the runtime can only be given U+FFFD');
    let bytes = Array.from(Buffer.from(s, enc));
    const mine = enc === 'base64' || enc === 'base64url' ? runtimeBase64(s) : enc === 'hex' ? runtimeHex(s) : bytes;
    if (hex(mine) !== hex(bytes)) {
      note(`${enc} reads characters, not the low bytes of UTF-16 units; Node gives ${hex(bytes)}`);
      bytes = mine;
    }
    out.push(`enc ${enc} ${textHex(s)} ${hex(bytes)}`);
  }
}

// StringDecoder with random chunk splits.
const sdLine = (enc, bytes, cuts) => {
  const d = new StringDecoder(enc);
  const chunks = [];
  let at = 0;
  for (const c of cuts.concat([bytes.length])) {
    chunks.push(bytes.subarray(at, c));
    at = c;
  }
  let texts = chunks.map((c) => d.write(Buffer.from(c)));
  texts.push(d.end());
  if (texts.some(hasLoneSurrogate)) note('Node keeps a lone surrogate here; the runtime writes U+FFFD');
  if (enc === 'utf16le') {
    const mine = runtimeUtf16Decoder(chunks);
    if (mine.map(textHex).join(',') !== texts.map(textHex).join(',')) {
      note(`the pair stays whole across the cut; Node gives ${texts.map(textHex).join(',')}`);
      texts = mine;
    }
  }
  out.push(`sd ${enc} ${chunks.map(hex).join(',')} ${texts.map(textHex).join(',')}`);
};
// The runtime's UTF-16LE StringDecoder: carried and new bytes as one run;
// a final odd byte and an unpartnered high surrogate are carried.
const runtimeUtf16Decoder = (chunks) => {
  let carry = [];
  const texts = [];
  for (const c of chunks) {
    const run = carry.concat(Array.from(c));
    let keep = run.length % 2;
    if (run.length - keep >= 2 && (run[run.length - keep - 1] & 0xfc) === 0xd8) keep += 2;
    texts.push(Buffer.from(run.slice(0, run.length - keep)).toString('utf16le'));
    carry = run.slice(run.length - keep);
  }
  texts.push(Buffer.from(carry).toString('utf16le'));
  return texts;
};
const randomCuts = (n) => {
  const cuts = [];
  for (let i = 1; i < n; i++) if (rand() < 0.4) cuts.push(i);
  return cuts;
};
const SD_FIXED = [
  ['utf8', [0xe2, 0x82, 0xac], [2]],
  ['utf8', [0xf0, 0x9f, 0x98, 0x80], [1, 2, 3]],
  ['utf8', [0xe2, 0x82], []],
  ['utf8', [0xc0, 0x80], [1]],
  ['utf8', [0xe2, 0x41], [1]],
  ['base64', [1, 2, 3, 4, 5, 6], [4]],
  ['base64', [1, 2, 3, 4], [4]],
  ['base64url', [1, 2, 3, 4, 5], [1, 2]],
  ['utf16le', [0x3d, 0xd8, 0x00, 0xde], [1]],
  ['utf16le', [0x3d, 0xd8, 0x00, 0xde], [2]],
  ['utf16le', [0x3d, 0xd8, 0x00, 0xde], [3]],
  ['utf16le', [0x3d, 0xd8, 0x00, 0xde], [1, 2, 3]],
  ['utf16le', [0x3d, 0xd8, 0x41], [2]],
  ['utf16le', [0x41, 0x00, 0x3d, 0xd8], []],
  ['hex', [0xab, 0xcd], [1]],
  ['latin1', [0xe9, 0xff], [1]],
];
for (const [enc, bytes, cuts] of SD_FIXED) sdLine(enc, Uint8Array.from(bytes), cuts);
for (const enc of ['utf8', 'utf16le', 'base64', 'base64url', 'hex', 'ascii', 'latin1']) {
  for (let i = 0; i < 60; i++) {
    let bytes;
    if (enc === 'utf16le' && rand() < 0.7) bytes = Uint8Array.from(Buffer.from(randomString(1 + int(12)), 'utf16le'));
    else bytes = randomBytes(1 + int(16));
    if (enc === 'utf16le' && rand() < 0.5) {
      // Lone surrogate units and odd lengths.
      const extra = Array.from(bytes);
      extra.splice(int(extra.length + 1) & ~1, 0, 0x00, pick([0xd8, 0xdb, 0xdc, 0xdf]));
      if (rand() < 0.3) extra.push(pick([0x3d, 0xd8]));
      bytes = Uint8Array.from(extra);
    }
    sdLine(enc, bytes, randomCuts(bytes.length));
  }
}

// Encoding names.
const NAMES = ['utf8', 'UTF-8', 'utf-8', 'Utf8', 'hex', 'HEX', 'base64', 'BASE64URL', 'latin1', 'Binary',
  'ascii', 'ASCII', 'utf16le', 'UTF-16LE', 'ucs2', 'UCS-2', 'utf-16', 'utf16', 'latin-1', 'u8', 'ucs',
  'utf-16lee', '', 'base64urlx', 'b\u00efnary', 'Ucs2'];
// Node keeps no canonical-name table of its own, so the canonical name
// comes from the table the runtime follows; Node vouches for which names
// are accepted and for the error's code and text.
const CANONICAL = { 'utf8': 'utf8', 'utf-8': 'utf8', 'hex': 'hex', 'base64': 'base64', 'base64url': 'base64url',
  'latin1': 'latin1', 'binary': 'latin1', 'ascii': 'ascii', 'utf16le': 'utf16le', 'utf-16le': 'utf16le',
  'ucs2': 'utf16le', 'ucs-2': 'utf16le' };
for (const name of NAMES) {
  let result;
  try {
    Buffer.from('x').toString(name);
    result = CANONICAL[name.toLowerCase()];
    if (!result) throw new Error(`Node accepts ${name}, which the table does not name`);
  } catch (e) {
    if (!e.code) throw e;
    result = `!${e.code} ${e.message}`;
  }
  out.push(`norm ${textHex(name)} ${result}`);
  out.push(`isenc ${textHex(name)} ${Buffer.isEncoding(name) ? 1 : 0}`);
}

// URI coding.
const uriSamples = ['', 'a b', 'a#b?c', '\u{1f600}', 'AZaz09-_.!~*\'()', ';/?:@&=+$,#', '%', '\u20ac', 'x y\u00e9'];
for (let i = 0; i < 60; i++) uriSamples.push(randomString(1 + int(12)).toWellFormed());
for (const s of uriSamples) {
  out.push(`uri C ${textHex(s)} ${textHex(encodeURIComponent(s))}`);
  out.push(`uri U ${textHex(s)} ${textHex(encodeURI(s))}`);
}
const decodeSamplesUri = ['%41', '%2F', '%2f%23', '%e2%82%ac', '%E0%A4%A', '%C0%80', '%ED%A0%80', '%', '%4',
  '%zz', 'abc', '%F0%9F%98%80', '%F4%90%80%80', '%F0%8F%BF%BF', '%E0%9F%BF', '%C2', '%C2%41', '%C2A',
  '%80', '%FF', '%F5%80%80%80', '%ED%9F%BF', '%EF%BF%BD', '%25', 'a%20b', '\u20ac%20', '%C3%A9t%C3%A9',
  '%E2%82', '%E2%82%', '%E2%82%A', '%e2%82%AC'];
for (let i = 0; i < 60; i++) {
  // Escapes of random UTF-8 bytes, valid and broken, with literal text between.
  const bytes = randomBytes(1 + int(6));
  let s = '';
  for (const b of bytes) s += rand() < 0.15 && b < 0x80 ? String.fromCharCode(b) : `%${b.toString(16).padStart(2, '0')}`;
  if (rand() < 0.2) s = s.slice(0, s.length - 1 - int(2));
  decodeSamplesUri.push(s);
}
for (const s of decodeSamplesUri) {
  let result;
  try {
    result = textHex(decodeURIComponent(s));
  } catch (e) {
    result = `!${e.name}:${e.message}`.replace(/ /g, '_');
  }
  out.push(`uri D ${textHex(s)} ${result}`);
}

process.stdout.write(`# text encoding results of Node.js ${process.version}\n${out.join('\n')}\n`);
