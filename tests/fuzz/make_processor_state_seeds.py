#!/usr/bin/env python3
"""Writes the seed corpus of ProcessorStateFuzz: processor states and processor-chain states
built with the processor types of tests/fuzz/ProcessorStateFuzz.cpp, plus a few damaged ones."""
import os
import struct
import sys
import uuid

LIST = uuid.UUID("3CD5023F-E5D9-4576-901F-9211E77F7273").bytes_le
PROCESSOR_LIST = uuid.UUID("173C6D5E-F4D0-4573-8947-B40DE61A76CC").bytes_le
ENTRY = uuid.UUID("4ECDE0D6-84A0-4278-8148-C606FC1572C3").bytes_le
DESCRIPTION = uuid.UUID("FF065730-C9D9-40DB-AC40-D9EA55067945").bytes_le
STATE = uuid.UUID("8BEDCB45-C4A0-4638-BC97-C520866B29E3").bytes_le
CUSTOM_LIST = uuid.UUID("500361ED-1DA4-4752-A61D-A33F39882AE3").bytes_le
CUSTOM_ENTRY = uuid.UUID("1E148BD2-250A-4F23-968B-3A70EF063F5F").bytes_le
SOLO = uuid.UUID("FE2AD3AF-9351-4E59-8CC3-D7708370D3E3").bytes_le
CHAIN = uuid.UUID("15640E1D-804B-40B1-84C2-C90EC69DEAC9").bytes_le
GAIN = uuid.UUID("5EED0101-0001-4001-8001-020304050607").bytes_le
CURVE = uuid.UUID("5EED0102-0002-4002-8001-020304050608").bytes_le
TAG = struct.pack("<Q", 0x96A005EB045DD0AF)


def records(*values):
    return struct.pack("<i", len(values)) + b"".join(struct.pack("<if", i, v) for i, v in enumerate(values))


def element(name, data):
    return struct.pack("<i", len(name)) + name + struct.pack("<i", len(data)) + data


def custom(*elements):
    return TAG + struct.pack("<i", len(elements)) + b"".join(elements)


def obj(type_bytes, content):
    return type_bytes + struct.pack("<q", len(content)) + content


def lst(element_type, *objects):
    return obj(LIST, element_type + struct.pack("<i", len(objects)) + b"".join(objects))


def entry(type_bytes, bypass, state, *extra):
    return lst(ENTRY, obj(DESCRIPTION, type_bytes + struct.pack("<i", bypass)), obj(STATE, state), *extra)


def chain(entries, solo=-1):
    return b"UBRF" + lst(PROCESSOR_LIST, *entries) + obj(SOLO, struct.pack("<i", solo))


GAIN_STATE = records(-6.0, 0.0, 1.0, 12.0)
CURVE_STATE = records(25.0) + custom(element(b"Curve", b"\x05\x06\x07"))
SIGNAL = struct.pack("<ii", 2, 2) + struct.pack("<4f", 0.5, 0.25, -1.0, 2.0)

SEEDS = {
    "empty": b"",
    "gain": GAIN_STATE,
    "gain-out-of-order": struct.pack("<i", 3) + struct.pack("<if", 3, 7.0) + struct.pack("<if", 9, 1.0)
    + struct.pack("<if", 0, -3.5),
    "curve": CURVE_STATE,
    "curve-signal": records(10.0) + custom(element(b"Curve", SIGNAL), element(b"Other", b"x")),
    "curve-no-elements": records(10.0) + custom(),
    "curve-foreign-tail": records(10.0) + b"NOTATAG!",
    "state-cut": GAIN_STATE[:-3],
    "state-huge-count": struct.pack("<i", 0x7FFFFFFF) + GAIN_STATE[4:],
    "element-negative-length": records(1.0) + TAG + struct.pack("<i", 1) + struct.pack("<i", 1) + b"C"
    + struct.pack("<i", -4),
    "chain-empty": chain([]),
    "chain-two": chain([entry(GAIN, 1, GAIN_STATE), entry(CURVE, 0, CURVE_STATE)], solo=1),
    "chain-nested": chain([entry(CHAIN, 0, chain([entry(GAIN, 0, GAIN_STATE)], solo=0)), entry(GAIN, 0, GAIN_STATE)]),
    "chain-custom-list": chain([entry(CURVE, 0, records(5.0),
                                      lst(CUSTOM_LIST, obj(CUSTOM_ENTRY, element(b"Curve", b"\x09\x08"))))]),
    "chain-unknown-type": chain([entry(b"\x11" * 16, 0, GAIN_STATE)]),
    "chain-no-solo": b"UBRF" + lst(PROCESSOR_LIST, entry(GAIN, 0, GAIN_STATE)),
    "chain-count-too-high": b"UBRF" + obj(LIST, PROCESSOR_LIST + struct.pack("<i", 5) + entry(GAIN, 0, GAIN_STATE)),
    "chain-damaged-child": chain([entry(GAIN, 0, struct.pack("<i", 1000))]),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "ProcessorState")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name + ".bin"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
