#!/usr/bin/env python3
"""Writes the seed corpus of NeuralModelFuzz: small ".rna" models with every layer kind, both
file versions and dilation, plus a few damaged ones."""
import os
import struct
import sys


def string(text):
    return struct.pack("<i", len(text)) + text.encode()


def tensor(shape, value=0.1):
    n = 1
    for e in shape:
        n *= e
    if not shape:
        n = 0
    return struct.pack("<b", len(shape)) + b"".join(struct.pack("<i", e) for e in shape) + struct.pack("<f", value) * n


def header(records, version=4097, channels=1, bins=9, frame=16, hop=4, latency=0, kind=0, normalise=0, rate=48000.0,
           gain=0.0):
    h = string("RNAe.model") + struct.pack("<i", version) + struct.pack("<d", rate)
    h += struct.pack("<bb", channels, 0)
    if version > 4096:
        h += struct.pack("<b", kind)
    h += struct.pack("<bb", channels, 0)
    h += struct.pack("<hhhhb", frame, hop, bins, latency, normalise)
    h += struct.pack("<ff", gain, 0.5)
    return h + struct.pack("<i", len(records)) + b"".join(records)


def record(name, code, fields):
    return string(name) + struct.pack("<h", code) + fields


def conv(name, pred, weights, bias, ts=1, fs=1, td=1, fd=1, offset=0, code=2):
    return record(name, code, string(pred) + tensor(weights) + tensor(bias) + struct.pack("<bbbbb", ts, fs, td, fd, offset))


def plain(name, code, pred):
    return record(name, code, string(pred))


def model(records, last, **kw):
    return header(records, **kw) + string(last)


def seeds():
    yield "identity", model([], "input")
    yield "relu_sigmoid", model([plain("relu", 4, "input"), plain("sigmoid", 6, "relu")], "sigmoid")
    yield "delay", model([conv("delay", "input", [4, 1, 1, 1], [1], offset=3)], "delay", latency=3, kind=1)
    yield "version4096", model([conv("c", "input", [2, 3, 1, 1], [])], "c", version=4096)
    yield "dilated", model([conv("c", "input", [3, 3, 1, 1], [1], td=2, fd=2)], "c")
    yield "normalised", model([plain("log", 13, "input")], "log", normalise=1)
    full = [
        conv("conv", "input", [2, 3, 2, 4], [4], fs=2),
        plain("elu", 5, "conv"),
        record("norm", 7, string("elu") + tensor([4], 0.0) + tensor([4], 1.0)),
        record("sep", 15, string("norm") + tensor([3], 0.5) + tensor([3], 0.5)),
        conv("up", "sep", [1, 2, 2, 4], [2], fs=2, code=3),
        record("join", 9, struct.pack("<h", 2) + string("up") + string("input")),
        record("dense", 14, string("join") + struct.pack("<bb", 0, 0) + tensor([8, 8, 4], 0.01)),
        record("fix", 8, string("dense") + tensor([8, 4], 1.0) + tensor([8, 4], 0.0)),
        conv("out", "fix", [1, 1, 4, 2], []),
        record("pre", 16, string("out") + tensor([3])),
        record("leaky", 12, string("pre") + struct.pack("<f", 0.1)),
        plain("control", 10, "leaky"),
        plain("fill", 11, "control"),
        plain("sigmoid", 6, "fill"),
    ]
    full_model = model(full, "sigmoid", channels=2, bins=8)
    yield "full", full_model
    yield "strided", model([conv("down", "input", [3, 3, 1, 2], [2], ts=2, offset=1),
                            conv("up", "down", [2, 1, 1, 2], [1], ts=2, code=3)], "up")
    yield "truncated", full_model[: len(full_model) // 2]
    bad = bytearray(full_model)
    bad[full_model.index(b"conv") + 4 + 2 + 4 + 5] = 0xFF
    yield "negative_rank", bytes(bad)
    yield "unknown_predecessor", model([plain("relu", 4, "nowhere")], "relu")
    # A shape whose extents overflow 32 bits before its zero extent.
    yield "wrapping_shape", model([record("norm", 7, string("input") + tensor([50331654, 1543503874, 0]) +
                                          tensor([1], 1.0))], "norm")
    yield "time_widening", model([conv("up", "input", [1, 1, 1, 1], [], ts=2, code=3)], "up")
    yield "unbalanced_join", model([conv("down", "input", [1, 1, 1, 1], [], ts=2),
                                    record("join", 9, struct.pack("<h", 2) + string("down") + string("input"))],
                                   "join")
    yield "huge_bias", model([conv("mask", "input", [1, 1, 1, 1], [1])], "mask").replace(
        struct.pack("<f", 0.1) * 2, struct.pack("<f", 0.1) + struct.pack("<f", 3e38))
    yield "huge_input_gain", model([], "input", gain=1e30)
    yield "slow_rate_long_frame", model([], "input", rate=1000.0, frame=16384, hop=4096, bins=1)
    # Loads, but its frame scaled to a fast stream is too long for the processor.
    yield "slow_rate_scaled_frame", model([], "input", rate=8000.0, frame=8192, hop=2048, bins=1)
    # Small files that ask for work or delay out of all proportion.
    yield "long_latency_low_rate", model([], "input", rate=12000.0, frame=16384, hop=4096, bins=1, latency=4096)
    yield "long_history", model([record("pre", 16, string("input") + tensor([16000000, 0]))], "pre")
    yield "dilated_many_channels", model([conv("wide", "input", [1, 1, 1, 16], []),
                                          conv("d", "wide", [2, 2, 16, 16], [], td=60, fd=60),
                                          conv("out", "d", [1, 1, 16, 1], [])], "out")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "NeuralModel")
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(folder, name + ".rna"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
