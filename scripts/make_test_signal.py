#!/usr/bin/env python3
"""Writes a stereo 32-bit float WAV test signal.

usage: make_test_signal.py OUT.wav [--rate HZ] [--seconds S] [--noise]

Without --noise: plucked chord tones, a few clicks and a little noise, so
that the drive, the tremolo, the spring and the echo can be heard. With
--noise: white noise at -12 dBFS on both channels (for measurements).
"""
import argparse
import math
import random
import struct


def write_float_wav(path, rate, left, right):
    frames = len(left)
    data = bytearray()
    for l, r in zip(left, right):
        data += struct.pack('<ff', l, r)
    fmt = struct.pack('<HHIIHH', 3, 2, rate, rate * 8, 8, 32)
    fact = struct.pack('<I', frames)
    with open(path, 'wb') as out:
        body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt
        body += b'fact' + struct.pack('<I', len(fact)) + fact
        body += b'data' + struct.pack('<I', len(data)) + bytes(data)
        out.write(b'RIFF' + struct.pack('<I', len(body)) + body)


def plucks(rate, seconds):
    rng = random.Random(5)
    frames = int(rate * seconds)
    left = [0.0] * frames
    right = [0.0] * frames
    notes = [220.0, 277.18, 329.63, 440.0, 329.63, 277.18]
    step = max(1, int(rate * 0.5))
    for i, start in enumerate(range(0, frames, step)):
        freq = notes[i % len(notes)]
        pan = 0.3 + 0.4 * ((i % 3) / 2)
        for n in range(min(step * 2, frames - start)):
            t = n / rate
            s = 0.4 * math.exp(-4.0 * t) * math.sin(2 * math.pi * freq * t)
            left[start + n] += s * (1 - pan)
            right[start + n] += s * pan
        left[start] += 0.5  # a click at each onset
    for n in range(frames):
        left[n] += rng.uniform(-0.01, 0.01)
        right[n] += rng.uniform(-0.01, 0.01)
    return left, right


def noise(rate, seconds):
    rng = random.Random(9)
    frames = int(rate * seconds)
    level = 10 ** (-12 / 20)
    left = [rng.uniform(-level, level) for _ in range(frames)]
    right = [rng.uniform(-level, level) for _ in range(frames)]
    return left, right


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('out')
    parser.add_argument('--rate', type=int, default=48000)
    parser.add_argument('--seconds', type=float, default=3.0)
    parser.add_argument('--noise', action='store_true')
    args = parser.parse_args()
    left, right = (noise if args.noise else plucks)(args.rate, args.seconds)
    write_float_wav(args.out, args.rate, left, right)


if __name__ == '__main__':
    main()
