#!/bin/bash
# Quality of the de-noiser beside sox (noiseprof + noisered) and ffmpeg (afftdn), each learning
# from the same 2 s noise-only lead-in (afftdn's noise-sampling command has no effect in the
# Debian 12 build, so afftdn gets the lead-in's RMS level as its noise floor "nf", once with its
# default reduction "nr" of 12 dB and once with 30 dB); speech (espeak-ng), a multitone, held chords
# over a bass line ("music"), decaying piano notes after a silent second ("piano"), a bass under
# 60 Hz with held chords and drums ("bass") and sawtooth chords with vibrato over a plucked bass,
# breath, drums and a room ("dense"), with white and pink noise at 0, 10 and 20 dB SNR, and the
# clean material alone; "start" is the clean material with no lead-in through the processor
# at its defaults (adaptive), as music that starts at once meets it. Prints per case the SNR
# improvement and the SI-SDR (dB) over the part after the lead-in, and the lag found for each.
#   bench/restoration/denoise-vs-peers.sh BUILD-DIR
# With OURS_ADAPTIVE=1 ours follows the noise ("Adaptive") instead of learning it from the lead-in;
# KINDS="music piano" limits the material; NOISES="white" and SNRS="0 10" the noise.
# ZELVANE_BENCH_SEED=N (default 0, today's material) moves every seed the material is made from.
# "proc" is ours through the de-noise processor class as the program's factory makes it, its
# learned profile saved to a profile file and loaded back; each row ends with its SNR improvement
# as a ratio of sox's and of afftdn's (nr 30), and of ours through the DSP class alone.
set -euo pipefail
build=${1:-build}
tool=$build/bench/zelvane_denoise
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The processor keeps its presets under XDG folders: the scratch folder's, not the user's.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
lead=2

raw_to_wav() { sox -q -t f32 -r 48000 -c 1 "$1" "$2"; }

peers() # noisy.f32 -> ours.f32 proc.f32 sox.f32 afftdn12.f32 afftdn30.f32
{
    local learn
    learn=$([[ ${OURS_ADAPTIVE:-0} == 1 ]] && echo 0 || echo "$lead")
    "$tool" run "$1" "$work/ours.f32" 48000 1 "$learn" > /dev/null
    "$tool" run "$1" "$work/proc.f32" 48000 1 "$learn" processor > /dev/null
    raw_to_wav "$1" "$work/noisy.wav"
    sox "$work/noisy.wav" -n trim 0 "$lead" noiseprof "$work/profile" 2> /dev/null
    sox -q "$work/noisy.wav" -t f32 "$work/sox.f32" noisered "$work/profile"
    local floor
    floor=$(sox "$work/noisy.wav" -n trim 0 "$lead" stats 2>&1 | awk '/RMS lev dB/ {print $4}')
    floor=$(awk -v f="$floor" 'BEGIN { f = f + 0; if (f < -80) f = -80; if (f > -20) f = -20; print f }')
    for nr in 12 30; do
        ffmpeg -hide_banner -loglevel error -y -i "$work/noisy.wav" -af "afftdn=nf=$floor:nr=$nr" -f f32le \
            "$work/afftdn$nr.f32"
    done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }

printf "%-10s %-6s %4s | %-22s | %-22s | %-22s | %-22s | %-22s | %s\n" material noise snr "ours dSNR SI-SDR lag" \
    "proc dSNR SI-SDR lag" "sox dSNR SI-SDR lag" "afftdn12 dSNR SI-SDR lag" "afftdn30 dSNR SI-SDR lag" \
    "proc/sox proc/afftdn30 proc/ours"
for kind in ${KINDS:-speech multitone music piano bass dense}; do
    for noise in ${NOISES:-white pink}; do
        for snr in ${SNRS:-0 10 20}; do
            "$tool" make "$kind" "$noise" "$snr" "$lead" "$work/clean.f32" "$work/noisy.f32" || continue
            peers "$work/noisy.f32"
            row=$(printf "%-10s %-6s %4s" "$kind" "$noise" "$snr")
            input=""
            declare -A gain=()
            for p in ours proc sox afftdn12 afftdn30; do
                read -r dsnr sisdr base lag < <("$tool" score "$work/clean.f32" "$work/$p.f32" "$work/noisy.f32" "$lead")
                row="$row | $(printf "%6s %6s %5s" "$dsnr" "$sisdr" "$lag")   "
                gain[$p]=$dsnr
                input=$base
            done
            row="$row | $(ratio "${gain[proc]}" "${gain[sox]}") $(ratio "${gain[proc]}" "${gain[afftdn30]}")"
            echo "$row $(ratio "${gain[proc]}" "${gain[ours]}")  (input SI-SDR $input)"
        done
    done
    # Clean material: how much each changes a signal without noise (SI-SDR of the output).
    "$tool" make "$kind" white 200 "$lead" "$work/clean.f32" "$work/noisy.f32"
    peers "$work/noisy.f32"
    row=$(printf "%-10s %-6s %4s" "$kind" clean "-")
    for p in ours proc sox afftdn12 afftdn30; do
        read -r dsnr sisdr base lag < <("$tool" score "$work/clean.f32" "$work/$p.f32" "$work/noisy.f32" "$lead")
        row="$row | $(printf "%6s %6s %5s" "-" "$sisdr" "$lag")   "
    done
    echo "$row"
    # The same material starting at once, with no quiet lead-in for the adaptive floor to settle
    # on first: the processor at its defaults ("Adaptive"), scored from the same second on.
    "$tool" make "$kind" white 200 0 "$work/clean.f32" "$work/noisy.f32"
    "$tool" run "$work/noisy.f32" "$work/proc.f32" 48000 1 0 processor > /dev/null
    read -r dsnr sisdr base lag < <("$tool" score "$work/clean.f32" "$work/proc.f32" "$work/noisy.f32" "$lead")
    printf "%-10s %-6s %4s | %-22s | %6s %6s %5s
" "$kind" start - "" - "$sisdr" "$lag"
done
