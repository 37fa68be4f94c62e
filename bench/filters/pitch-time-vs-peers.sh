#!/bin/bash
# Speed of the pitch shifter (+7 and -7 semitones) and the time stretcher (duration x0.5 and x2)
# beside rubberband and sox (pitch, tempo) on 5 minutes of stereo 44.1 kHz music-like material
# (plucked chords over brown noise, made by sox, unless MATERIAL says otherwise). Every run is a
# whole process pinned to one core, ours and the peer's in turn; the script prints the median
# x real time of each side (wall clock, or with MEASURE=cpu the process's user + system time,
# which other load on the machine disturbs less).
#   bench/filters/pitch-time-vs-peers.sh BUILD-DIR [PAIRS] [CORE]
# SECONDS_OF_MATERIAL shortens the material for a quick try (300 unless set); MATERIAL=piano or
# speech takes other material (bench/filters/pitch-time-material.sh); CASES="stretch" keeps only
# the lines whose name holds that word.
set -euo pipefail
build=${1:-build}
pairs=${2:-5}
core=${3:-3}
tool=$build/bench/zelvane_pitch_time
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=${SECONDS_OF_MATERIAL:-300}

"$(dirname "$0")/pitch-time-material.sh" "${MATERIAL:-chords}" "$seconds" "$work/in"

elapsed() # COMMAND... -> wall seconds, or CPU seconds with MEASURE=cpu
{
    if [ "${MEASURE:-wall}" = cpu ]; then
        /usr/bin/time -f "%U %S" taskset -c "$core" "$@" > /dev/null 2> "$work/time" || true
        tail -n 1 "$work/time" | awk '{ print $1 + $2 }'
    else
        /usr/bin/time -f %e taskset -c "$core" "$@" > /dev/null 2> "$work/time" || true
        tail -n 1 "$work/time"
    fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

compare() # NAME, OUR ARGS, PEER COMMAND
{
    local name=$1 ours=$2 peer=$3 a b
    case $name in *"${CASES:-}"*) ;; *) return 0 ;; esac
    : > "$work/ours" ; : > "$work/peer"
    for _ in $(seq "$pairs"); do
        a=$(elapsed $tool $ours "$work/in.raw" "$work/out.raw")
        b=$(elapsed $peer)
        awk -v s="$seconds" -v t="$a" 'BEGIN { print s / t }' >> "$work/ours"
        awk -v s="$seconds" -v t="$b" 'BEGIN { print s / t }' >> "$work/peer"
    done
    printf '%-28s ours %8.1f x real time   peer %8.1f x real time\n' "$name" \
        "$(median < "$work/ours")" "$(median < "$work/peer")"
}

compare "pitch +7 vs rubberband" "pitch 7" "rubberband -q -p 7 $work/in.wav $work/peer.wav"
compare "pitch -7 vs rubberband" "pitch -7" "rubberband -q -p -7 $work/in.wav $work/peer.wav"
compare "pitch +7 vs sox pitch" "pitch 7" "sox -q $work/in.wav $work/peer.wav pitch 700"
compare "pitch -7 vs sox pitch" "pitch -7" "sox -q $work/in.wav $work/peer.wav pitch -700"
compare "stretch x2 vs rubberband" "stretch 2" "rubberband -q -t 2 $work/in.wav $work/peer.wav"
compare "stretch x0.5 vs rubberband" "stretch 0.5" "rubberband -q -t 0.5 $work/in.wav $work/peer.wav"
compare "stretch x2 vs sox tempo" "stretch 2" "sox -q $work/in.wav $work/peer.wav tempo 0.5"
compare "stretch x0.5 vs sox tempo" "stretch 0.5" "sox -q $work/in.wav $work/peer.wav tempo 2"
