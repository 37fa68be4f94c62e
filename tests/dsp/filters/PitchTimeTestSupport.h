#pragma once

// Material and measures shared by the pitch, formant and time-stretch tests.

#include "dsp/blocks/FourierTransform.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal32.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace zelvane::test
{
constexpr double pitchTestPi = 3.14159265358979323846;

/** A sine of the given amplitude in every channel. */
inline velmor::audio::Signal32 sine(int channels, int samples, double frequency, double rate, float amplitude = 0.5f)
{
    velmor::audio::Signal32 s(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            s.getWritePointer(c)[i] =
                amplitude * static_cast<float>(std::sin(2.0 * pitchTestPi * frequency * i / rate));
    return s;
}

/** Music-like material: notes of a harmonic tone (fundamental strongest, six partials) on a
    220 Hz fundamental, struck every half second and decaying, over a faint noise bed. */
inline velmor::audio::Signal32 harmonicNotes(int channels, int samples, double rate, unsigned seed = 3)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    velmor::audio::Signal32 s(channels, samples);
    const int noteLength = static_cast<int>(rate / 2);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            const double t = i / rate;
            const double sinceOnset = (i % noteLength) / rate;
            const double level = 0.3 * (0.4 + 0.6 * std::exp(-4.0 * sinceOnset));
            double value = 0.0;
            for (int partial = 1; partial <= 6; ++partial)
                value += std::sin(2.0 * pitchTestPi * 220.0 * partial * t + c * 0.3) / (partial * partial);
            s.getWritePointer(c)[i] = static_cast<float>(level * value) + 0.001f * noise(random);
        }
    return s;
}

/** Harmonics of 100 Hz up to 200 Hz below Nyquist on a flat envelope with one formant, a bump of
    five times the level around 1 kHz. */
inline velmor::audio::Signal32 formantComb(int samples, double rate)
{
    velmor::audio::Signal32 s(1, samples, 0.0f);
    for (int h = 1; h * 100.0 < rate / 2 - 200; ++h)
    {
        const double f = h * 100.0;
        const double level = 0.02 * (1.0 + 4.0 * std::exp(-std::pow((f - 1000.0) / 150.0, 2.0)));
        for (int i = 0; i < samples; ++i)
            s.getWritePointer(0)[i] += static_cast<float>(level * std::sin(2.0 * pitchTestPi * f * i / rate + h));
    }
    return s;
}

/** Music-like material: a chord of four plucked harmonic notes struck every second, drums (a
    thump falling from 150 to 45 Hz on every beat and a snare of noise below about 5 kHz on the
    off-beats, two beats a
    second) and a voice (a 110 Hz harmonic tone with vibrato under formants at 700, 1200 and
    2600 Hz). The channels differ in the phases of the partials. */
inline velmor::audio::Signal32 musicMix(int channels, int samples, double rate, unsigned seed = 5)
{
    velmor::audio::Signal32 s(channels, samples, 0.0f);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> snare(static_cast<size_t>(samples));
    // The snare's noise below about 5 kHz, as a recording holds it; a shift up an octave could
    // not keep what lies above half the Nyquist frequency.
    float low = 0.0f;
    float lower = 0.0f;
    const float smoothing = static_cast<float>(1.0 - std::exp(-2.0 * pitchTestPi * 5000.0 / rate));
    for (auto& x : snare)
    {
        low += smoothing * (noise(random) - low);
        lower += smoothing * (low - lower);
        x = 3.0f * lower;
    }
    const double notes[] = {130.81, 164.81, 196.0, 261.63};
    const double formants[][2] = {{700.0, 120.0}, {1200.0, 150.0}, {2600.0, 250.0}};
    for (int c = 0; c < channels; ++c)
    {
        float* y = s.getWritePointer(c);
        for (double note : notes)
            for (int partial = 1; partial <= 10 && note * partial < rate / 2; ++partial)
                for (int i = 0; i < samples; ++i)
                {
                    const double t = i / rate;
                    const double sinceStrike = std::fmod(t, 1.0);
                    y[i] += static_cast<float>(0.05 / partial * std::exp(-3.0 * sinceStrike) *
                                               std::sin(2.0 * pitchTestPi * note * partial * t + c * partial));
                }
        for (int i = 0; i < samples; ++i)
        {
            const double t = i / rate;
            const double sinceBeat = std::fmod(t, 0.5);
            const double sweep =
                2.0 * pitchTestPi * (45.0 * sinceBeat + 105.0 * (1.0 - std::exp(-12.0 * sinceBeat)) / 12.0);
            y[i] += static_cast<float>(0.3 * std::exp(-12.0 * sinceBeat) * std::sin(sweep));
            const double sinceOffBeat = std::fmod(t + 0.25, 0.5);
            y[i] += static_cast<float>(0.15 * std::exp(-30.0 * sinceOffBeat)) * snare[static_cast<size_t>(i)];
        }
        for (int harmonic = 1; 110.0 * harmonic < std::min(5000.0, rate / 2); ++harmonic)
        {
            const double f = 110.0 * harmonic;
            double weight = 0.0;
            for (const auto& formant : formants)
                weight += 1.0 / (1.0 + std::pow((f - formant[0]) / formant[1], 2.0));
            for (int i = 0; i < samples; ++i)
            {
                const double t = i / rate;
                const double phase = 2.0 * pitchTestPi * f *
                                     (t - 0.01 / (2.0 * pitchTestPi * 5.0) * std::cos(2.0 * pitchTestPi * 5.0 * t));
                y[i] += static_cast<float>(0.04 * weight / harmonic * std::sin(phase + c * 0.7 * harmonic));
            }
        }
    }
    return s;
}

/** The margin in dB of a tone over its neighbourhood in samples [0, 2^order) of one channel,
    Hann windowed: the strongest bin within a quarter tone of the frequency over the strongest in
    the octave either side of it but a semitone around it. */
inline double toneMarginDb(const float* samples, int order, double rate, double frequency)
{
    const int n = 1 << order;
    velmor::audio::Signal32 frame(1, n);
    for (int i = 0; i < n; ++i)
        frame.getWritePointer(0)[i] =
            samples[i] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pitchTestPi * (i + 0.5) / n));
    velmor::audio::ComplexSignal32 spectrum(1, n / 2 + 1);
    velmor::audio::FourierTransform fft;
    fft.allocate(n);
    fft.forwardReal(frame, spectrum);
    const auto* x = spectrum.getReadPointer(0);
    const auto bin = [&](double hz) { return std::clamp(static_cast<int>(std::lround(hz * n / rate)), 1, n / 2); };
    const double quarter = std::pow(2.0, 1.0 / 24.0);
    const double semitone = std::pow(2.0, 1.0 / 12.0);
    double tone = 0.0;
    for (int k = bin(frequency / quarter); k <= bin(frequency * quarter); ++k)
        tone = std::max(tone, static_cast<double>(std::abs(x[k])));
    double around = 1e-30;
    for (int k = bin(frequency / 2.0); k <= bin(frequency * 2.0); ++k)
        if (k < bin(frequency / semitone) || k > bin(frequency * semitone))
            around = std::max(around, static_cast<double>(std::abs(x[k])));
    return 20.0 * std::log10(tone / around);
}

/** The amplitude of one frequency in samples [first, first + count) of channel 0. */
inline double levelAt(const velmor::audio::Signal32& s, double frequency, double rate, int first, int count)
{
    double re = 0.0;
    double im = 0.0;
    for (int i = first; i < first + count; ++i)
    {
        re += s.getReadPointer(0)[i] * std::cos(2.0 * pitchTestPi * frequency * i / rate);
        im += s.getReadPointer(0)[i] * std::sin(2.0 * pitchTestPi * frequency * i / rate);
    }
    return 2.0 * std::hypot(re, im) / count;
}

/** The whole signal through the processor in blocks, outputs concatenated. */
inline velmor::audio::Signal32 processInBlocks(velmor::audio::BaseAudioProcessor& processor,
                                               const velmor::audio::Signal32& input, int block)
{
    std::vector<std::vector<float>> rows(static_cast<size_t>(input.getNumChannels()));
    for (int start = 0; start < input.getNumSamples(); start += block)
    {
        const int n = std::min(block, input.getNumSamples() - start);
        const auto y = processor.process(input.extractSection(start, n), false);
        for (int c = 0; c < y.getNumChannels() && c < input.getNumChannels(); ++c)
            rows[static_cast<size_t>(c)].insert(rows[static_cast<size_t>(c)].end(), y.getReadPointer(c),
                                                y.getReadPointer(c) + y.getNumSamples());
    }
    const int length = rows.empty() ? 0 : static_cast<int>(rows[0].size());
    velmor::audio::Signal32 output(input.getNumChannels(), length);
    for (int c = 0; c < input.getNumChannels(); ++c)
        std::copy(rows[static_cast<size_t>(c)].begin(), rows[static_cast<size_t>(c)].end(), output.getWritePointer(c));
    return output;
}

/** The frequency of the strongest spectral peak of samples [start, start + 2^order), Hann
    windowed, refined by a parabola through the log magnitudes around it. */
inline double dominantFrequency(const float* samples, int order, double rate)
{
    const int n = 1 << order;
    velmor::audio::Signal32 frame(1, n);
    for (int i = 0; i < n; ++i)
        frame.getWritePointer(0)[i] =
            samples[i] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pitchTestPi * (i + 0.5) / n));
    velmor::audio::ComplexSignal32 spectrum(1, n / 2 + 1);
    velmor::audio::FourierTransform fft;
    fft.allocate(n);
    fft.forwardReal(frame, spectrum);
    const auto* x = spectrum.getReadPointer(0);
    int peak = 1;
    for (int k = 1; k < n / 2; ++k)
        if (std::abs(x[k]) > std::abs(x[peak]))
            peak = k;
    const double a = std::log(std::abs(x[peak - 1]) + 1e-30);
    const double b = std::log(std::abs(x[peak]) + 1e-30);
    const double c = std::log(std::abs(x[peak + 1]) + 1e-30);
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (peak + offset) * rate / n;
}

/** 10 log10 of the energy of reference over the energy of (output - reference), over count
    samples of one channel. */
inline double signalToErrorDb(const float* output, const float* reference, int count)
{
    double signal = 0.0;
    double error = 0.0;
    for (int i = 0; i < count; ++i)
    {
        signal += static_cast<double>(reference[i]) * reference[i];
        const double d = static_cast<double>(output[i]) - reference[i];
        error += d * d;
    }
    return 10.0 * std::log10(signal / std::max(error, 1e-30));
}
} // namespace zelvane::test
