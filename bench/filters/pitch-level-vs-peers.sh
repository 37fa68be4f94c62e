#!/bin/bash
# Level kept by the pitch shifter (one voice, timbre not kept) beside rubberband (default engine
# and -3): the RMS change in dB of the whole output but its first and last second, for shifts of
# -12, -7, +7 and +12 semitones, on a 440 Hz sine at -9.03 dBFS, plucked chords (piano), speech
# and the speed bench's chords (mostly brown noise after the first seconds).
#   bench/filters/pitch-level-vs-peers.sh BUILD-DIR
# SECONDS_OF_MATERIAL sets the length (30 unless set); KINDS and SHIFTS limit the cases.
set -euo pipefail
build=${1:-build}
tool=$build/bench/zelvane_pitch_time
here=$(dirname "$0")
seconds=${SECONDS_OF_MATERIAL:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
middle="trim 1 $((seconds - 2))"

level() # sox input arguments -> RMS level in dB of the middle
{
    sox -q "$@" -n $middle stats 2>&1 | awk '/RMS lev dB/ { print $4 }'
}

for kind in ${KINDS:-sine piano speech chords}; do
    "$here/pitch-time-material.sh" $kind "$seconds" "$work/$kind"
    before=$(level "$work/$kind.wav")
    for shift in ${SHIFTS:--12 -7 7 12}; do
        $tool pitch $shift "$work/$kind.raw" "$work/ours.raw" > /dev/null
        rubberband -q -p $shift "$work/$kind.wav" "$work/rb.wav" 2> /dev/null
        rubberband -q -3 -p $shift "$work/$kind.wav" "$work/rb3.wav" 2> /dev/null
        ours=$(level -t f32 -r 44100 -c 2 "$work/ours.raw")
        rb=$(level "$work/rb.wav")
        rb3=$(level "$work/rb3.wav")
        awk -v k=$kind -v s=$shift -v i="$before" -v a="$ours" -v b="$rb" -v c="$rb3" 'BEGIN {
            printf "%-7s %+3d semitones  input %7.2f dB  ours %+6.2f  rubberband %+6.2f  rubberband -3 %+6.2f\n",
                k, s, i, a - i, b - i, c - i }'
    done
done
