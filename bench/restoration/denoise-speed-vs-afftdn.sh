#!/bin/bash
# Speed of the de-noiser ("Adaptive", the default) against ffmpeg's afftdn on 10 minutes of
# 48 kHz stereo (pink noise and a 440 Hz sine), both pinned to one core, whole processes timed from
# outside in interleaved pairs. Prints each pair and the median and range of x real time.
#   bench/restoration/denoise-speed-vs-afftdn.sh BUILD-DIR [PAIRS] [CORE]
set -euo pipefail
build=${1:-build}
pairs=${2:-5}
core=${3:-3}
tool=$build/bench/zelvane_denoise
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=600

# A held tone keeps the de-noiser's partial prediction at work; SINE=0 leaves pink noise alone, the
# material of the figures taken before the tone was mixed in (its command had failed silently).
tone=(synth "$seconds" sine mix 440)
[[ ${SINE:-1} == 0 ]] && tone=()
sox -q -n -r 48000 -c 2 -b 32 -e floating-point "$work/in.wav" synth "$seconds" pinknoise "${tone[@]}" gain -n -6
sox -q "$work/in.wav" -t f32 "$work/in.f32"
# Transform plans are measured once per machine and kept in a wisdom file; with a cache folder of
# this run's own, planned before the clock starts, no timed run measures plans, whatever other
# programs do to the user's wisdom meanwhile.
export XDG_CACHE_HOME=$work/cache
taskset -c "$core" "$tool" plan 48000 2

clock() { date +%s.%N; }
ours=()
theirs=()
# Each output is removed before its clock starts: truncating the last pair's 230 MB file (and
# the flush the file system starts when a truncated file is closed) is not the programs' work,
# and took 0.1-0.3 s of either here.
for ((i = 0; i < pairs; ++i)); do
    rm -f "$work/out.f32"
    t0=$(clock)
    taskset -c "$core" "$tool" run "$work/in.f32" "$work/out.f32" 48000 2 0 > /dev/null
    t1=$(clock)
    rm -f "$work/out2.f32"
    t2=$(clock)
    taskset -c "$core" ffmpeg -hide_banner -loglevel error -threads 1 -filter_threads 1 -y -i "$work/in.wav" \
        -af afftdn -f f32le "$work/out2.f32"
    t3=$(clock)
    a=$(awk -v s="$seconds" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", s / (b - a) }')
    b=$(awk -v s="$seconds" -v a="$t2" -v b="$t3" 'BEGIN { printf "%.1f", s / (b - a) }')
    echo "pair $i: ours x$a  afftdn x$b"
    ours+=("$a")
    theirs+=("$b")
done
summary() { printf "%s\n" "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "median x%s (x%s - x%s)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
echo "ours:   $(summary "${ours[@]}")"
echo "afftdn: $(summary "${theirs[@]}")"
