#!/bin/bash
# Our cost over sox's reverb (default settings) for the reverb ("Reverb", network late reverb)
# and the room reverb ("Roomcast 2", spectral late reverb) processors on the same minutes of
# 48 kHz stereo, whole processes reading a raw float file and discarding the result, as the
# median of per-pair ratios of CPU time (user + system, all threads), each pair run in turn on
# one core. The first run of each of ours plans what the caches folder's wisdom lacks and is not
# counted. KINDS picks some of them (for example "reverb").
#   bench/processors/reverb-vs-sox.sh BUILD-FOLDER [PAIRS] [CORE] [SECONDS] [KINDS]
set -euo pipefail
build=$1
pairs=${2:-7}
core=${3:-2}
seconds=${4:-300}
kinds=${5:-"reverb roomcast"}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
raw=$folder/music.raw
# Music-like: pink noise under a 45 Hz bass and two tones, a swell and a beat, a quiet start.
sox -n -r 48000 -c 2 -b 32 -e floating-point -t raw "$raw" \
    synth "$seconds" pinknoise synth "$seconds" sine mix 45 synth "$seconds" sine mix 220 \
    synth "$seconds" sine mix 3300 tremolo 2 80 tremolo 0.1 60 fade 3 "$seconds" vol 0.7

cpu() { local TIMEFORMAT='%3U %3S' t; t=$({ time taskset -c "$core" "$@" > /dev/null 2>&1; } 2>&1); echo "${t% *} + ${t#* }" | bc; }

for kind in $kinds; do
    "$build/bench/zelvane_reverb" "$kind" "$raw" > /dev/null 2>&1
    ratios=""
    for ((r = 0; r < pairs; ++r)); do
        a=$(cpu "$build/bench/zelvane_reverb" "$kind" "$raw")
        b=$(cpu sox -t raw -r 48000 -c 2 -b 32 -e floating-point "$raw" -n reverb)
        ratios+="$(echo "scale=4; $a / $b" | bc) "
    done
    echo -n "$kind: ours / sox CPU time, median (min-max) of $pairs pairs: "
    echo "$ratios" | tr ' ' '\n' | grep . | sort -g |
        awk '{v[NR]=$1} END {printf "%.2f (%.2f-%.2f)\n", v[int((NR+1)/2)], v[1], v[NR]}'
done
