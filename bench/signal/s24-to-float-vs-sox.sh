#!/usr/bin/env bash
# Raw stereo 24-bit PCM to 32-bit float: our converters against sox on the same file.
#   bench/signal/s24-to-float-vs-sox.sh <build dir> [megabytes, default 1024]
# Both read the file from the page cache and write to /dev/null; the figures are MB of s24 per second.
set -euo pipefail

build=${1:?usage: $0 <build dir> [megabytes]}
megabytes=${2:-1024}
file=$(mktemp --suffix=.s24)
trap 'rm -f "$file"' EXIT

# Noise from sox, a whole number of stereo frames (6 bytes).
frames=$((megabytes * 1024 * 1024 / 6))
seconds=$(awk -v f="$frames" 'BEGIN { printf "%.6f", f / 48000 }')
sox -D -V1 -R -n -t raw -r 48000 -c 2 -e signed-integer -b 24 -L "$file" synth "$seconds" whitenoise vol 0.9
bytes=$(stat -c %s "$file")
cat "$file" >/dev/null

start=$(date +%s.%N)
sox -D -V1 -t raw -r 48000 -c 2 -e signed-integer -b 24 -L "$file" \
    -t raw -e floating-point -b 32 -L /dev/null
end=$(date +%s.%N)
sox_rate=$(awk -v b="$bytes" -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", b / (e - s) / 1e6 }')

ours=$(ZELVANE_BENCH_S24_FILE="$file" "$build/bench/zelvane_bench" --benchmark_filter=BM_s24ToFloat_file \
    --benchmark_format=csv 2>/dev/null | awk -F, '/BM_s24ToFloat_file/ { printf "%.0f", $6 / 1e6 }')

echo "file: $((bytes / 1024 / 1024)) MB of stereo s24"
echo "sox:  $sox_rate MB/s"
echo "ours: $ours MB/s"
