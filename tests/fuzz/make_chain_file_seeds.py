#!/usr/bin/env python3
"""Writes the seed corpus of ChainFileFuzz: processing chain files made of the processor types
the program builds, including a plug-in this machine lacks, plus a few damaged ones."""
import os
import struct
import sys
import uuid

LIST = uuid.UUID("3CD5023F-E5D9-4576-901F-9211E77F7273").bytes_le
PROCESSOR_LIST = uuid.UUID("173C6D5E-F4D0-4573-8947-B40DE61A76CC").bytes_le
ENTRY = uuid.UUID("4ECDE0D6-84A0-4278-8148-C606FC1572C3").bytes_le
DESCRIPTION = uuid.UUID("FF065730-C9D9-40DB-AC40-D9EA55067945").bytes_le
STATE = uuid.UUID("8BEDCB45-C4A0-4638-BC97-C520866B29E3").bytes_le
SOLO = uuid.UUID("FE2AD3AF-9351-4E59-8CC3-D7708370D3E3").bytes_le
CHAIN = uuid.UUID("15640E1D-804B-40B1-84C2-C90EC69DEAC9").bytes_le
VOLUME = uuid.UUID("3F655837-8858-43C3-A465-C1218B886B5D").bytes_le
INVERT = uuid.UUID("9D5693C2-1E68-496C-A925-6266E23A3429").bytes_le
REMOVE_OFFSET = uuid.UUID("4458BFC4-8A6D-4298-A69D-EE40EB35DCAA").bytes_le
CHANNEL_MIXER = uuid.UUID("DC7A3AC0-C897-4907-9568-132C837C3CD8").bytes_le
PLUGIN = uuid.UUID("7FFF0CC9-8FF7-4C10-95F9-047957944664").bytes_le


def records(*pairs):
    return struct.pack("<i", len(pairs)) + b"".join(struct.pack("<if", i, v) for i, v in pairs)


def obj(type_bytes, content):
    return type_bytes + struct.pack("<q", len(content)) + content


def lst(element_type, *objects):
    return obj(LIST, element_type + struct.pack("<i", len(objects)) + b"".join(objects))


def entry(type_bytes, bypass, state):
    return lst(ENTRY, obj(DESCRIPTION, type_bytes + struct.pack("<i", bypass)), obj(STATE, state))


def chain(entries, solo=-1):
    return b"UBRF" + lst(PROCESSOR_LIST, *entries) + obj(SOLO, struct.pack("<i", solo))


def block(data):
    return struct.pack("<i", len(data)) + data


VOLUME_STATE = records((0, -6.0), (1, 0.0))
MIXER_STATE = records((1, 35.0), (3, 1.0))
MISSING_PLUGIN = block(b"VST3-Nowhere Reverb-1a2b3c4d-5e6f7a8b") + block(b"\x01\x02opaque")
FIVE = [entry(REMOVE_OFFSET, 0, records()), entry(VOLUME, 0, VOLUME_STATE), entry(CHANNEL_MIXER, 0, MIXER_STATE),
        entry(INVERT, 1, records()), entry(VOLUME, 0, records((0, 3.25)))]

SEEDS = {
    "empty-chain": chain([]),
    "five": chain(FIVE, solo=-1),
    "five-solo": chain(FIVE, solo=2),
    "missing-plugin": chain([entry(VOLUME, 0, VOLUME_STATE), entry(PLUGIN, 0, MISSING_PLUGIN)], solo=1),
    "nested": chain([entry(CHAIN, 0, chain([entry(VOLUME, 1, VOLUME_STATE)], solo=0)), entry(INVERT, 0, records())]),
    "magic-only": b"UBRF",
    "not-a-chain": b"RIFF\x24\x00\x00\x00WAVEfmt ",
    "cut": chain(FIVE)[:150],
    "unknown-type": chain([entry(b"\x11" * 16, 0, VOLUME_STATE)]),
    "plugin-record-too-long": chain([entry(PLUGIN, 0, struct.pack("<i", 4000) + b"VST3")]),
    "count-too-high": b"UBRF" + obj(LIST, PROCESSOR_LIST + struct.pack("<i", 9) + entry(VOLUME, 0, VOLUME_STATE)),
    "junk-after": chain(FIVE) + b"junk" * 4096,
    "written-twice": chain(FIVE) + chain(FIVE)[4:],
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "ChainFile")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name + ".bin"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
