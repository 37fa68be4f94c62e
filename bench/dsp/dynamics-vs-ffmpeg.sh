#!/bin/bash
# x real time of the Dynamics (oversampling 1/2/4), Limiter (1/2/4) and Multiband Dynamics (linear
# and mixed phase) cores against ffmpeg's acompressor, alimiter and mcompand on the same ten
# minutes of 48 kHz stereo, one core each, as medians of interleaved runs. CASES, a grep pattern,
# picks some of them (for example "limiter").
#   bench/dsp/dynamics-vs-ffmpeg.sh BUILD-FOLDER [RUNS] [CASES]
set -euo pipefail
build=$1
runs=${2:-5}
only=${3:-.}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
raw=$folder/music.raw
# Music-like: pink noise with a slow swell and a beat, plus a few tones.
sox -n -r 48000 -c 2 -b 32 -e floating-point -t raw "$raw" \
    synth 600 pinknoise synth 600 sine mix 220 synth 600 sine mix 3300 tremolo 2 80 tremolo 0.1 60 vol 0.7
seconds=600
ffmpegRaw="-f f32le -ar 48000 -ac 2"

elapsed() { local start end; start=$(date +%s.%N); "$@" > /dev/null 2>&1; end=$(date +%s.%N); echo "$end - $start" | bc; }

declare -A times
# Four bands split at the same frequencies as the multiband core's defaults.
band="0.001\\,0.1 6 -80/-80\\,-12/-12\\,0/-6"
mcompand="mcompand=args=$band 200 # $band 632.5 # $band 2000 # $band 22000"
mcompand=${mcompand//#/|}
cases=("dynamics 1|acompressor=threshold=0.1:ratio=4" "dynamics 2|acompressor=threshold=0.1:ratio=4"
       "dynamics 4|acompressor=threshold=0.1:ratio=4" "limiter 1|alimiter=limit=0.891251:level_in=2"
       "limiter 2|alimiter=limit=0.891251:level_in=2" "limiter 4|alimiter=limit=0.891251:level_in=2" "multiband linear|$mcompand" "multiband mixed|$mcompand")
for ((r = 0; r < runs; ++r)); do
    for c in "${cases[@]}"; do
        ours=${c%%|*}
        theirs=${c#*|}
        grep -q -- "$only" <<< "$ours" || continue
        times["$ours|ours"]+="$(elapsed taskset -c 2 "$build/bench/zelvane_dynamics" $ours "$raw") "
        times["$ours|ffmpeg"]+="$(elapsed taskset -c 2 ffmpeg -nostdin -threads 1 -filter_threads 1 $ffmpegRaw -i "$raw" -af "$theirs" -f null -) "
    done
done
for c in "${cases[@]}"; do
    ours=${c%%|*}
    grep -q -- "$only" <<< "$ours" || continue
    for who in ours ffmpeg; do
        echo -n "$ours $who: x real time median/min/max: "
        echo "${times["$ours|$who"]}" | tr ' ' '\n' | grep . | sort -g |
            awk -v s=$seconds '{v[NR]=s/$1} END {printf "%.1f  %.1f-%.1f\n", v[int((NR+1)/2)], v[NR], v[1]}'
    done
done
