#!/usr/bin/env python3
"""Writes the seed corpus of the DeRoomcastState fuzz target: a first byte of 0 and an early
reflection element (channel count, bin count, the floats channel by channel), or a first byte of
1 and a stored processor state. The seed "state_curve" (a flat curve of 0.8 in ER mode "Enabled",
reverb time 2.5 s) is a state the processor saved; it is kept as it is, not written here."""
import math
import os
import struct
import sys


def element(channels, bins, values):
    return b"\x00" + struct.pack("<ii", channels, bins) + struct.pack("<%df" % len(values), *values)


seeds = {
    "curve_stereo": element(2, 4097, [1.0 + 0.5 * math.sin(k / 50.0) for k in range(2 * 4097)]),
    "curve_mono": element(1, 4097, [0.3 + (k % 7) for k in range(4097)]),
    "curve_short": element(1, 100, [2.0] * 100),
    "empty": element(0, 0, []),
    "zero_value": element(1, 3, [0.0, 1.0, 0.5]),
    "nan_value": element(1, 3, [1.0, float("nan"), 0.5]),
    "cut": element(1, 10, [1.0] * 10)[:30],
    "trailing": element(1, 2, [1.0, 0.5]) + b"\x01",
    "state_empty": b"\x01",
}

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus",
                                                            "DeRoomcastState")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
