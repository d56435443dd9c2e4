#!/usr/bin/env python3
"""Compares the samples of two renders of the session test.

  compare_wav.py same A.wav B.wav     exit 0 when the samples are equal bit for bit
  compare_wav.py differ A.wav B.wav   exit 0 when they differ

Both files must be stereo 32-bit float WAV at 48000 Hz of the same length;
only the sample data counts (the headers carry export times)."""
import struct
import sys


def samples(path):
    data = open(path, 'rb').read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        sys.exit(f'{path}: not a WAV file')
    fmt = body = None
    at = 12
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack('<I', data[at + 4:at + 8])[0]
        if kind == b'fmt ':
            fmt = struct.unpack('<HHIIHH', data[at + 8:at + 24])
        elif kind == b'data':
            body = data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    if fmt is None or body is None:
        sys.exit(f'{path}: no format or no data chunk')
    tag, channels, rate, _, _, bits = fmt
    if (tag, channels, rate, bits) != (3, 2, 48000, 32):
        sys.exit(f'{path}: expected stereo 32-bit float at 48000 Hz, found format {tag}, '
                 f'{channels} channels, {rate} Hz, {bits} bits')
    return body


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ('same', 'differ'):
        sys.exit(__doc__)
    mode, a, b = sys.argv[1:]
    first, second = samples(a), samples(b)
    if len(first) != len(second):
        sys.exit(f'{a} and {b} differ in length ({len(first) // 8} and {len(second) // 8} frames)')
    if not any(first):
        sys.exit(f'{a} is silent')
    differing = sum(1 for i in range(0, len(first), 4) if first[i:i + 4] != second[i:i + 4])
    print(f'{a} and {b}: {differing} of {len(first) // 4} samples differ')
    sys.exit(0 if (differing == 0) == (mode == 'same') else 1)


main()
