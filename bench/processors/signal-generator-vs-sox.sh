#!/bin/bash
# x real time of the signal generator processor against sox's synth for ten minutes of 48 kHz
# stereo floats of each signal type, both discarding their output, as medians of interleaved
# runs.
#   bench/processors/signal-generator-vs-sox.sh BUILD-FOLDER [RUNS]
set -euo pipefail
build=$1
runs=${2:-5}
seconds=600
elapsed() { local start end; start=$(date +%s.%N); "$@" > /dev/null 2>&1; end=$(date +%s.%N); echo "$end - $start" | bc; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
cases=("sine|sine 1000" "exp|sine 20/20000" "linear|sine 20:20000" "white|whitenoise" "pink|pinknoise" "brown|brownnoise")
declare -A times
for ((r = 0; r < runs; ++r)); do
    for c in "${cases[@]}"; do
        ours=${c%%|*}
        theirs=${c#*|}
        times["$ours|ours"]+="$(elapsed taskset -c 2 "$build/bench/zelvane_signal_generator" "$ours" $seconds) "
        times["$ours|sox"]+="$(elapsed taskset -c 2 sox -R -n -r 48000 -c 2 -b 32 -e floating-point -t raw /dev/null synth $seconds $theirs) "
    done
done
printf "%-8s %12s %12s %8s\n" type "ours x RT" "sox x RT" ratio
for c in "${cases[@]}"; do
    ours=${c%%|*}
    o=$(median <<< "${times["$ours|ours"]}")
    s=$(median <<< "${times["$ours|sox"]}")
    printf "%-8s %12.1f %12.1f %8.2f\n" "$ours" "$(echo "$seconds / $o" | bc -l)" "$(echo "$seconds / $s" | bc -l)" "$(echo "$s / $o" | bc -l)"
done
