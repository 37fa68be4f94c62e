#include "model/readers/ScrubAudioReader.h"

#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/ComplexSignal32.h"
#include "tests/model/readers/ReaderTestSources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

namespace scrubAudioReaderTest
{
using velmor::audio::ComplexSignal32;
using velmor::audio::FourierTransform;
using velmor::audio::ScrubAudioReader;
using velmor::audio::Signal32;
using zelvane::test::FunctionReader;

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double rate = 44100.0;

/** Power spectrum of one channel, averaged over frames of n samples (Hann window). */
std::vector<double> averageSpectrum(const Signal32& x, int channel, int n)
{
    FourierTransform fft;
    fft.allocate(n);
    std::vector<double> power(size_t(n / 2 + 1), 0.0);
    int frames = 0;
    for (int start = 0; start + n <= x.getNumSamples(); start += n / 2, ++frames)
    {
        Signal32 frame(1, n);
        for (int i = 0; i < n; ++i)
            frame.getWritePointer(0)[i] =
                x.getReadPointer(channel)[start + i] * static_cast<float>(0.5 - 0.5 * std::cos(2 * pi * i / n));
        ComplexSignal32 spectrum(1, n / 2 + 1);
        fft.forwardReal(frame, spectrum);
        for (int k = 0; k <= n / 2; ++k)
            power[size_t(k)] += std::norm(spectrum.getReadPointer(0)[k]);
    }
    for (auto& p : power)
        p /= frames;
    return power;
}

/** Frequency and amplitude of a steady sine fitted by least squares at a known frequency. */
double amplitudeAt(const float* x, int n, double frequency)
{
    double s = 0, c = 0;
    for (int i = 0; i < n; ++i)
    {
        s += x[i] * std::sin(2 * pi * frequency * i / rate);
        c += x[i] * std::cos(2 * pi * frequency * i / rate);
    }
    return 2.0 * std::hypot(s, c) / n;
}

double rms(const float* x, int n)
{
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / n);
}
} // namespace

TEST(ScrubAudioReader, FrameSizeIsThePowerOfTwoNearestATwentyFifthOfTheRate)
{
    EXPECT_EQ(ScrubAudioReader::frameSizeFor(44100), 2048);
    EXPECT_EQ(ScrubAudioReader::frameSizeFor(48000), 2048);
    EXPECT_EQ(ScrubAudioReader::frameSizeFor(96000), 4096);
    EXPECT_EQ(ScrubAudioReader::frameSizeFor(8000), 256);
    EXPECT_EQ(ScrubAudioReader::frameSizeFor(25 * 3072), 2048); // a tie takes the smaller
}

// A steady sine held at one position: one oscillator per channel at the sine's bin, and the
// output a steady sine of that frequency, minutes later still, with next to no noise.
TEST(ScrubAudioReader, ASineHeldStillSoundsAsASteadySine)
{
    const double frequency = 46.0 * rate / 2048.0; // on bin 46 of the analysis
    auto source = std::make_shared<FunctionReader>(
        2, rate, 10 * 44100,
        [&](long long i, int c) { return 0.5f * float(std::sin(2 * pi * frequency * i / rate + c)); });
    ScrubAudioReader reader(source, 1);
    reader.setPosition(3 * 44100);
    EXPECT_EQ(reader.getPosition(), 3 * 44100);

    const auto peaks = reader.getPeaks();
    ASSERT_EQ(peaks.size(), 2u);
    for (const auto& channel : peaks)
    {
        ASSERT_GE(channel.size(), 1u);
        const auto strongest = std::max_element(channel.begin(), channel.end(),
                                                [](auto& a, auto& b) { return a.magnitude < b.magnitude; });
        EXPECT_EQ(strongest->bin, static_cast<int>(std::lround(frequency * 2048 / rate)));
    }

    Signal32 out(2, 44100);
    double firstAmplitude = 0;
    for (int second = 0; second < 180; ++second)
    {
        reader.read(out);
        if (second == 1 || second == 179)
            for (int c = 0; c < 2; ++c)
            {
                const float* x = out.getReadPointer(c);
                const double amplitude = amplitudeAt(x, 44100, frequency);
                if (second == 1 && c == 0)
                    firstAmplitude = amplitude;
                EXPECT_GT(amplitude, 0.2) << "second " << second;
                EXPECT_NEAR(amplitude, firstAmplitude, 0.01 * firstAmplitude) << "second " << second;
                // Whatever is not the sine: below -40 dB of it.
                const double total = rms(x, 44100);
                const double sine = amplitude / std::sqrt(2.0);
                EXPECT_LT(std::sqrt(std::max(0.0, total * total - sine * sine)), 0.01 * sine) << "second " << second;
            }
    }
    EXPECT_EQ(reader.getPosition(), 3 * 44100);
}

// White noise at the position comes out as noise with the same average spectrum shape and no
// steady tone standing out.
TEST(ScrubAudioReader, NoiseSoundsAsNoiseOfTheSameSpectrum)
{
    std::vector<float> noise(5 * 44100);
    std::mt19937 random(3);
    std::normal_distribution<float> gaussian(0.0f, 0.1f);
    for (auto& v : noise)
        v = gaussian(random);
    // Coloured: a one-pole low-pass, so that the shape is worth comparing.
    for (size_t i = 1; i < noise.size(); ++i)
        noise[i] = 0.7f * noise[i - 1] + 0.3f * noise[i];
    auto source = std::make_shared<FunctionReader>(1, rate, long(noise.size()),
                                                   [&](long long i, int) { return noise[size_t(i)]; });
    ScrubAudioReader reader(source, 5);
    reader.setPosition(2 * 44100);
    Signal32 out(1, 10 * 44100);
    reader.read(out);

    Signal32 input(1, 2048 * 4);
    for (int i = 0; i < input.getNumSamples(); ++i)
        input.getWritePointer(0)[i] = noise[size_t(2 * 44100 - 4096 + i)];
    const auto produced = averageSpectrum(out, 0, 256);
    const auto original = averageSpectrum(input, 0, 256);
    // Compare the shape in octave bands, normalised at the lowest band.
    const int bands[][2] = {{2, 4}, {4, 8}, {8, 16}, {16, 32}, {32, 64}, {64, 128}};
    const auto bandPower = [&](const std::vector<double>& p, int lo, int hi)
    { return std::accumulate(p.begin() + lo, p.begin() + hi, 0.0); };
    const double refProduced = bandPower(produced, 2, 4);
    const double refOriginal = bandPower(original, 2, 4);
    for (const auto& band : bands)
    {
        const double shapeProduced = 10 * std::log10(bandPower(produced, band[0], band[1]) / refProduced);
        const double shapeOriginal = 10 * std::log10(bandPower(original, band[0], band[1]) / refOriginal);
        EXPECT_NEAR(shapeProduced, shapeOriginal, 4.0) << "band " << band[0] << "-" << band[1];
    }
    // Local maxima of the noise's spectrum go on as steady partials; none of them may stand
    // out as a tone: the strongest carries a small share of the power.
    const auto fine = averageSpectrum(out, 0, 4096);
    const double total = std::accumulate(fine.begin(), fine.end(), 0.0);
    const double strongest = *std::max_element(fine.begin() + 1, fine.end());
    RecordProperty("strongestShare", std::to_string(strongest / total));
    EXPECT_LT(strongest / total, 0.05); // 0.027 measured: about 10 dB above a typical low bin
}

TEST(ScrubAudioReader, NearTheStartTheSourceIsSilentBeforeZero)
{
    auto source = std::make_shared<FunctionReader>(
        1, rate, 44100, [](long long i, int) { return 0.5f * float(std::sin(2 * pi * 441.0 * i / rate)); });
    ScrubAudioReader reader(source, 1);
    reader.setPosition(10);
    Signal32 out(1, 8192);
    EXPECT_EQ(reader.read(out), 8192);
    for (int i = 0; i < 8192; ++i)
        ASSERT_TRUE(std::isfinite(out.getReadPointer(0)[i]));
    EXPECT_GT(amplitudeAt(out.getReadPointer(0) + 4096, 4096, 441.0), 0.01);
    EXPECT_EQ(reader.getNumOfSourceSamples(), 44100);
}
} // namespace scrubAudioReaderTest
