#!/bin/bash
# Quality and speed of the click, clipping and hum repair beside ffmpeg (adeclick, adeclip) and a
# sox cascade of 20 notches (bandreject, Q 30) at the hum's harmonics. 20 s of seeded 48 kHz mono
# material per case (see bench/commands/RepairCommand.cpp for how each figure is scored):
#   clicks   100 clicks of 0.1-2 ms on music (-loud: four times as strong);
#   pops:    100 one-signed pulses of 0.1-2 ms, half of them smooth (half a sine), half flat;
#   crackle: Poisson crackle (200/s, 1-3 samples); -soft (crackle-soft, clicks-soft-piano, ...): a
#            quarter as strong, the faint ticks of a worn record down in the music;
#   clean    the music alone; clipped: music peaking at 0 dBFS clipped at -6 dBFS;
#   hum      50.3 Hz hum with 20 harmonics on pink noise; humless: the pink noise alone;
#   -music, -piano, -band, -speech  the same on held chords over a bass line, on decaying piano notes
#            after a silent second, on dense chords with vibrato over bass, drums and noise, or on
#            sentences of espeak-ng speech; hum-drift, hum-music, hum-piano: hum drifting 0.2 Hz either side.
# Clicks, pops and crackle also give the median change of the error per click (dB) for clicks
# up to 0.5 ms, to 1 ms and to 2 ms. Every score line ends with the SI-SDR of the input and of
# the output (dB), then the lag. clipped-piano-quiet: the clipped piano with its first 2 s
# 30 dB down (a soft opening). The clipped cases score first the SDR over the clipped samples of
# the input and of the output (dB); clipped-band is the dense music clipped, drums and noise that
# no model predicts well.
# Ours at the defaults, then with a second setting: "Click Expand" 0.1 ms for the clicks; the
# thresholds detected and "Quality Factor" 0 for the clipping (the defaults with the thresholds
# detected first); "Adaptivity" 0 (no tracking) and "Sensitivity" 100 % for the hum.
# "ours, class" is the default setting run through the program's processor class (de-click,
# de-clip, de-hum) in the many-input form that chains call, beside the algorithm run directly.
# Then the speed of each as x real time on two minutes of the material: whole processes pinned to
# one core, interleaved, and the median of the peer's time over ours per pair.
#   bench/restoration/repair-vs-peers.sh BUILD-DIR [PAIRS] [CORE]
# reference-hum: the hum material with, in ours' column, what a re-synthesis that knew the hum
# exactly would leave when each harmonic is measured through the removal's low-pass (0.25 Hz):
# the noise at the harmonics that such a measurement takes off with the hum sets that figure.
# KINDS="clicks hum" limits the cases; ZELVANE_BENCH_SEED=N (default 0, today's material) moves
# every seed the material is made from, to check the figures on material not tuned on.
set -euo pipefail
build=${1:-build}
pairs=${2:-5}
core=${3:-3}
tool=$build/bench/zelvane_repair
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Transform plans are measured once and kept in a wisdom file; in a cache folder of this run's
# own, made by an untimed run before each clock, no timed run measures plans, whatever other
# programs do to the user's wisdom meanwhile.
export XDG_CACHE_HOME=$work/cache

notches=""
for h in $(seq 1 20); do
    notches="$notches bandreject $(awk -v h="$h" 'BEGIN { print h * 50.3 }') 30q"
done

repair() # KIND -> the repair command's processor name ("reference" for the exact-hum re-synthesis)
{
    case ${1%%-*} in
    clicks | pops | crackle | clean) echo declick ;;
    clipped) echo declip ;;
    hum | humless) echo dehum ;;
    reference) echo reference ;;
    esac
}

material() # KIND -> the material's kind for the make and score commands
{
    case $1 in
    reference-hum) echo hum ;;
    *) echo "$1" ;;
    esac
}

ours() # KIND -> ours.f32, oursc.f32 through the processor class (and ours2.f32 for a second setting)
{
    local p
    p=$(repair "$1")
    case $p in
    declick) "$tool" run declick "$work/d.f32" "$work/ours.f32" 1 > /dev/null
             "$tool" run declick-class "$work/d.f32" "$work/oursc.f32" 1 > /dev/null
             "$tool" run declick "$work/d.f32" "$work/ours2.f32" 1 4=0.1 > /dev/null ;;
    declip) "$tool" run declip "$work/d.f32" "$work/ours.f32" 1 3=1 > /dev/null
            "$tool" run declip-class "$work/d.f32" "$work/oursc.f32" 1 3=1 > /dev/null
            "$tool" run declip "$work/d.f32" "$work/ours2.f32" 1 3=1 6=0 > /dev/null ;;
    dehum) "$tool" run dehum "$work/d.f32" "$work/ours.f32" 1 > /dev/null
           "$tool" run dehum-class "$work/d.f32" "$work/oursc.f32" 1 > /dev/null
           "$tool" run dehum "$work/d.f32" "$work/ours2.f32" 1 3=0 2=100 > /dev/null ;;
    reference) "$tool" reference-hum "$work/c.f32" "$work/d.f32" "$work/ours.f32" 0.25 ;;
    esac
}

peer() # KIND -> peer.f32
{
    sox -q -t f32 -r 48000 -c 1 "$work/d.f32" "$work/d.wav"
    case ${1%%-*} in
    clicks | pops | crackle | clean) ffmpeg -hide_banner -loglevel error -y -i "$work/d.wav" -af adeclick -f f32le "$work/peer.f32" ;;
    clipped) ffmpeg -hide_banner -loglevel error -y -i "$work/d.wav" -af adeclip -f f32le "$work/peer.f32" ;;
    hum | humless | reference) sox -q "$work/d.wav" -t f32 "$work/peer.f32" $notches ;;
    esac
}

echo "case     | ours | ours, class | ours, second setting | peer"
for kind in ${KINDS:-clicks clicks-music clicks-piano clicks-band clicks-speech clicks-loud clicks-loud-music clicks-loud-band \
        clicks-soft-piano clicks-soft-speech pops pops-music crackle crackle-band crackle-speech crackle-soft crackle-soft-music \
        crackle-soft-speech clean clean-music clean-piano clean-band clean-speech clipped clipped-piano clipped-piano-quiet clipped-band hum hum-drift hum-music hum-piano humless}; do
    "$tool" make "$(material "$kind")" "$work/c.f32" "$work/d.f32" "$work/marks.txt"
    ours "$kind"
    peer "$kind"
    row="$kind |"
    for out in ours oursc ours2 peer; do
        if [[ -f "$work/$out.f32" ]]; then
            row="$row $("$tool" score "$(material "$kind")" "$work/c.f32" "$work/$out.f32" "$work/d.f32" "$work/marks.txt") |"
        else
            row="$row - |"
        fi
    done
    echo "$row"
    rm -f "$work/ours2.f32" "$work/oursc.f32"
done

# The hum figure cannot exceed the hum's power at its harmonics over what a program removes
# there from the noise alone (noise and hum are alike at those exact frequencies): that bound.
"$tool" make humless "$work/c.f32" "$work/d.f32" "$work/marks.txt"
ours humless
peer humless
"$tool" make hum "$work/c.f32" "$work/d.f32" "$work/marks.txt"
row="hum, bound from the noise alone |"
for out in ours oursc ours2 peer; do
    row="$row $("$tool" score hum "$work/c.f32" "$work/$out.f32" "$work/d.f32" "$work/marks.txt" | cut -d' ' -f1) |"
done
echo "$row"

clock() { date +%s.%N; }
summary() { printf "%s\n" "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "median x%s (x%s - x%s)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
speed() # KIND "OUR COMMAND" "PEER COMMAND": ours, ours through the class (the same command with
        # the class's processor name), peer
{
    "$tool" make "$1" "$work/c.f32" "$work/d.f32" "$work/marks.txt"
    # Timed on two minutes (the material six times over): on 20 s a program's start-up, 0.15 s
    # for ffmpeg's, would count for a sixth of the time.
    local copy
    : > "$work/long.f32"
    for copy in 1 2 3 4 5 6; do cat "$work/d.f32" >> "$work/long.f32"; done
    sox -q -t f32 -r 48000 -c 1 "$work/long.f32" "$work/long.wav"
    local a=() b=() k=() r=() t0 t1 t2 t3 p
    p=$(repair "$1")
    local classCommand=${2/run $p /run $p-class }
    ZELVANE_BENCH_PLAN_FIRST=1 taskset -c "$core" $2 > /dev/null
    ZELVANE_BENCH_PLAN_FIRST=1 taskset -c "$core" $classCommand > /dev/null
    for ((i = 0; i < pairs; ++i)); do
        t0=$(clock)
        taskset -c "$core" $2 > /dev/null
        t1=$(clock)
        taskset -c "$core" $classCommand > /dev/null
        t2=$(clock)
        taskset -c "$core" $3 > /dev/null
        t3=$(clock)
        a+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", 120 / (b - a) }')")
        k+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.1f", 120 / (b - a) }')")
        b+=("$(awk -v a="$t2" -v b="$t3" 'BEGIN { printf "%.1f", 120 / (b - a) }')")
        r+=("$(awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" 'BEGIN { printf "%.2f", (d - c) / (b - a) }')")
    done
    echo "$1 speed: ours $(summary "${a[@]}"), ours through the class $(summary "${k[@]}"), peer $(summary "${b[@]}"), peer's time over ours $(summary "${r[@]}" | tr -d x)"
}
ff="ffmpeg -hide_banner -loglevel error -threads 1 -filter_threads 1 -y -i $work/long.wav"
speed clicks "$tool run declick $work/long.f32 $work/o.f32 1" "$ff -af adeclick -f f32le $work/p.f32"
speed crackle "$tool run declick $work/long.f32 $work/o.f32 1" "$ff -af adeclick -f f32le $work/p.f32"
speed clipped "$tool run declip $work/long.f32 $work/o.f32 1 3=1" "$ff -af adeclip -f f32le $work/p.f32"
speed hum "$tool run dehum $work/long.f32 $work/o.f32 1" "sox -q $work/long.wav -t f32 $work/p.f32 $notches"
