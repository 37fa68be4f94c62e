#pragma once

// A stereo transfer of a record side, built from a seed: passages of music-like material (notes
// of a few partials with their attack and decay, a bass line under 60 Hz, drums, quiet stretches)
// that fade out into pauses, and surface noise everywhere (hiss, a drifting mains hum with its
// harmonics, rumble and crackle whose peaks reach a set level). Knows where each passage starts.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace zelvane::test
{
struct RecordSideSettings
{
    double rate = 44100.0;
    std::vector<double> passageSeconds{28.0, 33.0, 25.0, 31.0};
    /** Silence between the end of a passage's fade and the next passage. */
    std::vector<double> pauseSeconds{3.0, 3.0, 3.0};
    double leadInSeconds = 1.0;
    double leadOutSeconds = 2.0;
    /** Peak level of the music, per channel, in dBFS. */
    double musicPeakDb = -8.0;
    /** How far the quiet stretches of a passage lie below the rest. */
    double quietStretchDb = -14.0;
    double hissDb = -40.0; // RMS per channel
    double humDb = -38.0;  // of the fundamental, per channel
    double humHertz = 50.0;
    double humDriftHertz = 0.4;
    double crackleDb = -20.0; // the highest crackle peak
    double cracklePerSecond = 60.0;
    bool drums = true;
    bool bass = true;
    uint32_t seed = 1;
};

class RecordSideMaterial
{
public:
    explicit RecordSideMaterial(const RecordSideSettings& settings) : m_settings(settings)
    {
        const double rate = settings.rate;
        double at = settings.leadInSeconds;
        for (size_t i = 0; i < settings.passageSeconds.size(); ++i)
        {
            m_starts.push_back(toSamples(at));
            at += settings.passageSeconds[i];
            m_ends.push_back(toSamples(at));
            if (i < settings.pauseSeconds.size())
                at += settings.pauseSeconds[i];
        }
        at += settings.leadOutSeconds;
        const auto length = toSamples(at);
        left.assign(static_cast<size_t>(length), 0.0f);
        right.assign(static_cast<size_t>(length), 0.0f);
        std::mt19937 random(settings.seed);
        for (size_t i = 0; i < m_starts.size(); ++i)
            addPassage(i, random);
        addSurfaceNoise(random);
        (void)rate;
    }

    /** Where each passage begins, in samples. */
    const std::vector<long long>& starts() const { return m_starts; }
    /** Where each passage has faded out. */
    const std::vector<long long>& ends() const { return m_ends; }
    long long length() const { return static_cast<long long>(left.size()); }
    float sample(long long i, int channel) const { return (channel == 0 ? left : right)[static_cast<size_t>(i)]; }

    std::vector<float> left, right;

private:
    static constexpr double pi = 3.14159265358979323846;

    long long toSamples(double seconds) const
    {
        return static_cast<long long>(std::llround(seconds * m_settings.rate));
    }
    static float decibels(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

    void addPassage(size_t index, std::mt19937& random)
    {
        const double rate = m_settings.rate;
        const long long start = m_starts[index];
        const long long end = m_ends[index];
        const double seconds = static_cast<double>(end - start) / rate;
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        const double beat = 0.35 + 0.25 * uniform(random);
        const double fadeOut = 0.5 + 1.5 * uniform(random);
        const double quietFrom = seconds * (0.3 + 0.3 * uniform(random));
        const double quietTo = quietFrom + 3.0 + 3.0 * uniform(random);
        const int key = static_cast<int>(random() % 12);
        const float peak = decibels(m_settings.musicPeakDb);
        const float quiet = decibels(m_settings.quietStretchDb);
        std::vector<float> mono(static_cast<size_t>(end - start), 0.0f);
        const int notes = static_cast<int>(seconds / beat) + 1;
        for (int note = 0; note < notes; ++note)
        {
            const double onset = note * beat;
            const double length = beat * (1 + random() % 3);
            const int degree = static_cast<int>(random() % 8);
            const double root = 196.0 * std::pow(2.0, (key + degree * 2 % 12) / 12.0);
            addTone(mono, onset, length, root, 5, 0.5f);
            if (m_settings.bass && note % 2 == 0)
                addTone(mono, onset, beat * 2, 41.0 + (key + degree) % 6 * 2.5, 3, 0.6f);
            if (m_settings.drums)
                addDrum(mono, onset, note % 2 == 0, random);
        }
        // Peak-normalise, then shape: a quiet stretch in the middle, and a fade at the end.
        float largest = 1e-9f;
        for (const float v : mono)
            largest = std::max(largest, std::abs(v));
        for (size_t i = 0; i < mono.size(); ++i)
        {
            const double t = static_cast<double>(i) / rate;
            double gain = peak / largest;
            if (t >= quietFrom && t < quietTo)
                gain *= quiet;
            if (t > seconds - fadeOut)
                gain *= std::max(0.0, (seconds - t) / fadeOut);
            const auto at = static_cast<size_t>(start) + i;
            const float v = static_cast<float>(mono[i] * gain);
            left[at] += v;
            right[at] += 0.9f * v;
        }
    }

    void addTone(std::vector<float>& out, double onset, double length, double frequency, int partials, float level)
    {
        const double rate = m_settings.rate;
        const auto from = static_cast<size_t>(onset * rate);
        const auto to = std::min(out.size(), static_cast<size_t>((onset + length) * rate));
        for (size_t i = from; i < to; ++i)
        {
            const double t = static_cast<double>(i - from) / rate;
            const double envelope = std::min(1.0, t / 0.005) * (0.3 + 0.7 * std::exp(-t * 3.0));
            double sum = 0.0;
            for (int k = 1; k <= partials; ++k)
                sum += std::sin(2.0 * pi * frequency * k * t) / k;
            out[i] += static_cast<float>(level * envelope * sum);
        }
    }

    void addDrum(std::vector<float>& out, double onset, bool kick, std::mt19937& random)
    {
        const double rate = m_settings.rate;
        const auto from = static_cast<size_t>(onset * rate);
        const auto to = std::min(out.size(), from + static_cast<size_t>(0.25 * rate));
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (size_t i = from; i < to; ++i)
        {
            const double t = static_cast<double>(i - from) / rate;
            out[i] += kick ? static_cast<float>(0.8 * std::exp(-t * 18.0) *
                                                std::sin(2.0 * pi * (55.0 + 60.0 * std::exp(-t * 30.0)) * t))
                           : static_cast<float>(0.4 * std::exp(-t * 25.0)) * noise(random);
        }
    }

    void addSurfaceNoise(std::mt19937& random)
    {
        const double rate = m_settings.rate;
        std::normal_distribution<float> gaussian(0.0f, decibels(m_settings.hissDb));
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        const float hum = decibels(m_settings.humDb);
        const float crackle = decibels(m_settings.crackleDb);
        const double clickChance = m_settings.cracklePerSecond / rate;
        double humPhase = 0.0;
        for (size_t i = 0; i < left.size(); ++i)
        {
            const double t = static_cast<double>(i) / rate;
            // The mains frequency wanders slowly.
            humPhase +=
                2.0 * pi * (m_settings.humHertz + m_settings.humDriftHertz * std::sin(2.0 * pi * t / 37.0)) / rate;
            const float mains = hum * static_cast<float>(std::sin(humPhase) + 0.3 * std::sin(2.0 * humPhase + 0.5) +
                                                         0.2 * std::sin(3.0 * humPhase + 1.0));
            const float rumble = 0.5f * hum * static_cast<float>(std::sin(2.0 * pi * 8.0 * t));
            left[i] += gaussian(random) + mains + rumble;
            right[i] += gaussian(random) + mains + rumble;
            if (uniform(random) < clickChance)
            {
                // Most clicks are small; the largest reach the set peak. One to three samples,
                // nearly the same in both channels, as the stylus meets them.
                const float size = crackle * static_cast<float>(std::pow(uniform(random), 3.0)) *
                                   (uniform(random) < 0.5 ? -1.0f : 1.0f);
                const int width = 1 + static_cast<int>(random() % 3);
                for (int k = 0; k < width && i + static_cast<size_t>(k) < left.size(); ++k)
                {
                    left[i + static_cast<size_t>(k)] += size;
                    right[i + static_cast<size_t>(k)] += 0.8f * size;
                }
            }
        }
        // Some clicks at the set peak itself, in every pause.
        for (size_t p = 0; p + 1 < m_starts.size(); ++p)
            for (int k = 0; k < 5; ++k)
            {
                const auto at = static_cast<size_t>(m_ends[p] + (m_starts[p + 1] - m_ends[p]) * (k + 1) / 6);
                left[at] += (k % 2 == 0 ? crackle : -crackle);
                right[at] += (k % 2 == 0 ? crackle : -crackle) * 0.8f;
            }
    }

    RecordSideSettings m_settings;
    std::vector<long long> m_starts, m_ends;
};
} // namespace zelvane::test
