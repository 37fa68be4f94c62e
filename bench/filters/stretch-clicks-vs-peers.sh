#!/bin/bash
# Where the time stretcher puts clicks, beside rubberband and sox tempo: 12 s of stereo 44.1 kHz
# clicks over faint noise (quiet), over a loud 300 Hz tone (tone) and in pairs 50 ms apart
# (pairs), stretched x0.5, x0.8, x1.25 and x2. Per case and program: the median and range of each
# click's offset from factor x its input time, how many land within 3 ms at 70 % of their level,
# and the largest stray peak near them (a doubled or misplaced click) as a fraction of a click.
# rubberband's and sox's offsets include their own constant delays; the range shows the spread.
#   bench/filters/stretch-clicks-vs-peers.sh BUILD-DIR
set -euo pipefail
build=${1:-build}
clicks=$build/bench/zelvane_stretch_clicks
ours=$build/bench/zelvane_pitch_time
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
raw="-t f32 -r 44100 -c 2"

for kind in quiet tone pairs; do
    $clicks make $kind "$work/in.raw"
    sox -q -V1 $raw "$work/in.raw" "$work/in.wav"
    for factor in 0.5 0.8 1.25 2; do
        $ours stretch $factor "$work/in.raw" "$work/ours.raw" > /dev/null
        rubberband -q -t $factor "$work/in.wav" "$work/rb.wav" 2> /dev/null
        sox -q -V1 "$work/rb.wav" $raw "$work/rb.raw"
        sox -q -V1 "$work/in.wav" $raw "$work/sox.raw" tempo "$(awk -v f=$factor 'BEGIN { print 1 / f }')"
        for side in ours rb sox; do
            printf '%-6s x%-5s %-10s ' $kind $factor $side
            $clicks measure $kind $factor "$work/$side.raw"
        done
    done
done
