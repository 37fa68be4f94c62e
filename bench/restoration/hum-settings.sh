#!/bin/bash
# The hum removal as a user gets it: the cleaning wizard's hum switch ("wizard": 50 Hz, the
# harmonics the wizard sets), the de-hum processor's defaults ("default": 50 Hz, one harmonic)
# and the repair benchmark's setting ("set": told 50.3 Hz, 20 harmonics), beside a sox cascade
# of 20 notches (Q 30) told the hum's exact 50.3 Hz. Material from zelvane_repair make (see
# bench/commands/RepairCommand.cpp): hum of 20 harmonics at 50.3 Hz, steady or drifting 0.2 Hz
# ("-drift", "-music", "-piano") or 0.5 Hz ("-wide") either side, on pink noise or under music
# (-music, -piano, -bass: a bass on notes from 41 to 62 Hz over drums, -speech); humless-*: the
# material alone. Per case and setting: hum harmonic power removed (dB, at 50.3 Hz's exact
# harmonics, which a drifting hum leaves), SNR improvement (dB: all the hum removed and all the
# damage done, the figure for a drifting hum), SI-SDR of input and output (dB), lag; humless:
# the SNR of the output against the material (dB), SI-SDR of input and output, lag.
#   bench/restoration/hum-settings.sh BUILD-DIR
# KINDS limits the cases; ZELVANE_BENCH_SEED=N moves every seed the material is made from.
set -euo pipefail
build=${1:-build}
tool=$build/bench/zelvane_repair
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache

notches=""
for h in $(seq 1 20); do
    notches="$notches bandreject $(awk -v h="$h" 'BEGIN { print h * 50.3 }') 30q"
done

echo "case | wizard | default | set | sox notches"
for kind in ${KINDS:-hum hum-drift hum-wide hum-music hum-bass hum-drift-bass hum-wide-bass hum-piano hum-speech humless humless-bass humless-music}; do
    "$tool" make "$kind" "$work/c.f32" "$work/d.f32" "$work/marks.txt"
    "$tool" run dehum-wizard "$work/d.f32" "$work/wizard.f32" 1 > /dev/null
    "$tool" run dehum-default "$work/d.f32" "$work/default.f32" 1 > /dev/null
    "$tool" run dehum "$work/d.f32" "$work/set.f32" 1 > /dev/null
    sox -q -t f32 -r 48000 -c 1 "$work/d.f32" "$work/d.wav"
    sox -q "$work/d.wav" -t f32 "$work/peer.f32" $notches
    row="$kind |"
    for out in wizard default set peer; do
        row="$row $("$tool" score "$kind" "$work/c.f32" "$work/$out.f32" "$work/d.f32" "$work/marks.txt") |"
    done
    echo "$row"
done
