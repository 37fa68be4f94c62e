#!/bin/bash
# The clip editor's overview of a one-hour clip drawn from the envelope files, against ffmpeg's
# showwavespic drawing the same audio (mono s16le, 48 kHz) into the same 1000 x 200 picture.
# Prints each side's milliseconds per run and the ratio of the medians (ffmpeg / ours).
#   bench/gui/clip-overview-vs-ffmpeg.sh [BUILD-DIR] [MINUTES] [REPEATS]
set -euo pipefail
build=${1:-build}
minutes=${2:-60}
repeats=${3:-3}
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ours=()
theirs=()
for ((i = 0; i < repeats; i++)); do
    raw=""
    [ "$i" -eq 0 ] && raw="$work/audio.raw"
    line=$("$here/scripts/run-under-xvfb" "$build/bench/zelvane_clip_view" overview "$minutes" $raw | grep overview)
    ours+=("$(sed -E 's/.*: ([0-9.]+) ms.*/\1/' <<<"$line")")
    start=$(date +%s%N)
    ffmpeg -v error -y -f s16le -ar 48000 -ac 1 -i "$work/audio.raw" \
        -filter_complex "showwavespic=s=1000x200:split_channels=0" -frames:v 1 "$work/ffmpeg.png"
    theirs+=("$(( ($(date +%s%N) - start) / 1000000 ))")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "ours (ms):   ${ours[*]}"
echo "ffmpeg (ms): ${theirs[*]}"
m1=$(median "${ours[@]}")
m2=$(median "${theirs[@]}")
awk -v a="$m1" -v b="$m2" 'BEGIN {printf "median ours %.2f ms, ffmpeg %.0f ms, ratio ffmpeg/ours %.0f\n", a, b, b / a}'
