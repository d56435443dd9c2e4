#!/usr/bin/env python3
# Writes the seed corpus of raw_records_fuzz: a host-facts record (1312
# bytes) and a transport record (88 bytes) as the processor would send them,
# and a host-facts record whose texts fill their fields and whose bus count
# is out of range, as a peer's bad record might.
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "raw_records")


def text(value, size):
    raw = value.encode()[: size - 1]
    return raw + b"\0" * (size - len(raw))


def bus(name, is_input, channels, layout):
    return text(name, 32) + struct.pack("<B3xiB", is_input, channels, 1) + text(layout, 24) + b"\0" * 3


def host_facts(name, fill=False, bus_count=2):
    head = (b"n" * 128 + b"v" * 64 + b"p" * 512) if fill else (text(name, 128) + text("7.3", 64) + text("/usr/bin", 512))
    body = struct.pack("<B7xdiiB3xiiB3xi4xdBB2x", 0, 44100.0, 512, 512, 0, 32, 35, 0, 0, 48000.0, 0, 0)
    buses = bus("in0", 1, 2, "stereo") + bus("out0", 0, 2, "stereo") + b"\0" * (68 * 6)
    if fill:
        buses = (b"i" * 41 + b"l" * 27) * 8
    record = head + body + buses + struct.pack("<I", bus_count)
    assert len(record) == 1312, len(record)
    return record


def transport():
    record = struct.pack("<QBBBBBBBBB7xdiidddddq", 96000, 1, 1, 0, 1, 1, 1, 1, 1, 0, 120.0, 4, 4, 16.0, 16.0, 4.0,
                         8.0, 48000.0, 96000)
    assert len(record) == 88, len(record)
    return record


os.makedirs(here, exist_ok=True)
with open(os.path.join(here, "host_facts"), "wb") as f:
    f.write(host_facts("Ardour"))
with open(os.path.join(here, "host_facts_unbounded"), "wb") as f:
    f.write(host_facts("", fill=True, bus_count=0xFFFFFFFF))
with open(os.path.join(here, "transport"), "wb") as f:
    f.write(transport())
with open(os.path.join(here, "short"), "wb") as f:
    f.write(transport()[:87])
