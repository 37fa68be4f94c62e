#!/usr/bin/env python3
"""Writes the seed corpus of UbfReaderFuzz: small UBF files built with the types the fuzz
walk asks for (tests/fuzz/UbfReaderWalk.h), plus a few damaged ones."""
import os
import struct
import sys
import uuid

LIST = uuid.UUID("3CD5023F-E5D9-4576-901F-9211E77F7273").bytes_le
ITEM = uuid.UUID("5EED0001-0001-4001-8001-020304050607").bytes_le
OTHER = uuid.UUID("5EED0002-0002-4002-8001-020304050608").bytes_le
ELEMENT = uuid.UUID("5EED0003-0003-4003-8001-020304050609").bytes_le


def string(text):
    return struct.pack("<i", len(text)) + text


def obj(type_bytes, content):
    return type_bytes + struct.pack("<q", len(content)) + content


def lst(element, *objects):
    content = element + struct.pack("<i", len(objects)) + b"".join(objects)
    return obj(LIST, content)


def ubf(*objects):
    return b"UBRF" + b"".join(objects)


SEEDS = {
    "empty": b"",
    "magic-only": ubf(),
    "not-ubf": b"RIFF\x00\x00\x00\x00WAVE",
    "one-item": ubf(obj(ITEM, string(b"hello"))),
    "two-items-and-other": ubf(obj(ITEM, string(b"a")), obj(OTHER, string(b"bb")), obj(ITEM, b"\x01\x02\x03")),
    "list": ubf(lst(ELEMENT, obj(ITEM, string(b"x")), obj(OTHER, string(b"yy")),
                    lst(ELEMENT, obj(ITEM, string(b"nested")), obj(OTHER, b"")))),
    "list-of-other-type": ubf(lst(ITEM, obj(ITEM, b"z")), lst(ELEMENT, obj(ITEM, string(b"second")))),
    "deep": ubf(lst(ELEMENT, obj(ITEM, b"1"), obj(OTHER, b"2"),
                    lst(ELEMENT, obj(ITEM, b"3"), obj(OTHER, b"4"),
                        lst(ELEMENT, obj(ITEM, string(b"5")))))),
    "negative-length": b"UBRF" + ITEM + struct.pack("<q", -1) + b"\x00" * 8,
    "huge-count": b"UBRF" + LIST + struct.pack("<q", 44) + ELEMENT + struct.pack("<i", 0x7FFFFFFF) + obj(ITEM, b""),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "UbfReader")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name + ".ubf"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
