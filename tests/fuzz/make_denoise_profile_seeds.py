#!/usr/bin/env python3
"""Writes the seed corpus of the DenoiseProfile fuzz target: a route byte (0 profile file, 1
"NoiseHistogram", 2 "NoiseMagnitudes", 3 the light processor's magnitudes), then the bytes."""
import os
import struct
import sys

HISTOGRAM = 0xD52517B64AC4D638
MAGNITUDES = 0xA51C3B3581AF4D80


def histogram(channels, bins, rate, runs_per_bin):
    data = struct.pack("<iiid", channels, bins, 144, rate)
    for _ in range(channels * bins):
        for length, count in runs_per_bin:
            data += struct.pack("<Bi", length, count)
    return data


def magnitudes_element(rate, channels, bins, value):
    return struct.pack("<dii", rate, channels, bins) + struct.pack("<f", value) * (channels * bins)


tagged = struct.pack("<Q", HISTOGRAM)
seeds = {
    "file_histogram": b"\0" + tagged + histogram(1, 129, 8000.0, [(60, 0), (4, 9), (80, 0)]),
    "file_histogram_44k": b"\0" + tagged + histogram(2, 5, 44100.0, [(144, 1)]),
    "file_tag_only": b"\0" + tagged,
    "file_trailing": b"\0" + tagged + histogram(1, 1, 8000.0, [(144, 2)]) + b"\0",
    "file_run_overshoot": b"\0" + tagged + histogram(1, 1, 8000.0, [(100, 0), (45, 1)]),
    "file_magnitudes_v1": b"\0" + struct.pack("<Qiii", MAGNITUDES, 1, 1, 129) + struct.pack("<f", 0.01) * 129,
    "file_magnitudes_v2": b"\0" + struct.pack("<Qiii", MAGNITUDES, 2, 1, 129) + struct.pack("<f", 0.01) * 129,
    "file_counts_past_end": b"\0" + tagged + struct.pack("<iiid", 32, 16385, 144, 8000.0),
    "element_histogram": b"\1" + histogram(1, 129, 8000.0, [(144, 3)]),
    "element_histogram_cut": b"\1" + histogram(1, 129, 8000.0, [(144, 3)])[:-2],
    "element_magnitudes": b"\2" + magnitudes_element(48000.0, 1, 1025, 0.001),
    "element_magnitudes_nan": b"\2" + magnitudes_element(float("nan"), 1, 4, 0.001),
    "element_magnitudes_tiny_rate": b"\2" + struct.pack("<Q", 0x0021000000000000) + struct.pack("<ii", 1, 4)
    + struct.pack("<f", 0.001) * 4,
    "light_magnitudes": b"\3" + magnitudes_element(8000.0, 1, 129, 0.002),
    "light_magnitudes_big": b"\3" + struct.pack("<dii", 8000.0, 40000, 40000),
}

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "DenoiseProfile")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
