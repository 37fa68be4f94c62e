#!/usr/bin/env python3
"""Writes the seed corpus of the VstPreset fuzz target: presets of the fake instance's class in the
forms the loader accepts, and damaged or foreign ones it must refuse."""
import os
import struct
import sys

CLASS = b"5A454C56414E4554455354464B453031"


def preset(chunks, cls=CLASS, list_offset=None, count=None, magic=b"VST3"):
    body = b""
    places = []
    for _, data in chunks:
        places.append((48 + len(body), len(data)))
        body += data
    listing = b"List" + struct.pack("<i", len(chunks) if count is None else count)
    for (name, _), (offset, size) in zip(chunks, places):
        listing += name + struct.pack("<qq", offset, size)
    start = 48 + len(body) if list_offset is None else list_offset
    return magic + struct.pack("<i", 1) + cls + struct.pack("<q", start) + body + listing


def entry_moved(chunks, index, offset=None, size=None):
    data = bytearray(preset(chunks))
    start = 48 + sum(len(c[1]) for c in chunks) + 8 + 20 * index
    if offset is not None:
        data[start + 4:start + 12] = struct.pack("<q", offset)
    if size is not None:
        data[start + 12:start + 20] = struct.pack("<q", size)
    return bytes(data)


whole = [(b"Comp", b"after"), (b"Cont", b"ok")]
seeds = {
    "whole.vstpreset": preset(whole),
    "component-only.vstpreset": preset([(b"Comp", b"after")]),
    "with-meta.vstpreset": preset([(b"Info", b"<MetaInfo/>"), (b"Comp", b"after"), (b"Cont", b"ok")]),
    "refused-controller.vstpreset": preset([(b"Comp", b"after"), (b"Cont", b"refuse")]),
    "empty-component.vstpreset": preset([(b"Comp", b""), (b"Cont", b"ok")]),
    "two-components.vstpreset": preset([(b"Comp", b"a"), (b"Comp", b"b")]),
    "no-component.vstpreset": preset([(b"Cont", b"ok")]),
    "other-class.vstpreset": preset(whole, cls=b"0" * 32),
    "wrong-magic.vstpreset": preset(whole, magic=b"VST2"),
    "list-beyond.vstpreset": preset(whole, list_offset=4096),
    "list-in-header.vstpreset": preset(whole, list_offset=8),
    "count-zero.vstpreset": preset(whole, count=0),
    "count-large.vstpreset": preset(whole, count=100000),
    "chunk-beyond.vstpreset": entry_moved(whole, 0, size=1 << 40),
    "chunk-negative.vstpreset": entry_moved(whole, 0, size=-1),
    "chunk-in-header.vstpreset": entry_moved(whole, 0, offset=4),
    "truncated.vstpreset": preset(whole)[:60],
    "header-only.vstpreset": preset(whole)[:48],
}

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "VstPreset")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
