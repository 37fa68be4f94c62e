#!/bin/bash
# The dialogue de-click at its defaults on clean material and on clicks and crackle, through the
# processor class as the program's factory makes it. Material from zelvane_repair make (see
# bench/commands/RepairCommand.cpp): clean-bass (a bass under 60 Hz held over drums: kick, snare,
# hi-hat), clean-band (dense chords over bass, drums and noise), clean-music, clean-piano,
# clean-speech; clicks-*, crackle-* the same with clicks or crackle. Per case and seed the
# repair command's score line: for clean material false alarms per minute, SNR of the output,
# SI-SDR of input and output (dB), lag; for clicks and crackle hits, clicks, false alarms per
# minute, SNR improvement, median error change per click length, SI-SDR of input and output, lag.
#   bench/restoration/dialogue-declick.sh BUILD-DIR [SEEDS]
# SEEDS (default "0 1 2") are ZELVANE_BENCH_SEED values; KINDS limits the cases.
set -euo pipefail
build=${1:-build}
seeds=${2:-0 1 2}
tool=$build/bench/zelvane_repair
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache

for kind in ${KINDS:-clean-bass clean-band clean-music clean-piano clean-speech clicks-speech clicks-bass crackle-speech}; do
    for s in $seeds; do
        ZELVANE_BENCH_SEED=$s "$tool" make "$kind" "$work/c.f32" "$work/d.f32" "$work/marks.txt"
        "$tool" run dialogue-class "$work/d.f32" "$work/o.f32" 1 > /dev/null
        echo "$kind seed $s | $("$tool" score "${kind%%-*}" "$work/c.f32" "$work/o.f32" "$work/d.f32" "$work/marks.txt")"
    done
done
