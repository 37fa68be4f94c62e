#!/bin/bash
# The transpose, harmonize and time stretch processors beside rubberband and sox (pitch, tempo),
# run through the processor classes, on music-like material (plucked chords over brown noise) and
# speech-like material (a 110 Hz sawtooth through two vowel formants), stereo 44.1 kHz,
# all made by sox. Prints per case:
#   speed: the median x real time of each side over PAIRS whole-process runs pinned to one core;
#   pitch: the error in cents of a 440 Hz sine shifted by the case's semitones;
#   duration: frames out / frames expected for the stretches (ours untrimmed: the processor's
#   output with the delay's tail; the program cuts a stretched range to its length x ratio);
#   formants: the spectral centroid of the shifted speech over the input's (1.0 = formants kept).
#   bench/processors/pitch-processors-vs-peers.sh BUILD-DIR [PAIRS] [CORE]
# SECONDS_OF_MATERIAL shortens the material for a quick try (60 unless set).
set -euo pipefail
export AUDIODRIVER=null
build=${1:-build}
pairs=${2:-3}
core=${3:-3}
tool=$build/bench/zelvane_pitch_processors
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=${SECONDS_OF_MATERIAL:-60}

sox -q -n -r 44100 -c 2 -e floating-point -b 32 "$work/music.wav" \
    synth "$seconds" pluck C3 pluck E3 pluck G3 pluck C4 brownnoise \
    tremolo 2 90 remix 1,2,3v0.5,4v0.4,5v0.05 1v0.4,2v0.6,3,4v0.7,5v0.05 gain -n -6
sox -q -n -r 44100 -c 1 -e floating-point -b 32 "$work/pulse.wav" synth "$seconds" sawtooth 110
sox -q "$work/pulse.wav" "$work/f1.wav" bandpass 700 150h
sox -q "$work/pulse.wav" "$work/f2.wav" bandpass 1200 200h
sox -q -m "$work/f1.wav" "$work/f2.wav" -c 2 "$work/speech.wav" remix 1 1 gain -n -6
sox -q -n -r 44100 -c 2 -e floating-point -b 32 "$work/sine.wav" synth 10 sine 440 gain -n -6
for m in music speech sine; do sox -q "$work/$m.wav" -t f32 "$work/$m.raw"; done

elapsed() # COMMAND... -> wall seconds
{
    /usr/bin/time -f %e taskset -c "$core" "$@" > /dev/null 2> "$work/time" || true
    tail -n 1 "$work/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

speed() # NAME, MATERIAL, OUR ARGS, PEER COMMAND (IN and OUT substituted)
{
    local name=$1 material=$2 ours=$3 peer=$4 a b
    : > "$work/ours"; : > "$work/peer"
    for _ in $(seq "$pairs"); do
        a=$(elapsed $tool $ours "$work/$material.raw" "$work/out.raw")
        b=$(elapsed ${peer//IN/$work/$material.wav})
        awk -v s="$seconds" -v t="$a" 'BEGIN { print s / t }' >> "$work/ours"
        awk -v s="$seconds" -v t="$b" 'BEGIN { print s / t }' >> "$work/peer"
    done
    local o p
    o=$(median < "$work/ours"); p=$(median < "$work/peer")
    printf '%-40s ours %7.1f   peer %7.1f x real time   ratio %5.2f\n' "$name ($material)" "$o" "$p" \
        "$(awk -v o="$o" -v p="$p" 'BEGIN { print o / p }')"
}

f32() { sox -q "$1" -t f32 -c 2 -r 44100 "$2"; }

cents() # RAW, EXPECTED HZ
{
    awk -v f="$($tool frequency "$1")" -v e="$2" 'BEGIN { printf "%+.3f", 1200 * log(f / e) / log(2) }'
}

echo "== pitch of a 440 Hz sine, error in cents"
for s in 7 -7 12 -5; do
    e=$(awk -v s="$s" 'BEGIN { print 440 * 2 ^ (s / 12) }')
    $tool transpose "$s" 0 "$work/sine.raw" "$work/t.raw" > /dev/null
    $tool harmonize "$s" 0 "$work/sine.raw" "$work/h.raw" > /dev/null
    rubberband -q -p "$s" "$work/sine.wav" "$work/r.wav"; f32 "$work/r.wav" "$work/r.raw"
    sox -q "$work/sine.wav" "$work/x.wav" pitch "$((s * 100))"; f32 "$work/x.wav" "$work/x.raw"
    printf '%+3d semitones: transpose %s  harmonize %s  rubberband %s  sox pitch %s\n' "$s" \
        "$(cents "$work/t.raw" "$e")" "$(cents "$work/h.raw" "$e")" "$(cents "$work/r.raw" "$e")" \
        "$(cents "$work/x.raw" "$e")"
done

echo "== duration of the stretched music, frames out / expected (ours untrimmed)"
frames=$(( $(stat -c %s "$work/music.raw") / 8 ))
for t in 2 0.5 1.5; do
    ours=$($tool stretch "$t" "$work/music.raw" "$work/s.raw" > /dev/null; echo $(( $(stat -c %s "$work/s.raw") / 8 )))
    rubberband -q -t "$t" "$work/music.wav" "$work/r.wav"
    sox -q "$work/music.wav" "$work/x.wav" tempo "$(awk -v t="$t" 'BEGIN { print 1 / t }')"
    printf 'x%-4s ours %.5f  rubberband %.5f  sox tempo %.5f\n' "$t" \
        "$(awk -v a="$ours" -v n="$frames" -v t="$t" 'BEGIN { print a / (n * t) }')" \
        "$(awk -v a="$(soxi -s "$work/r.wav")" -v n="$frames" -v t="$t" 'BEGIN { print a / (n * t) }')" \
        "$(awk -v a="$(soxi -s "$work/x.wav")" -v n="$frames" -v t="$t" 'BEGIN { print a / (n * t) }')"
done

echo "== formants of the speech shifted +5 semitones, centroid out / in"
c0=$($tool centroid "$work/speech.raw")
$tool transpose 5 1 "$work/speech.raw" "$work/t1.raw" > /dev/null
$tool transpose 5 0 "$work/speech.raw" "$work/t0.raw" > /dev/null
$tool harmonize 5 1 "$work/speech.raw" "$work/h1.raw" > /dev/null
rubberband -q -F -p 5 "$work/speech.wav" "$work/rf.wav"; f32 "$work/rf.wav" "$work/rf.raw"
rubberband -q -p 5 "$work/speech.wav" "$work/r.wav"; f32 "$work/r.wav" "$work/r.raw"
sox -q "$work/speech.wav" "$work/x.wav" pitch 500; f32 "$work/x.wav" "$work/x.raw"
for k in t1:"transpose, timbre kept" h1:"harmonize, timbre kept" rf:"rubberband -F" t0:"transpose, timbre free" \
         r:"rubberband" x:"sox pitch"; do
    printf '%-24s %.3f\n' "${k#*:}" "$(awk -v a="$($tool centroid "$work/${k%%:*}.raw")" -v b="$c0" 'BEGIN { print a / b }')"
done

echo "== speed"
for m in music speech; do
    speed "transpose +7 vs rubberband" $m "transpose 7 0" "rubberband -q -p 7 IN $work/peer.wav"
    speed "transpose +7 vs sox pitch" $m "transpose 7 0" "sox -q IN $work/peer.wav pitch 700"
    speed "transpose +7 timbre vs rubberband -F" $m "transpose 7 1" "rubberband -q -F -p 7 IN $work/peer.wav"
    speed "harmonize +7 vs rubberband" $m "harmonize 7 0" "rubberband -q -p 7 IN $work/peer.wav"
    speed "stretch x2 vs rubberband" $m "stretch 2" "rubberband -q -t 2 IN $work/peer.wav"
    speed "stretch x0.5 vs rubberband" $m "stretch 0.5" "rubberband -q -t 0.5 IN $work/peer.wav"
    speed "stretch x2 vs sox tempo" $m "stretch 2" "sox -q IN $work/peer.wav tempo 0.5"
    speed "stretch x0.5 vs sox tempo" $m "stretch 0.5" "sox -q IN $work/peer.wav tempo 2"
done
