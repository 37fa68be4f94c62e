#pragma once

// Seeded test material for restoration algorithms: tones, music-like multitones, speech (from
// espeak-ng when installed), white and pink noise mixed at a set SNR, clicks, clipping and hum.
// Every generator is a pure function of its arguments.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace zelvane::test::material
{
using Samples = std::vector<float>;
constexpr double pi = 3.14159265358979323846;

inline Samples tone(double frequency, double amplitude, double rate, size_t length)
{
    Samples out(length);
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * pi * frequency * static_cast<double>(i) / rate));
    return out;
}

/** Notes of a few harmonics each, changing every quarter second, with attack and decay: a
    stand-in for music with both steady partials and onsets. */
inline Samples multitone(uint32_t seed, double rate, size_t length, double amplitude = 0.3)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> note(40, 80);
    Samples out(length, 0.0f);
    const auto noteLength = static_cast<size_t>(rate / 4.0);
    for (size_t start = 0; start < length; start += noteLength)
        for (int voice = 0; voice < 3; ++voice)
        {
            const double f0 = 440.0 * std::pow(2.0, (note(random) - 69) / 12.0);
            for (size_t i = start; i < std::min(length, start + noteLength); ++i)
            {
                const double t = static_cast<double>(i - start) / rate;
                const double envelope = std::min(1.0, t * 100.0) * std::exp(-3.0 * t);
                double sum = 0.0;
                for (int h = 1; h <= 5 && f0 * h < rate / 2.0; ++h)
                    sum += std::sin(2.0 * pi * f0 * h * static_cast<double>(i) / rate) / h;
                out[i] += static_cast<float>(amplitude / 3.0 * envelope * sum);
            }
        }
    return out;
}

inline Samples whiteNoise(uint32_t seed, size_t length)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    Samples out(length);
    for (auto& s : out)
        s = gauss(random);
    return out;
}

/** 1/f noise from white noise by a sum of first-order sections (within 0.05 dB above 9 Hz at
    44.1 kHz). */
inline Samples pinkNoise(uint32_t seed, size_t length)
{
    const Samples white = whiteNoise(seed, length);
    Samples out(length);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (size_t i = 0; i < length; ++i)
    {
        const double w = white[i];
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        out[i] = static_cast<float>(b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362);
        b6 = w * 0.115926;
    }
    return out;
}

inline double energy(const Samples& x, size_t from = 0)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return sum;
}

/** The noise scaled so that clean over noise is snrDb over the span where clean is measured
    (from `from` on). */
inline Samples scaledToSnr(const Samples& clean, const Samples& noise, double snrDb, size_t from = 0)
{
    const double gain = std::sqrt(energy(clean, from) / (energy(noise, from) * std::pow(10.0, snrDb / 10.0)));
    Samples out(noise.size());
    for (size_t i = 0; i < noise.size(); ++i)
        out[i] = static_cast<float>(noise[i] * gain);
    return out;
}

inline Samples add(const Samples& a, const Samples& b)
{
    Samples out(std::max(a.size(), b.size()), 0.0f);
    for (size_t i = 0; i < a.size(); ++i)
        out[i] += a[i];
    for (size_t i = 0; i < b.size(); ++i)
        out[i] += b[i];
    return out;
}

/** silence samples of zeros, then the signal. */
inline Samples withLeadIn(const Samples& x, size_t silence)
{
    Samples out(silence, 0.0f);
    out.insert(out.end(), x.begin(), x.end());
    return out;
}

/** Adds single-sample clicks of the given amplitude (alternating sign) at the positions. */
inline Samples withClicks(Samples x, const std::vector<size_t>& positions, float amplitude)
{
    float sign = 1.0f;
    for (size_t p : positions)
        if (p < x.size())
        {
            x[p] += sign * amplitude;
            sign = -sign;
        }
    return x;
}

/** Click positions: count of them at seeded places at least gap samples apart. */
inline std::vector<size_t> clickPositions(uint32_t seed, size_t length, size_t count, size_t gap)
{
    std::mt19937 random(seed);
    std::vector<size_t> positions;
    const size_t slot = length / std::max<size_t>(count, 1);
    for (size_t i = 0; i < count && slot > gap; ++i)
        positions.push_back(i * slot + std::uniform_int_distribution<size_t>(0, slot - gap)(random));
    return positions;
}

inline Samples hardClipped(Samples x, float level)
{
    for (auto& s : x)
        s = std::clamp(s, -level, level);
    return x;
}

/** Mains hum of the given fundamental and harmonics (amplitudes falling by 1/h), whose
    frequency drifts sinusoidally by driftHz at 0.1 Hz. */
inline Samples hum(double fundamental, int harmonics, double amplitude, double driftHz, double rate, size_t length)
{
    Samples out(length);
    double phase = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        const double f = fundamental + driftHz * std::sin(2.0 * pi * 0.1 * static_cast<double>(i) / rate);
        phase += 2.0 * pi * f / rate;
        double sum = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            sum += std::sin(h * phase) / h;
        out[i] = static_cast<float>(amplitude * sum);
    }
    return out;
}

/** Spoken text from espeak-ng, resampled by sox to the rate; empty when either is missing. */
inline Samples speech(const std::string& text, double rate)
{
    const std::string command = "espeak-ng --stdout -s 150 \"" + text +
                                "\" 2>/dev/null | sox -q -t wav - -t f32 -c 1 -r " +
                                std::to_string(static_cast<int>(rate)) + " - 2>/dev/null";
    Samples out;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        float buffer[4096];
        size_t n;
        while ((n = fread(buffer, sizeof(float), 4096, pipe)) > 0)
            out.insert(out.end(), buffer, buffer + n);
        pclose(pipe);
    }
    return out;
}
/** Where a click starts and how many samples it lasts. */
struct Click
{
    size_t position;
    size_t length;
};

/** Clicks of lengths drawn between minLength and maxLength samples at the positions. */
inline std::vector<Click> clicksAt(uint32_t seed, const std::vector<size_t>& positions, size_t minLength,
                                   size_t maxLength)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> length(minLength, maxLength);
    std::vector<Click> clicks;
    for (size_t p : positions)
        clicks.push_back({p, length(random)});
    return clicks;
}

/** Poisson-timed clicks of one to three samples, perSecond on average: crackle. */
inline std::vector<Click> crackle(uint32_t seed, size_t length, double perSecond, double rate)
{
    std::mt19937 random(seed);
    std::exponential_distribution<double> gap(perSecond / rate);
    std::uniform_int_distribution<size_t> width(1, 3);
    std::vector<Click> clicks;
    for (double t = gap(random); t < static_cast<double>(length); t += 1.0 + gap(random))
        clicks.push_back({static_cast<size_t>(t), width(random)});
    return clicks;
}

/** Adds each click as a burst of seeded random-sign samples under a half-sine envelope, of
    peak between half the amplitude and the amplitude. */
inline Samples withBursts(Samples x, const std::vector<Click>& clicks, float amplitude, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> level(0.5f, 1.0f);
    std::bernoulli_distribution sign(0.5);
    for (const auto& click : clicks)
    {
        const float peak = amplitude * level(random);
        for (size_t i = 0; i < click.length && click.position + i < x.size(); ++i)
        {
            const double envelope = std::sin(pi * (static_cast<double>(i) + 0.5) / static_cast<double>(click.length));
            x[click.position + i] += static_cast<float>((sign(random) ? 1.0 : -1.0) * peak * envelope);
        }
    }
    return x;
}
} // namespace zelvane::test::material
