#!/usr/bin/env python3
"""Writes the seed corpus of the TonemendFilter fuzz target: a route byte (0 a filter file loaded as
source, 1 as target, 2 a "SourceFilter" element, 3 a "TargetFilter" element), then the bytes."""
import os
import struct
import sys

MAGIC = 0x15B9FB841FBF4A31


def filter_file(channels, samples, values, rate=48000.0, version=1, magic=MAGIC):
    return struct.pack("<Qidii", magic, version, rate, channels, samples) + b"".join(
        struct.pack("<f", v) for v in values)


def element(channels, samples, values, rate=48000.0):
    return struct.pack("<ii", channels, samples) + b"".join(struct.pack("<f", v) for v in values) + struct.pack(
        "<d", rate)


lpc = [1.0, -1.0, 0.6, -0.2, 0.05]
seeds = {
    "source_lpc": b"\0" + filter_file(1, 5, lpc),
    "source_stereo_44k": b"\0" + filter_file(2, 3, [1.0, 0.5, 0.25, 1.0, -0.5, 0.1], 44100.0),
    "source_header_only": b"\0" + filter_file(0, 0, [], 0.0),
    "source_version_2": b"\0" + filter_file(1, 5, lpc, version=2),
    "source_trailing": b"\0" + filter_file(1, 5, lpc) + b"\0",
    "source_cut": b"\0" + filter_file(1, 5, lpc)[:-3],
    "source_huge_counts": b"\0" + filter_file(64, 65536, lpc),
    "source_first_zero": b"\0" + filter_file(1, 2, [0.0, 1.0]),
    "target_one_tap": b"\1" + filter_file(1, 1, [1.0], 16000.0),
    "target_nan_rate": b"\1" + filter_file(1, 1, [1.0], float("nan")),
    "target_infinite_value": b"\1" + filter_file(1, 2, [1.0, float("inf")]),
    "element_source": b"\2" + element(1, 5, lpc),
    "element_source_cut": b"\2" + element(1, 5, lpc)[:-4],
    "element_source_negative": b"\2" + element(-1, 5, lpc),
    "element_target": b"\3" + element(2, 2, [1.0, 0.9, 1.0, -0.9], 96000.0),
    "element_target_rate_zero": b"\3" + element(1, 1, [1.0], 0.0),
}

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "TonemendFilter")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
