#pragma once

// Seeded tonal material that restoration must leave alone: held chords over a bass line, and
// piano-like notes with long decays after a silent start. Pure functions of their arguments.

#include "tests/support/RestorationMaterial.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace zelvane::test::material
{
namespace detail
{
inline double midiToHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

inline void normalisePeak(Samples& x, double peak)
{
    float largest = 0.0f;
    for (float s : x)
        largest = std::max(largest, std::abs(s));
    if (largest > 0.0f)
        for (auto& s : x)
            s = static_cast<float>(s * peak / largest);
}
} // namespace detail

/** Chords of three notes held for two seconds each (eight harmonics, soft attack and release,
    a slow tremolo), over a bass line of four notes per chord; peak 0.5. */
inline Samples sustainedMusic(uint32_t seed, double rate, size_t length)
{
    std::mt19937 random(seed);
    const int roots[] = {48, 45, 41, 43, 50, 47};
    const int thirds[] = {4, 3, 4, 4, 3, 3};
    std::uniform_int_distribution<int> chordOf(0, 5);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * pi);
    Samples out(length, 0.0f);
    const auto chordLength = static_cast<size_t>(2.0 * rate);
    for (size_t start = 0; start < length; start += chordLength)
    {
        const int chord = chordOf(random);
        const int notes[] = {roots[chord] + 12, roots[chord] + 12 + thirds[chord], roots[chord] + 19};
        const size_t end = std::min(length, start + chordLength);
        for (int note : notes)
        {
            const double f0 = detail::midiToHz(note);
            double phases[8];
            for (double& p : phases)
                p = phaseOf(random);
            for (size_t i = start; i < end; ++i)
            {
                const double t = static_cast<double>(i - start) / rate;
                const double left = static_cast<double>(end - i) / rate;
                const double envelope =
                    std::min({1.0, t / 0.05, left / 0.05}) * (1.0 + 0.05 * std::sin(2.0 * pi * 0.7 * t));
                double sum = 0.0;
                for (int h = 1; h <= 8 && f0 * h < rate / 2.0; ++h)
                    sum += std::sin(2.0 * pi * f0 * h * t + phases[h - 1]) / (h * h);
                out[i] += static_cast<float>(envelope * sum);
            }
        }
        // The bass walks the chord's root, third, fifth and octave.
        const int bass[] = {roots[chord] - 12, roots[chord] - 12 + thirds[chord], roots[chord] - 5, roots[chord]};
        const size_t step = chordLength / 4;
        for (int b = 0; b < 4; ++b)
        {
            const double f0 = detail::midiToHz(bass[b]);
            const size_t from = start + static_cast<size_t>(b) * step;
            const size_t to = std::min(length, from + step);
            for (size_t i = from; i < to; ++i)
            {
                const double t = static_cast<double>(i - from) / rate;
                const double left = static_cast<double>(to - i) / rate;
                const double envelope = std::min({1.0, t / 0.01, left / 0.02}) * std::exp(-0.8 * t);
                double sum = 0.0;
                for (int h = 1; h <= 6; ++h)
                    sum += std::sin(2.0 * pi * f0 * h * t) / h;
                out[i] += static_cast<float>(1.2 * envelope * sum);
            }
        }
    }
    detail::normalisePeak(out, 0.5);
    return out;
}

/** Silence for silentSeconds, then a piano-like note every 0.7 s: ten slightly stretched partials
    that decay over seconds (the higher ones faster) after a short hammer attack; peak 0.5. */
inline Samples decayingPiano(uint32_t seed, double rate, size_t length, double silentSeconds)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noteOf(40, 76);
    Samples out(length, 0.0f);
    const auto first = static_cast<size_t>(silentSeconds * rate);
    const auto gap = static_cast<size_t>(0.7 * rate);
    for (size_t start = first; start < length; start += gap)
    {
        const double f0 = detail::midiToHz(noteOf(random));
        const double velocity = 0.5 + 0.5 * std::uniform_real_distribution<double>(0.0, 1.0)(random);
        for (size_t i = start; i < length; ++i)
        {
            const double t = static_cast<double>(i - start) / rate;
            if (t > 6.0)
                break;
            double sum = 0.0;
            for (int h = 1; h <= 10; ++h)
            {
                const double f = f0 * h * std::sqrt(1.0 + 0.0004 * h * h);
                if (f >= rate / 2.0)
                    break;
                sum += std::exp(-t * (0.6 + 0.35 * h)) / h * std::sin(2.0 * pi * f * t);
            }
            out[i] += static_cast<float>(velocity * std::min(1.0, t / 0.002) * sum);
        }
    }
    detail::normalisePeak(out, 0.5);
    return out;
}
/** A stand-in for recorded music, denser than the others: sawtooth-like chords of 24 harmonics
    with vibrato, a plucked bass, breathy noise under the chords and hi-hat and kick hits on a
    beat of 0.25 s, in a short decaying room tail; peak 0.5. Much of each frame's spectrum lies
    between partials, where clicks must still be told from the music. */
inline Samples denseMusic(uint32_t seed, double rate, size_t length)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noteOf(48, 72);
    std::uniform_real_distribution<double> phaseOf(0.0, 2.0 * pi);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Samples out(length, 0.0f);
    const auto chordLength = static_cast<size_t>(rate);
    for (size_t start = 0; start < length; start += chordLength)
    {
        const size_t end = std::min(length, start + chordLength);
        for (int voice = 0; voice < 3; ++voice)
        {
            const double f0 = detail::midiToHz(noteOf(random));
            const double vibratoRate = 4.5 + voice;
            const double vibratoPhase = phaseOf(random);
            double phase = phaseOf(random);
            for (size_t i = start; i < end; ++i)
            {
                const double t = static_cast<double>(i - start) / rate;
                const double left = static_cast<double>(end - i) / rate;
                const double f = f0 * (1.0 + 0.006 * std::sin(2.0 * pi * vibratoRate * t + vibratoPhase));
                phase += 2.0 * pi * f / rate;
                const double envelope = std::min({1.0, t / 0.03, left / 0.03});
                double sum = 0.0;
                for (int h = 1; h <= 24 && f0 * h < 0.45 * rate; ++h)
                    sum += std::sin(h * phase) / h;
                out[i] += static_cast<float>(0.25 * envelope * sum);
            }
        }
    }
    // Bass, noise and drums on a beat of a quarter second.
    const auto beat = static_cast<size_t>(rate / 4.0);
    double low = 0.0;
    double band = 0.0;
    double hatState = 0.0;
    for (size_t start = 0, count = 0; start < length; start += beat, ++count)
    {
        const double bassHz = detail::midiToHz(noteOf(random) - 24);
        const bool kick = count % 2 == 0;
        for (size_t i = start; i < std::min(length, start + beat); ++i)
        {
            const double t = static_cast<double>(i - start) / rate;
            double s = 0.0;
            for (int h = 1; h <= 8; ++h)
                s += std::sin(2.0 * pi * bassHz * h * t) * std::exp(-t * (2.0 + 3.0 * h)) / h;
            s *= std::min(1.0, t / 0.004);
            if (kick)
                s += 1.2 * std::sin(2.0 * pi * (50.0 * t + 40.0 * (1.0 - std::exp(-t * 30.0)))) * std::exp(-t * 18.0) *
                     std::min(1.0, t / 0.002);
            const double white = gauss(random);
            // A hi-hat: high-passed noise that decays in about 40 ms.
            hatState = 0.6 * hatState + white;
            const double hat = (white - 0.6 * hatState) * std::exp(-t * 60.0) * 0.08;
            // Breath: noise low-passed to a few kilohertz, steady under the chords.
            low += 0.3 * (gauss(random) - low);
            band += 0.05 * (low - band);
            out[i] += static_cast<float>(0.5 * s + hat + 0.05 * (low - band));
        }
    }
    // A room: the signal plus two echoes of it, at 17 and 29 ms, lower each time.
    const auto d1 = static_cast<size_t>(0.017 * rate);
    const auto d2 = static_cast<size_t>(0.029 * rate);
    for (size_t i = length; i-- > 0;)
        out[i] += static_cast<float>((i >= d1 ? 0.3 * out[i - d1] : 0.0) + (i >= d2 ? 0.2 * out[i - d2] : 0.0));
    detail::normalisePeak(out, 0.5);
    return out;
}
/** Music whose bass lies under 60 Hz, the mains' neighbourhood: a bass of six harmonics held for
    1 to 3 s on notes from 41 to 62 Hz (G1 at 49 Hz and G#1 at 52 Hz among them, the notes a hum
    detector can mistake for 50 Hz), held chords of soft organ-like tones and a drum kit (kick,
    snare, hi-hat) on a beat of 0.5 s; peak 0.5. */
inline Samples bassMusic(uint32_t seed, double rate, size_t length)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Samples out(length, 0.0f);
    // E1 .. B1, with G1 and G#1 twice as likely.
    const int bassNotes[] = {28, 29, 30, 31, 31, 32, 32, 33, 34, 35};
    for (size_t start = 0; start < length;)
    {
        const int note = bassNotes[std::uniform_int_distribution<int>(0, 9)(random)];
        const double f0 = detail::midiToHz(note);
        const auto held = static_cast<size_t>((1.0 + 2.0 * uniform(random)) * rate);
        const size_t end = std::min(length, start + held);
        for (size_t i = start; i < end; ++i)
        {
            const double t = static_cast<double>(i - start) / rate;
            const double left = static_cast<double>(end - i) / rate;
            const double envelope = std::min({1.0, t / 0.02, left / 0.05}) * (0.6 + 0.4 * std::exp(-1.5 * t));
            double sum = 0.0;
            for (int h = 1; h <= 6; ++h)
                sum += std::sin(2.0 * pi * f0 * h * t) / h;
            out[i] += static_cast<float>(0.9 * envelope * sum);
        }
        start = end;
    }
    // Chords of three notes held for 4 s, slow attack and release.
    const auto chordLength = static_cast<size_t>(4.0 * rate);
    for (size_t start = 0; start < length; start += chordLength)
    {
        const int root = std::uniform_int_distribution<int>(55, 64)(random);
        const size_t end = std::min(length, start + chordLength);
        for (int note : {root, root + 4, root + 7})
        {
            const double f0 = detail::midiToHz(note);
            const double phase = 2.0 * pi * uniform(random);
            for (size_t i = start; i < end; ++i)
            {
                const double t = static_cast<double>(i - start) / rate;
                const double left = static_cast<double>(end - i) / rate;
                const double envelope = std::min({1.0, t / 0.3, left / 0.3});
                double sum = 0.0;
                for (int h = 1; h <= 5; ++h)
                    sum += std::sin(2.0 * pi * f0 * h * t + h * phase) / (h * h);
                out[i] += static_cast<float>(0.25 * envelope * sum);
            }
        }
    }
    // Drums: a kick falling from 105 to 45 Hz on the beat, a snare between, a hi-hat every half beat.
    const auto beat = static_cast<size_t>(0.5 * rate);
    double hatState = 0.0;
    for (size_t start = 0, count = 0; start < length; start += beat / 2, ++count)
    {
        const bool kick = count % 2 == 0;
        const bool snare = count % 4 == 2;
        for (size_t i = start; i < std::min(length, start + beat / 2); ++i)
        {
            const double t = static_cast<double>(i - start) / rate;
            double s = 0.0;
            if (kick)
                s += 0.8 * std::sin(2.0 * pi * (45.0 * t + 2.4 * (1.0 - std::exp(-t * 25.0)))) * std::exp(-t * 12.0) *
                     std::min(1.0, t / 0.002);
            const double white = gauss(random);
            if (snare)
                s += (0.15 * white + 0.3 * std::sin(2.0 * pi * 185.0 * t)) * std::exp(-t * 25.0);
            hatState = 0.6 * hatState + white;
            s += (white - 0.6 * hatState) * std::exp(-t * 70.0) * 0.05;
            out[i] += static_cast<float>(s);
        }
    }
    detail::normalisePeak(out, 0.5);
    return out;
}
/** A stand-in for speech: voiced syllables of 0.12 to 0.3 s on a pitch of 95 to 170 Hz that
    glides by up to a fifth of itself, their partials shaped by three formants that move from
    syllable to syllable, gaps of 30 to 150 ms between them and a pause of half a second after
    every ten; peak 0.5. Its partials sweep across a mains hum's harmonics. */
inline Samples syntheticSpeech(uint32_t seed, double rate, size_t length)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    Samples out(length, 0.0f);
    size_t start = static_cast<size_t>(0.2 * rate);
    for (int syllable = 0; start < length; ++syllable)
    {
        const auto samples = static_cast<size_t>((0.12 + 0.18 * uniform(random)) * rate);
        const double pitch = 95.0 + 75.0 * uniform(random);
        const double glide = 0.2 * (2.0 * uniform(random) - 1.0);
        const double formants[3] = {300.0 + 500.0 * uniform(random), 900.0 + 1400.0 * uniform(random),
                                    2400.0 + 400.0 * uniform(random)};
        const double level = 0.5 + 0.5 * uniform(random);
        double phase = 0.0;
        for (size_t i = 0; i < samples && start + i < length; ++i)
        {
            const double u = static_cast<double>(i) / samples;
            const double f0 = pitch * (1.0 + glide * u);
            phase += 2.0 * pi * f0 / rate;
            double sum = 0.0;
            for (int h = 1; h * f0 < 4000.0; ++h)
            {
                double shape = 0.0;
                for (double formant : formants)
                {
                    const double d = (h * f0 - formant) / 100.0;
                    shape += 1.0 / (1.0 + d * d);
                }
                sum += shape / std::sqrt(h) * std::sin(h * phase);
            }
            out[start + i] += static_cast<float>(level * std::sin(pi * u) * sum);
        }
        start += samples + static_cast<size_t>((0.03 + 0.12 * uniform(random)) * rate);
        if (syllable % 10 == 9)
            start += static_cast<size_t>(0.5 * rate);
    }
    detail::normalisePeak(out, 0.5);
    return out;
}
} // namespace zelvane::test::material
