#!/usr/bin/env python3
"""Prints the coefficient table of nodes_biquad.cpp (DesignsMatchTheReferenceTable).

An independent evaluation of the filter designs in the documented order of
operations, in double precision with each result rounded to single precision
where the node stores it. Python's math functions are the C library's, as
the runtime's Math functions are on this platform.
"""
import math
import struct

TWO_PI = 6.283185307179586


def single(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def js_round(x):
    f = math.floor(x)
    return f if x - f < 0.5 else f + 1


def clamp(x, lo, hi):
    x = hi if x > hi else x
    return lo if x < lo else x


def design(kind, frequency, q, gain_db, rate=48000.0):
    kind = clamp(js_round(kind), 0, 6)
    frequency = 10.0 if frequency < 10 else min(frequency, 0.45 * rate)
    q = clamp(q, 0.0001, 40)
    gain_db = clamp(gain_db, -24, 24)
    w0 = frequency * TWO_PI / rate
    c = single(math.cos(w0))
    sn = single(math.sin(w0))
    alpha = sn / (q + q)
    if kind == 0:
        b0 = (1 - c) / 2; b1 = 1 - c; b2 = b0
        a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha
    elif kind == 1:
        b0 = (1 + c) / 2; b1 = -(1 + c); b2 = b0
        a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha
    elif kind == 2:
        b0 = alpha; b1 = 0.0; b2 = -alpha
        a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha
    elif kind == 3:
        b0 = 1.0; b1 = -2 * c; b2 = b0
        a0 = 1 + alpha; a1 = b1; a2 = 1 - alpha
    elif kind == 4:
        a = math.pow(10, gain_db / 40)
        b0 = 1 + alpha * a; b1 = -2 * c; b2 = 1 - alpha * a
        a0 = 1 + alpha / a; a1 = b1; a2 = 1 - alpha / a
    else:
        a = math.pow(10, gain_db / 40)
        sqrt_a = math.pow(a, 0.5)
        term = alpha * (sqrt_a + sqrt_a)
        ap1 = a + 1
        am1 = a + -1
        if kind == 5:
            b0 = a * ((ap1 - am1 * c) + term)
            b1 = (2 * a) * (am1 - ap1 * c)
            b2 = a * ((ap1 - am1 * c) - term)
            a0 = (ap1 + am1 * c) + term
            a1 = -2 * (am1 + ap1 * c)
            a2 = (ap1 + am1 * c) - term
        else:
            b0 = a * ((ap1 + am1 * c) + term)
            b1 = (-2 * a) * (am1 + ap1 * c)
            b2 = a * ((ap1 + am1 * c) - term)
            a0 = (ap1 - am1 * c) + term
            a1 = 2 * (am1 - ap1 * c)
            a2 = (ap1 - am1 * c) - term
    return [single(v / a0) for v in (b0, b1, b2, a1, a2)]


CASES = [
    (0, 1000, 0.7071, 0),
    (1, 80, 0.5, 0),
    (2, 2000, 2, 0),
    (3, 50, 10, 0),
    (4, 1500, 2.5, 5.600000023841858),
    (5, 200, 0.7071, 1.5999999642372131),
    (6, 2600, 0.7071, -4.39999994635582),
    (4, 1500, 2.5, 9),
    (5, 200, 0.7071, -2),
    (6, 2600, 0.7071, 1),
    (6, 30000, 0.0, 30),
]

for kind, frequency, q, gain in CASES:
    coefficients = ", ".join(float.hex(v) for v in design(kind, frequency, q, gain))
    print(f"      {{{kind}, {frequency!r}, {q!r}, {gain!r}, {{{coefficients}}}}},")
