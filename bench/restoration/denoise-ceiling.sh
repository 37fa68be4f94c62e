#!/bin/bash
# How far a per-bin gain can go at all, beside ours and ffmpeg's afftdn (nr 30, its noise floor
# from the 2 s noise-only lead-in, as in denoise-vs-peers.sh): the SI-SDR (dB, after the lead-in)
# of the noisy material through gains that know the clean signal ("zelvane_denoise ideal"),
#   wiener   |S|^2 / (|S|^2 + |N|^2) with the de-noiser's windows (2048 samples, hop 512);
#   phase    the part of X along S, which also knows the clean phase, with the same windows;
#   w4096    the Wiener gain with the analysis window stretched to 4096 samples, the same latency;
#   hann4096 the Wiener gain with centred 4096-sample windows, hop 1024 (a longer latency);
# and beyond any gain, with the de-noiser's windows:
#   cleanmag the clean magnitudes with the noisy phases;
#   wclean   the Wiener gain's magnitudes with the clean phases.
# Ours is the DSP class learning from the lead-in ("Static").
#   bench/restoration/denoise-ceiling.sh BUILD-DIR
# KINDS, NOISES, SNRS and ZELVANE_BENCH_SEED as in denoise-vs-peers.sh (default dense, white and
# pink, 10 and 20 dB).
set -euo pipefail
build=${1:-build}
tool=$build/bench/zelvane_denoise
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lead=2

sisdr() { "$tool" score "$work/clean.f32" "$1" "$work/noisy.f32" "$lead" | awk '{print $2}'; }

printf "%-10s %-6s %4s | %7s %7s | %7s %7s %7s %8s | %8s %7s | %s\n" material noise snr afftdn30 ours wiener phase \
    w4096 hann4096 cleanmag wclean "ours-afftdn wiener-afftdn phase-afftdn"
for kind in ${KINDS:-dense}; do
    for noise in ${NOISES:-white pink}; do
        for snr in ${SNRS:-10 20}; do
            "$tool" make "$kind" "$noise" "$snr" "$lead" "$work/clean.f32" "$work/noisy.f32" || continue
            sox -q -t f32 -r 48000 -c 1 "$work/noisy.f32" "$work/noisy.wav"
            floor=$(sox "$work/noisy.wav" -n trim 0 "$lead" stats 2>&1 | awk '/RMS lev dB/ {print $4}')
            floor=$(awk -v f="$floor" 'BEGIN { f = f + 0; if (f < -80) f = -80; if (f > -20) f = -20; print f }')
            ffmpeg -hide_banner -loglevel error -y -i "$work/noisy.wav" -af "afftdn=nf=$floor:nr=30" -f f32le \
                "$work/afftdn.f32"
            "$tool" run "$work/noisy.f32" "$work/ours.f32" 48000 1 "$lead" > /dev/null
            "$tool" ideal "$work/clean.f32" "$work/noisy.f32" "$work/wiener.f32" 2048 512 skewed wiener
            "$tool" ideal "$work/clean.f32" "$work/noisy.f32" "$work/phase.f32" 2048 512 skewed phase
            "$tool" ideal "$work/clean.f32" "$work/noisy.f32" "$work/w4096.f32" 4096 512 skewed wiener
            "$tool" ideal "$work/clean.f32" "$work/noisy.f32" "$work/hann4096.f32" 4096 1024 hann wiener
            "$tool" ideal "$work/clean.f32" "$work/noisy.f32" "$work/cleanmag.f32" 2048 512 skewed magnitude
            "$tool" ideal "$work/clean.f32" "$work/noisy.f32" "$work/wclean.f32" 2048 512 skewed wienerclean
            a=$(sisdr "$work/afftdn.f32")
            o=$(sisdr "$work/ours.f32")
            w=$(sisdr "$work/wiener.f32")
            p=$(sisdr "$work/phase.f32")
            printf "%-10s %-6s %4s | %7s %7s | %7s %7s %7s %8s | %8s %7s | %+.2f %+.2f %+.2f\n" "$kind" "$noise" "$snr" \
                "$a" "$o" "$w" "$p" "$(sisdr "$work/w4096.f32")" "$(sisdr "$work/hann4096.f32")" \
                "$(sisdr "$work/cleanmag.f32")" "$(sisdr "$work/wclean.f32")" \
                "$(awk -v x="$o" -v y="$a" 'BEGIN { print x - y }')" "$(awk -v x="$w" -v y="$a" 'BEGIN { print x - y }')" \
                "$(awk -v x="$p" -v y="$a" 'BEGIN { print x - y }')"
        done
    done
done
