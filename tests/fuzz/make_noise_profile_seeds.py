#!/usr/bin/env python3
"""Writes the seed corpus of the NoiseProfile fuzz target: whole profiles of both forms and a
few damaged ones."""
import os
import struct
import sys

HISTOGRAM = 0xD52517B64AC4D638
MAGNITUDES = 0xA51C3B3581AF4D80


def histogram(channels, bins, rate, runs_per_bin):
    data = struct.pack("<Qiiid", HISTOGRAM, channels, bins, 144, rate)
    for _ in range(channels * bins):
        for length, count in runs_per_bin:
            data += struct.pack("<Bi", length, count)
    return data


def magnitudes(version, channels, bins, values):
    data = struct.pack("<Qi", MAGNITUDES, version)
    if version == 1:
        data += struct.pack("<ii", channels, bins) + struct.pack("<%df" % len(values), *values)
    return data


seeds = {
    "empty_1x1": histogram(1, 1, 48000.0, [(144, 0)]),
    "stereo_peaks": histogram(2, 5, 44100.0, [(80, 0), (1, 7), (63, 0)]),
    "all_runs_1": histogram(1, 2, 48000.0, [(1, k) for k in range(144)]),
    "zero_length_run": histogram(1, 1, 48000.0, [(0, 3), (144, 1)]),
    "magnitudes": magnitudes(1, 2, 3, [0.5, 0.25, 0.0, 1.0, 2.0, 0.125]),
    "magnitudes_v2": magnitudes(2, 0, 0, []),
    "overshoot": histogram(1, 1, 48000.0, [(100, 0), (45, 0)]),
    "cut": histogram(1, 3, 48000.0, [(144, 0)])[:-3],
    "levels_145": struct.pack("<Qiiid", HISTOGRAM, 1, 1, 145, 48000.0) + struct.pack("<Bi", 145, 0),
}

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "NoiseProfile")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
