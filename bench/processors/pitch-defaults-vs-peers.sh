#!/bin/bash
# The harmonize and transpose processors at their defaults (timbre kept) and with the timbre free,
# beside rubberband (-p, -F -p, -3 -p), and the CPU of time stretching x2 beside rubberband's
# default engine and -3. Material, stereo 44.1 kHz, all made by sox:
#   sines of 440 and 2000 Hz at -6 dBFS;
#   music: a plucked chord (C3 E3 G3 C4) struck every second, drums (a falling 150-45 Hz thump
#   on every beat, a noise snare on the off beats) and a voice (a 110 Hz sawtooth with vibrato
#   through formants at 700, 1200 and 2600 Hz).
# Prints per case:
#   tone: the dominant frequency of the shifted sine (Hz) and the margin in dB of the tone at the
#   expected frequency over the octave either side of it (but a semitone around it);
#   level: the RMS change in dB of the shifted music but its first and last second;
#   cpu: user + system seconds of whole processes, each side PAIRS times, interleaved and pinned
#   to CORE; the median of each and their ratio.
#   bench/processors/pitch-defaults-vs-peers.sh BUILD-DIR [PAIRS] [CORE]
# SECONDS_OF_MATERIAL sets the music's length (30 unless set); SHIFTS limits the shifts.
set -euo pipefail
export AUDIODRIVER=null
build=${1:-build}
pairs=${2:-5}
core=${3:-3}
tool=$build/bench/zelvane_pitch_processors
seconds=${SECONDS_OF_MATERIAL:-30}
shifts=${SHIFTS:--12 -7 7 12}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make() # NAME, sox arguments after the output
{
    local name=$1
    shift
    sox -q -n -r 44100 -c 2 -e floating-point -b 32 "$work/$name.wav" "$@"
}

make sine440 synth 10 sine 440 gain -n -6
make sine2000 synth 10 sine 2000 gain -n -6
make chord synth 1 pluck C3 pluck E3 pluck G3 pluck C4 remix 1,2,3,4 1,2,3,4 gain -n -8 repeat $((seconds - 1))
make kick synth 0.25 sine 150-45 fade q 0.002 0.25 0.2 pad 0 0.25 gain -n -6 repeat $((2 * seconds - 1))
make snare synth 0.12 whitenoise fade q 0.001 0.12 0.11 lowpass 6000 pad 0.25 0.13 gain -n -14 \
    repeat $((2 * seconds - 1))
make saw synth "$seconds" sawtooth 110 synth "$seconds" sine fmod 5 remix 1 1
for f in 700:120 1200:150 2600:250; do
    sox -q "$work/saw.wav" "$work/formant${f%%:*}.wav" bandpass "${f%%:*}" "${f##*:}h"
done
sox -q -m "$work/formant700.wav" "$work/formant1200.wav" -v 0.5 "$work/formant2600.wav" "$work/voice.wav" gain -n -10
sox -q -m "$work/chord.wav" "$work/kick.wav" "$work/snare.wav" "$work/voice.wav" "$work/music.wav" \
    trim 0 "$seconds" gain -n -3
for m in sine440 sine2000 music; do sox -q "$work/$m.wav" -t f32 "$work/$m.raw"; done

f32() { sox -V1 -q "$1" -t f32 -c 2 -r 44100 "$2"; }

level() # RAW -> RMS level in dB but the first and last second
{
    local length
    length=$(($(stat -c %s "$1") / 8))
    sox -q -t f32 -r 44100 -c 2 "$1" -n trim 44100s $((length - 2 * 44100))s stats 2>&1 \
        | awk '/RMS lev dB/ { print $4 }'
}

# Ours: a processor name and timbre flag; the peers: rubberband's options.
sides="harmonize:1 transpose:1 harmonize:0 transpose:0 rubberband:-F rubberband: rubberband:-3"

run() # SIDE, SEMITONES, MATERIAL -> $work/out.raw
{
    local name=${1%%:*} option=${1#*:}
    if [ "$name" = rubberband ]; then
        rubberband -q $option -p "$2" "$work/$3.wav" "$work/rb.wav" 2> /dev/null
        f32 "$work/rb.wav" "$work/out.raw"
    else
        $tool "$name" "$2" "$option" "$work/$3.raw" "$work/out.raw" > /dev/null
    fi
}

label() { case $1 in *:1) echo "${1%%:*} timbre";; *:0) echo "${1%%:*} free";; *) echo "rubberband ${1#*:}";; esac; }

echo "== tone: dominant Hz / margin dB over its neighbourhood"
for sine in 440 2000; do
    for s in $shifts; do
        expected=$(awk -v f=$sine -v s=$s 'BEGIN { printf "%.1f", f * 2 ^ (s / 12) }')
        line=$(printf '%5d Hz %+3d -> %7.1f:' $sine $s "$expected")
        for side in $sides; do
            run "$side" "$s" sine$sine
            read -r hz margin < <($tool tone "$work/out.raw" "$expected")
            line+=$(printf '  %s %7.1f %5.1f' "$(label "$side")" "$hz" "$margin")
        done
        echo "$line"
    done
done

echo "== music level change, dB"
before=$(level "$work/music.raw")
for s in $shifts; do
    line=$(printf '%+3d:' $s)
    for side in $sides; do
        run "$side" "$s" music
        line+=$(awk -v l="$(label "$side")" -v a="$(level "$work/out.raw")" -v b="$before" \
            'BEGIN { printf "  %s %+5.2f", l, a - b }')
    done
    echo "$line"
done

cpu() # COMMAND... -> user + system seconds
{
    /usr/bin/time -f '%U %S' -o "$work/time" taskset -c "$core" "$@" > /dev/null 2>&1 || true
    awk '{ print $1 + $2 }' "$work/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "== stretch x2 of the music ($seconds s), CPU seconds (median of $pairs, pinned to core $core)"
: > "$work/ours"; : > "$work/rb"; : > "$work/rb3"
for _ in $(seq "$pairs"); do
    cpu $tool stretch 2 "$work/music.raw" "$work/out.raw" >> "$work/ours"
    cpu rubberband -q -t 2 "$work/music.wav" "$work/rb.wav" >> "$work/rb"
    cpu rubberband -q -3 -t 2 "$work/music.wav" "$work/rb3.wav" >> "$work/rb3"
done
ours=$(median < "$work/ours"); rb=$(median < "$work/rb"); rb3=$(median < "$work/rb3")
awk -v o="$ours" -v r="$rb" -v t="$rb3" 'BEGIN {
    printf "ours %.3f  rubberband %.3f  rubberband -3 %.3f  ratio to rubberband %.2f, to -3 %.2f\n",
        o, r, t, o / r, o / t }'
