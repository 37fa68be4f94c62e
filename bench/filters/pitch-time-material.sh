#!/bin/bash
# Stereo 44.1 kHz 32-bit float material for the pitch and time benches, made by sox (and
# espeak-ng for speech), written as OUT.wav and OUT.raw (interleaved floats):
#   bench/filters/pitch-time-material.sh KIND SECONDS OUT
# KIND chords: one plucked chord that decays within seconds, then a tremolo over brown noise;
#      piano:  plucked four-note chords struck every 0.4 to 1.2 s, round six chords;
#      speech: a spoken paragraph, repeated to the length;
#      sine:   440 Hz at -9.03 dBFS (amplitude 0.5).
set -euo pipefail
kind=$1
seconds=$2
out=$3
float="-e floating-point -b 32"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case $kind in
chords)
    sox -q -R -n -r 44100 -c 2 $float "$out.wav" \
        synth "$seconds" pluck C3 pluck E3 pluck G3 pluck C4 brownnoise \
        tremolo 2 90 remix 1,2,3v0.5,4v0.4,5v0.05 1v0.4,2v0.6,3,4v0.7,5v0.05 gain -n -6
    ;;
piano)
    chords=("C3 E3 G3 C4" "A2 E3 A3 C4" "F2 C3 F3 A3" "G2 D3 G3 B3" "E3 G3 B3 E4" "D3 F3 A3 D4")
    lengths=(0.5 0.75 1.0 0.6 0.9 0.4 1.2)
    total=0
    i=0
    while awk -v t=$total -v s="$seconds" 'BEGIN { exit !(t < s) }'; do
        notes=(${chords[$((i * 7 % 6))]})
        length=${lengths[$((i % 7))]}
        sox -q -V1 -n -r 44100 -c 2 $float "$work/$(printf %05d $i).wav" synth $length \
            pluck ${notes[0]} pluck ${notes[1]} pluck ${notes[2]} pluck ${notes[3]} \
            remix 1v0.28,2v0.21,3v0.21,4v0.18 1v0.18,2v0.21,3v0.25,4v0.28
        total=$(awk -v t=$total -v l=$length 'BEGIN { print t + l }')
        i=$((i + 1))
    done
    sox -q -V1 "$work"/0*.wav $float "$work/all.wav"
    sox -q "$work/all.wav" "$out.wav" trim 0 "$seconds" gain -n -3
    ;;
speech)
    espeak-ng -v en-us -s 150 -w "$work/said.wav" \
        "The old recordings came to us in boxes of tape and shellac, and every one of them had its own noise.
        Some hissed like rain on a window, some crackled, and a few hummed with the mains of a studio long gone.
        We listened to each voice in turn, wrote down where the words dropped out, and marked the clicks by hand.
        Numbers help: seven, eleven, forty two, one hundred and six, three thousand and nine."
    said=$(soxi -D "$work/said.wav")
    repeats=$(awk -v s="$seconds" -v d="$said" 'BEGIN { print int(s / d) }')
    sox -q "$work/said.wav" -r 44100 -c 2 $float "$work/all.wav" repeat "$repeats"
    sox -q "$work/all.wav" "$out.wav" trim 0 "$seconds" gain -n -3
    ;;
sine)
    sox -q -n -r 44100 -c 2 $float "$out.wav" synth "$seconds" sine 440 vol 0.5
    ;;
*)
    echo "unknown material $kind" >&2
    exit 2
    ;;
esac
sox -q "$out.wav" -t f32 "$out.raw"
