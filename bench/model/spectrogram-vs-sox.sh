#!/bin/bash
# Wall seconds of a 1920-pixel spectrogram (FFT 4096) of one hour of 44.1 kHz mono against sox's
# spectrogram -x 1920 of the same raw file, both writing a PNG 1025 rows high (sox allows at most
# 1200 rows, so its FFT is 2048), one core each, as medians (min-max) of interleaved runs.
#   bench/model/spectrogram-vs-sox.sh BUILD-FOLDER [RUNS]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-7}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
raw=$folder/hour.raw
sox -n -r 44100 -c 1 -b 16 -e signed-integer -t raw "$raw" synth 3600 sine 100:15000 synth 3600 pinknoise mix gain -6

elapsed() { local start end; start=$(date +%s.%N); "$@" > /dev/null 2>&1; end=$(date +%s.%N); echo "$end - $start" | bc; }

ours="" theirs=""
for ((r = 0; r < runs; ++r)); do
    ours+="$(elapsed taskset -c 2 "$build/bench/zelvane_visualize" spectrogram "$raw" 44100 4096 1025 "$folder/ours.png") "
    theirs+="$(elapsed taskset -c 2 sox -t raw -r 44100 -c 1 -b 16 -e signed-integer "$raw" -n spectrogram -x 1920 -y 1025 -o "$folder/sox.png") "
done
for who in ours theirs; do
    echo -n "$who: wall s median (min-max): "
    echo "${!who}" | tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f (%.3f-%.3f)\n", v[int((NR + 1) / 2)], v[1], v[NR] }'
done
