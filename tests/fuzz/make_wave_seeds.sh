#!/usr/bin/env bash
# Writes the seed corpora of WaveDecoderFuzz and ID3TagReaderFuzz: tiny files made by sox and
# ffmpeg in every sample format, with metadata, and a few hand-made ones with markers and tags.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wave=$here/corpus/WaveDecoder
id3=$here/corpus/ID3TagReader
mkdir -p "$wave" "$id3"

noise="synth 0.001 whitenoise"
sox -n -r 8000 -c 1 -b 8 -e unsigned-integer "$wave/sox_u8.wav" $noise
sox -n -r 8000 -c 2 -b 16 "$wave/sox_s16.wav" $noise
sox -n -r 8000 -c 2 -b 24 "$wave/sox_s24.wav" $noise
sox -n -r 8000 -c 1 -b 32 -e signed-integer "$wave/sox_s32.wav" $noise
sox -n -r 8000 -c 1 -b 32 -e floating-point "$wave/sox_f32.wav" $noise
sox -n -r 8000 -c 1 -b 64 -e floating-point "$wave/sox_f64.wav" $noise
sox -n -r 8000 -c 6 -b 16 "$wave/sox_6ch.wav" synth 0.0005 whitenoise
ff="ffmpeg -v error -y -f lavfi -i anoisesrc=d=0.001:r=8000"
$ff -ac 2 -c:a pcm_s24le "$wave/ffmpeg_extensible.wav"
$ff -c:a pcm_s16le -rf64 always "$wave/ffmpeg_rf64.wav"
$ff -c:a pcm_f64le -rf64 always "$wave/ffmpeg_rf64_f64.wav"
$ff -c:a pcm_s16le -metadata title=Even -metadata artist=Odd -metadata comment=Note "$wave/ffmpeg_info.wav"

python3 - "$wave" "$id3" <<'PY'
import struct, sys
wave, id3 = sys.argv[1], sys.argv[2]

def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")

def riff(chunks, form=b"RIFF"):
    body = b"WAVE" + b"".join(chunks)
    return form + struct.pack("<I", len(body)) + body

def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])

def frame(fid, data):
    return fid + struct.pack(">I", len(data)) + b"\0\0" + data

def tag(frames, version=3):
    return b"ID3" + bytes([version, 0, 0]) + syncsafe(len(frames)) + frames

fmt = chunk(b"fmt ", struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16))
data = chunk(b"data", struct.pack("<8h", 0, 1000, -1000, 32767, -32768, 5, 6, 7))
cue = chunk(b"cue ", struct.pack("<I", 2) + struct.pack("<II", 1, 2) + b"data" + struct.pack("<III", 0, 0, 2)
            + struct.pack("<II", 2, 4) + b"data" + struct.pack("<III", 0, 0, 4))
adtl = chunk(b"LIST", b"adtl" + chunk(b"labl", struct.pack("<I", 1) + b"Verse\0")
             + chunk(b"ltxt", struct.pack("<II", 2, 3) + b"rgn " + struct.pack("<HHHH", 0, 0, 0, 65001) + b"Chorus\0"))
smpl = chunk(b"smpl", struct.pack("<9I", 0, 0, 125000, 60, 0x80000000, 0, 0, 1, 0) + struct.pack("<6I", 0, 0, 1, 6, 0, 2))
acid = chunk(b"acid", struct.pack("<I8sIhhf", 1, b"\0" * 8, 8, 4, 4, 120.0))
info = chunk(b"LIST", b"INFO" + chunk(b"INAM", b"Title\0") + chunk(b"IART", b"Band\0"))
picture = frame(b"APIC", b"\0image/png\0\x03Cover\0\x89PNG")
id3tag = tag(frame(b"TIT2", b"\x01\xff\xfeT\0i\0") + picture)
open(f"{wave}/markers.wav", "wb").write(riff([fmt, data, cue, adtl, smpl, acid, info, chunk(b"ID3 ", id3tag),
                                                chunk(b"bext", b"x" * 10)]))
ds64 = chunk(b"ds64", struct.pack("<QQQI", 0, 16, 8, 0))
open(f"{wave}/rf64_28.wav", "wb").write(riff([ds64, fmt, b"data" + struct.pack("<I", 0xFFFFFFFF) + b"\1" * 16], b"RF64"))
open(f"{wave}/truncated.wav", "wb").write(riff([fmt, b"data" + struct.pack("<I", 4000) + b"\1" * 10]))
open(f"{wave}/bad_block_align.wav", "wb").write(riff([chunk(b"fmt ", struct.pack("<HHIIHH", 1, 8, 8000, 16000, 2, 16)), data]))
open(f"{wave}/float16.wav", "wb").write(riff([chunk(b"fmt ", struct.pack("<HHIIHH", 3, 1, 8000, 16000, 2, 16)), data]))

open(f"{id3}/v3_texts.id3", "wb").write(tag(frame(b"TIT2", b"\0Song") + frame(b"TPE1", b"\x01\xff\xfeB\0a\0")
                                            + frame(b"TALB", b"\x03Alb\xc3\xa9") + frame(b"TCON", b"\x02\0R\0o")))
open(f"{id3}/v4_picture.id3", "wb").write(tag(frame(b"TIT2", b"\3Four") + picture, 4))
open(f"{id3}/utf16_picture.id3", "wb").write(tag(frame(b"APIC", b"\1image/jpeg\0\x03\xff\xfe\0\0\xff\xd8")))
open(f"{id3}/extended.id3", "wb").write(b"ID3\3\0\x40" + syncsafe(26) + b"\0\0\0\6" + b"\0" * 6 + frame(b"TIT2", b"\0x\0\0\0\0\0"))
open(f"{id3}/padded.id3", "wb").write(tag(frame(b"TRCK", b"\0" + b"7/9") + b"\0" * 20))
PY
