#!/usr/bin/env python3
"""Writes the seed corpus of the RestorationCustomData fuzz target: a sample rate followed by a
stored signal (channel count, sample count, the floats channel by channel)."""
import math
import os
import struct
import sys


def seed(rate, channels, samples, values):
    return struct.pack("<dii", rate, channels, samples) + struct.pack("<%df" % len(values), *values)


seeds = {
    "estimate_48k_stereo": seed(48000.0, 2, 4097, [1.0 + 0.5 * math.sin(k / 50.0) for k in range(2 * 4097)]),
    "estimate_96k_mono": seed(96000.0, 1, 8193, [0.3 + (k % 7) for k in range(8193)]),
    "rate_unknown": seed(0.0, 1, 100, [2.0] * 100),
    "lpc_polynomial": seed(44100.0, 1, 5, [1.0, -1.6, 0.9, -0.2, 0.05]),
    "zero_at_dc": seed(48000.0, 1, 2, [1.0, -1.0]),
    "first_zero": seed(48000.0, 1, 3, [0.0, 1.0, 0.5]),
    "nan_value": seed(48000.0, 1, 3, [1.0, float("nan"), 0.5]),
    "infinite_rate": seed(float("inf"), 1, 2, [1.0, 0.5]),
    "no_samples": seed(48000.0, 1, 0, []),
    "cut": seed(48000.0, 1, 10, [1.0] * 10)[:30],
}

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus",
                                                            "RestorationCustomData")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
