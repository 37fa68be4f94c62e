#!/usr/bin/env python3
"""Writes the seed corpus of the FilterResponse fuzz target: stored responses of the reference
canceller (channel count, length, floats per channel), sound and damaged."""
import os
import struct
import sys


def response(channels, length, values):
    return struct.pack("<ii", channels, length) + struct.pack("<%df" % len(values), *values)


seeds = {
    "flat_257": response(1, 257, [1.0] * 257),
    "short_5": response(1, 5, [0.5, 1.0, 2.0, 0.25, 0.0]),
    "empty": response(0, 0, []),
    "stereo": response(2, 3, [1.0] * 6),
    "nan": response(1, 2, [1.0, float("nan")]),
    "negative": response(1, 2, [1.0, -1.0]),
    "huge_length": struct.pack("<ii", 1, 0x7FFFFFFF),
    "cut": response(1, 4, [1.0] * 4)[:-2],
}

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "FilterResponse")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
