#!/bin/bash
# Our cost over ffmpeg's for streamed FIR filtering with a 65,520-tap stereo response (afir), the
# chorus (four voices) and the phaser (aphaser) on the same five minutes of 48 kHz stereo, as the
# median of per-pair ratios of CPU time (user + system), each pair run in turn on one core. The
# first run of each of ours plans what the caches folder's wisdom lacks and is not counted.
#   bench/dsp/effects-vs-ffmpeg.sh BUILD-FOLDER [PAIRS] [CORE] [FIR-BLOCK]
set -euo pipefail
build=$1
pairs=${2:-7}
core=${3:-2}
block=${4:-512}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
raw=$folder/music.raw
ir=$folder/response.raw
# Music-like: pink noise under a 45 Hz bass and two tones, a swell and a beat, a quiet start.
sox -n -r 48000 -c 2 -b 32 -e floating-point -t raw "$raw" \
    synth 300 pinknoise synth 300 sine mix 45 synth 300 sine mix 220 synth 300 sine mix 3300 \
    tremolo 2 80 tremolo 0.1 60 fade 3 300 vol 0.7
# A decaying noise response, as a room's.
sox -n -r 48000 -c 2 -b 32 -e floating-point -t raw "$ir" synth 65520s whitenoise fade 0 65520s 65520s vol 0.05

ffmpegRaw="-nostdin -threads 1 -filter_threads 1 -f f32le -ar 48000 -ac 2"
cpu() { local TIMEFORMAT='%3U %3S' t; t=$({ time taskset -c "$core" "$@" > /dev/null 2>&1; } 2>&1); echo "${t% *} + ${t#* }" | bc; }

names=(fir chorus phaser)
ours=("$build/bench/zelvane_dsp_speed fir $raw $ir /dev/null $block"
      "$build/bench/zelvane_delay_effects chorus $raw"
      "$build/bench/zelvane_delay_effects phaser $raw")
theirs=("ffmpeg $ffmpegRaw -i $raw $ffmpegRaw -i $ir -lavfi afir -f null -"
        "ffmpeg $ffmpegRaw -i $raw -af chorus=0.6:0.9:50|60|40|55:0.4|0.32|0.3|0.35:0.25|0.4|0.3|0.35:2|2.3|1.3|1.7 -f null -"
        "ffmpeg $ffmpegRaw -i $raw -af aphaser -f null -")
for ((k = 0; k < ${#names[@]}; ++k)); do
    # shellcheck disable=SC2086
    ${ours[k]} > /dev/null 2>&1
    ratios=""
    for ((r = 0; r < pairs; ++r)); do
        # shellcheck disable=SC2086
        a=$(cpu ${ours[k]})
        # shellcheck disable=SC2086
        b=$(cpu ${theirs[k]})
        ratios+="$(echo "scale=4; $a / $b" | bc) "
    done
    echo -n "${names[k]}: ours / ffmpeg CPU time, median (min-max) of $pairs pairs: "
    echo "$ratios" | tr ' ' '\n' | grep . | sort -g |
        awk '{v[NR]=$1} END {printf "%.2f (%.2f-%.2f)\n", v[int((NR+1)/2)], v[1], v[NR]}'
done
