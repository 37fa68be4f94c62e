#!/bin/bash
# x real time of the room reverb ("Roomcast 2", spectral late reverb) and the reverb ("Reverb",
# network late reverb) processors against sox's reverb (default settings) on the same minutes of
# 48 kHz stereo, one core each, whole processes reading a raw float file and discarding the
# result, as medians of interleaved runs. Times are the processes' CPU time (user + system, all
# threads), which a busy shared machine disturbs less than wall-clock time.
#   bench/processors/reverb-vs-sox.sh BUILD-FOLDER [RUNS] [SECONDS]
set -euo pipefail
build=$1
runs=${2:-5}
seconds=${3:-120}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
raw=$folder/music.raw
# Music-like: pink noise with a slow swell and a beat, plus a few tones.
sox -n -r 48000 -c 2 -b 32 -e floating-point -t raw "$raw" \
    synth "$seconds" pinknoise synth "$seconds" sine mix 220 synth "$seconds" sine mix 3300 tremolo 2 80 tremolo 0.1 60 vol 0.7

elapsed()
{
    local TIMEFORMAT='%3U %3S' t
    t=$({ time "$@" > /dev/null 2>&1; } 2>&1)
    echo "${t% *} + ${t#* }" | bc
}

declare -A times
for ((r = 0; r < runs; ++r)); do
    for kind in roomcast reverb; do
        times[$kind]+="$(elapsed taskset -c 2 "$build/bench/zelvane_reverb" $kind "$raw") "
    done
    times[sox]+="$(elapsed taskset -c 2 sox -t raw -r 48000 -c 2 -b 32 -e floating-point "$raw" -n reverb) "
done
for who in roomcast reverb sox; do
    echo -n "$who: x real time median/min/max over $runs runs: "
    echo "${times[$who]}" | tr ' ' '\n' | grep . | sort -g |
        awk -v s="$seconds" '{v[NR]=s/$1} END {printf "%.1f  %.1f-%.1f\n", v[int((NR+1)/2)], v[NR], v[1]}'
done
