#!/usr/bin/env bash
# Writes the seed corpora of the lossy decoders' fuzz targets: tiny files made by lame,
# ffmpeg, oggenc and opusenc.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mp3=$here/corpus/Mpg123Decoder
mkdir -p "$mp3"

sox -n -r 8000 -c 1 -b 16 "$work/mono.wav" synth 0.15 sine 440
sox -n -r 8000 -c 2 -b 16 "$work/stereo.wav" synth 0.15 sine 440 sine 660

lame --quiet -b 8 "$work/mono.wav" "$mp3/cbr_mono.mp3"
lame --quiet -V 9 --tt Title --ta Artist --tv TRCK=3 "$work/stereo.wav" "$mp3/vbr_tagged.mp3"
ffmpeg -v error -y -i "$work/stereo.wav" -c:a mp2 -b:a 32k "$mp3/layer2.mp2"

vorbis=$here/corpus/OggVorbisDecoder
mkdir -p "$vorbis"
oggenc -Q -q -1 "$work/mono.wav" -o "$vorbis/mono.ogg"
oggenc -Q -q 0 -c TITLE=t -c artist=a "$work/stereo.wav" -o "$vorbis/tagged.ogg"
oggenc -Q --serial 5 -q -1 "$work/stereo.wav" -o "$work/link.ogg"
cat "$vorbis/mono.ogg" "$work/link.ogg" > "$vorbis/chained_formats.ogg"
sox -n -r 8000 -c 6 -b 16 "$work/six.wav" synth 0.05 sine 440
oggenc -Q -q -1 "$work/six.wav" -o "$vorbis/six.ogg"
# Links that share a serial number, whole and cut off in the second link.
oggenc -Q --serial 9 -q -1 "$work/mono.wav" -o "$work/first.ogg"
oggenc -Q --serial 9 -q -1 "$work/mono.wav" -o "$work/second.ogg"
cat "$work/first.ogg" "$work/second.ogg" > "$vorbis/shared_serial.ogg"
head -c $(( $(stat -c %s "$work/first.ogg") + $(stat -c %s "$work/second.ogg") * 3 / 4 )) "$vorbis/shared_serial.ogg" \
    > "$vorbis/shared_serial_cut.ogg"

opus=$here/corpus/OggOpusDecoder
mkdir -p "$opus"
opusenc --quiet --bitrate 6 "$work/mono.wav" "$opus/mono.opus"
opusenc --quiet --bitrate 12 --comment TITLE=t "$work/stereo.wav" "$opus/tagged.opus"
opusenc --quiet --serial 5 --bitrate 6 "$work/stereo.wav" "$work/link.opus"
cat "$opus/mono.opus" "$work/link.opus" > "$opus/chained_channels.opus"
opusenc --quiet --bitrate 24 "$work/six.wav" "$opus/six.opus"
opusenc --quiet --serial 9 --bitrate 6 "$work/mono.wav" "$work/first.opus"
opusenc --quiet --serial 9 --bitrate 6 "$work/stereo.wav" "$work/second.opus"
cat "$work/first.opus" "$work/second.opus" > "$opus/shared_serial.opus"
head -c $(( $(stat -c %s "$work/first.opus") + $(stat -c %s "$work/second.opus") * 3 / 4 )) "$opus/shared_serial.opus" \
    > "$opus/shared_serial_cut.opus"

ff=$here/corpus/FfmpegDecoder
mkdir -p "$ff"
ffmpeg -v error -y -i "$work/stereo.wav" -c:a aac -b:a 16k "$ff/aac.m4a"
ffmpeg -v error -y -i "$work/mono.wav" -c:a aac -b:a 8k "$ff/adts.aac"
ffmpeg -v error -y -i "$work/mono.wav" -c:a alac "$ff/alac.m4a"
ffmpeg -v error -y -i "$work/stereo.wav" -c:a pcm_s16be -f caf "$ff/pcm.caf"
printf "ffconcat version 1.0\nfile 'aac.m4a'\n" > "$ff/list.ffconcat"
