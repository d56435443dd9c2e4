#!/usr/bin/env python3
"""Writes the seed corpora of the bank harnesses (bank_json, wav_decoder,
instrument_staging, bank_loader, path_containment, bank_reply,
archive_extract) into the folders beside this script. Run it from anywhere;
the output is committed."""
import io
import os
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def put(name, seed, data):
    folder = os.path.join(HERE, name)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, seed), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def wav(tag, channels, rate, bits, data, fmt_size=16, sub=0):
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * channels * (bits // 8), channels * (bits // 8), bits)
    fmt += b"\0" * (fmt_size - 16)
    if fmt_size >= 40:
        fmt = fmt[:24] + struct.pack("<H", sub) + fmt[26:]
    return b"RIFF" + struct.pack("<I", 0) + b"WAVE" + b"fmt " + struct.pack("<I", fmt_size) + fmt + \
        b"data" + struct.pack("<I", len(data)) + data


pcm = struct.pack("<4h", 0, 16384, -32768, 32767)
put("wav_decoder", "pcm16", wav(1, 1, 44100, 16, pcm))
put("wav_decoder", "pcm24", wav(1, 2, 48000, 24, b"\x00\x00\x40\xff\xff\xff"))
put("wav_decoder", "float", wav(3, 1, 0, 32, struct.pack("<3f", 1.0, -2.0, 0.5)))
put("wav_decoder", "extensible", wav(0xFFFE, 1, 48000, 16, pcm, 40, 1))
put("wav_decoder", "overlong", wav(1, 1, 48000, 16, pcm)[:-3])

put("bank_json", "object", '{"a":[1,-2.5e3,true,false,null],"b":{"c":"\\u00e9\\ud83d\\ude00"},"a":0x10}')
put("bank_json", "deep", "[" * 33 + "]" * 33)
put("bank_json", "numbers", "[+5,.5,3.,1e400,-inf,nan]")

zones = ('{"format":"tarvo-sampler-instrument/v1","zones":[{"id":"z","assetId":"a","startFrame":2,"endFrame":6,'
         '"lowKey":60.5,"loopMode":"forward","loopStartFrame":3,"loopEndFrame":6,"loopCrossfadeFrames":1},'
         '{"assetId":"b","trigger":"release","roundRobinGroup":1e99},7]}')
put("instrument_staging", "zones", zones)
put("instrument_staging", "unknown", '{"format":"tarvo-sampler-instrument/v1","zones":[{"assetId":"x"}]}')

put("bank_loader", "full",
    '{"format":"tarvo-sound-pack/v1","id":"demo","version":"1","name":"Demo","assetTable":['
    '{"id":"a","path":"a.wav","bytes":60},{"id":"b","path":"./b.wav","codec":"wav"}],'
    '"instruments":[{"id":"none"},{"id":"i","name":"I","document":"i.json"}],'
    '"kits":[{"id":"k","document":"i.json"}],"presets":[{"id":"p","document":"p.json"}]}')
put("bank_loader", "escape",
    '{"format":"tarvo-sound-pack/v1","id":"x","assetTable":[{"id":"a","path":"../a.wav"}]}')

put("path_containment", "plain", "samples/kick.wav")
put("path_containment", "dots", "./a//b/../c")
put("path_containment", "nul", b"a\0/../b")

put("bank_reply", "ok", "ok\n\nkeys\tKeys\tinstruments\nkeys\tKeys\tinstruments\n\x01p1\tWarm\tkeys\t"
    "drive.amount=0.25\x1f" "echo.amount=0.10000000000000001")
put("bank_reply", "request", "hosted\n/cache/pin\npin\nkeys")
put("bank_reply", "failure", "bank-malformed\nbank.json declares no id")


def zipped(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = mode << 16
            z.writestr(info, data)
    return out.getvalue()


put("archive_extract", "bank", zipped([("bank/", b"", 0o040755), ("bank/bank.json", b"{}", 0o100644),
                                       ("__MACOSX/bank/._bank.json", b"x", 0o100644)]))
put("archive_extract", "escape", zipped([("../x", b"x", 0o100644), ("/abs", b"x", 0o100644)]))
put("archive_extract", "link", zipped([("l", b"/etc", 0o120777), ("l/passwd", b"x", 0o100644)]))
put("archive_extract", "device", zipped([("d", b"", 0o020644)]))
