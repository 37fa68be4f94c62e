#!/bin/bash
# A user's first export on a fresh machine against a later one: a side of a record (20 minutes of
# 44.1 kHz stereo) exported to FLAC through the live restoration chain (de-click, de-noise, de-hum,
# equalizer) as a whole process, with empty caches (no FFT plans saved yet: each such run has a
# folder of its own) against one whose caches hold every plan the chain uses (made once, before the
# clock, as the program makes them ahead at its first start). Both are pinned to one core, so the
# background planning of the first shares it with the export, as on a busy machine.
# Prints each pair's wall-clock seconds and the median and range of first / later.
#   bench/files/first-export-cold-vs-warm.sh BUILD-FOLDER [PAIRS] [CORE] [SECONDS]
set -euo pipefail
build=$1
pairs=${2:-5}
core=${3:-2}
seconds=${4:-1200}
tool=$build/bench/zelvane_import_export
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Music-like, pink noise under a 45 Hz bass, drifting 50 Hz hum, two
# tones, a swell and a beat, a quiet start.
sox -q -n -r 44100 -c 2 -b 16 "$work/side.wav" \
    synth "$seconds" pinknoise synth "$seconds" sine mix 45 synth "$seconds" sine mix 49.5-50.5 \
    synth "$seconds" sine mix 220 synth "$seconds" sine mix 3300 \
    tremolo 2 80 tremolo 0.1 60 fade 3 "$seconds" vol 0.6

clock() { date +%s.%N; }
useHome()
{
    mkdir -p "$1/cache" "$1/data" "$1/config"
    export XDG_CACHE_HOME=$1/cache XDG_DATA_HOME=$1/data XDG_CONFIG_HOME=$1/config
}
timedExport()
{
    rm -f "$work/out.flac"
    local t0 t1
    t0=$(clock)
    taskset -c "$core" "$tool" export-restored "$work/side.wav" "$work/out.flac" > /dev/null
    t1=$(clock)
    echo "$t1 - $t0" | bc
}
useHome "$work/planned"
taskset -c "$core" "$tool" plan-ahead 44100
firsts=()
laters=()
ratios=()
for ((p = 0; p < pairs; ++p)); do
    useHome "$work/fresh$p"
    a=$(timedExport)
    rm -rf "$work/fresh$p"
    useHome "$work/planned"
    b=$(timedExport)
    r=$(echo "scale=4; $a / $b" | bc)
    echo "pair $p: first ${a}s  later ${b}s  ratio $r"
    firsts+=("$a")
    laters+=("$b")
    ratios+=("$r")
done
summary() { printf "%s\n" "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "median %.2f (%.2f-%.2f)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
echo "first export (empty caches), s: $(summary "${firsts[@]}")"
echo "later export (plans saved), s:  $(summary "${laters[@]}")"
echo "first / later:                  $(summary "${ratios[@]}")"
