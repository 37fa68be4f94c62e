#!/usr/bin/env bash
# Writes the seed corpora of Wave64DecoderFuzz, AiffDecoderFuzz and FlacDecoderFuzz: tiny files
# made by sox, ffmpeg and flac in the sample formats each reader takes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
w64=$here/corpus/Wave64Decoder
aiff=$here/corpus/AiffDecoder
flac=$here/corpus/FlacDecoder
mkdir -p "$w64" "$aiff" "$flac"

noise="synth 0.001 whitenoise"
ff="ffmpeg -v error -y -f lavfi -i anoisesrc=d=0.001:r=8000"

sox -n -r 8000 -c 1 -b 8 -e unsigned-integer -t w64 "$w64/sox_u8.w64" $noise
sox -n -r 8000 -c 2 -b 16 -t w64 "$w64/sox_s16.w64" $noise
sox -n -r 8000 -c 2 -b 24 -t w64 "$w64/sox_s24.w64" $noise
sox -n -r 8000 -c 1 -b 32 -e floating-point -t w64 "$w64/sox_f32.w64" $noise
$ff -c:a pcm_f64le -f w64 "$w64/ffmpeg_f64.w64"
$ff -ac 3 -c:a pcm_s32le -f w64 "$w64/ffmpeg_3ch.w64"

sox -n -r 8000 -c 1 -b 8 -t aiff "$aiff/sox_s8.aif" $noise
sox -n -r 8000 -c 2 -b 16 -t aiff "$aiff/sox_s16.aif" $noise
sox -n -r 8000 -c 1 -b 24 -t aiff "$aiff/sox_s24_odd.aif" synth 0.000875 whitenoise
sox -n -r 8000 -c 2 -b 16 -t aifc "$aiff/sox_aifc.aifc" $noise
$ff -ac 2 -c:a pcm_s16le -f aiff "$aiff/ffmpeg_sowt.aif"
$ff -c:a pcm_f32be -f aiff "$aiff/ffmpeg_fl32.aif"
$ff -c:a pcm_f64be -f aiff "$aiff/ffmpeg_fl64.aif"
$ff -c:a pcm_s16be -metadata title=Title -metadata author=Author -f aiff "$aiff/ffmpeg_texts.aif"

raw="--force-raw-format --endian=little --sign=signed --sample-rate=8000"
s16="sox -n -r 8000 -c 2 -b 16 -t raw - synth 0.02 whitenoise"
$s16 | flac -s -0 $raw --channels=2 --bps=16 -o "$flac/level0.flac" -
$s16 | flac -s -8 $raw --channels=2 --bps=16 -o "$flac/level8.flac" -
$s16 | flac -s $raw --channels=2 --bps=16 -c - 2>/dev/null > "$flac/piped.flac"
$s16 | flac -s $raw --channels=2 --bps=16 -T TITLE=t -T artist=a -o "$flac/tags.flac" -
sox -n -r 8000 -c 1 -b 24 -t raw - synth 0.02 whitenoise | flac -s $raw --channels=1 --bps=24 -o "$flac/s24.flac" -
sox -n -r 8000 -c 1 -b 8 -t raw - synth 0.02 whitenoise | flac -s $raw --channels=1 --bps=8 -o "$flac/s8.flac" -
