// A device at another rate than the recording or the source: the engine's converters must keep a
// sine as clean as the converter alone does, in both directions and on both sides.
#include "tests/model/readers/ReaderTestSources.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace zelvane::test;

namespace
{
constexpr double amplitude = 0.5;

double sineAt(double frequency, double rate, int64_t i)
{
    return amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate);
}

// What is left after the best sine of this frequency (any phase, any offset) is taken out of the
// middle 80 %, in dB relative to the sine: a wrong rate, a gap or a repeated block all show.
double residualAfterSineFit(const std::vector<float>& x, double frequency, double rate)
{
    const size_t from = x.size() / 10, to = x.size() - x.size() / 10;
    double m[3][3] = {}, v[3] = {};
    for (size_t i = from; i < to; ++i)
    {
        const double phase = 2.0 * M_PI * frequency * static_cast<double>(i) / rate;
        const double basis[3] = {std::sin(phase), std::cos(phase), 1.0};
        for (int r = 0; r < 3; ++r)
        {
            v[r] += basis[r] * x[i];
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
        }
    }
    // Gaussian elimination of the 3 x 3 normal equations.
    for (int p = 0; p < 3; ++p)
        for (int r = p + 1; r < 3; ++r)
        {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 3; ++c)
                m[r][c] -= f * m[p][c];
            v[r] -= f * v[p];
        }
    double k[3];
    for (int r = 2; r >= 0; --r)
    {
        double s = v[r];
        for (int c = r + 1; c < 3; ++c)
            s -= m[r][c] * k[c];
        k[r] = s / m[r][r];
    }
    double error = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double phase = 2.0 * M_PI * frequency * static_cast<double>(i) / rate;
        const double d = x[i] - (k[0] * std::sin(phase) + k[1] * std::cos(phase) + k[2]);
        error += d * d;
    }
    return 10.0 * std::log10(error / static_cast<double>(to - from) / (amplitude * amplitude / 2.0));
}

struct RateCase
{
    double deviceRate;
    double otherRate;
    double frequency;
};

const RateCase rateCases[] = {
    {48000.0, 44100.0, 1000.0}, {48000.0, 44100.0, 15000.0}, {44100.0, 48000.0, 1000.0}, {44100.0, 48000.0, 15000.0}};

TestDeviceConfig deviceAt(double rate)
{
    TestDeviceConfig config;
    config.rates = {rate};
    config.defaultBufferSize = 512;
    return config;
}

// What the converter guarantees on its own, against the analytic sine.
constexpr double cleanLimit = -110.0;
} // namespace

TEST(AudioIORateAdaptation, ARecordingAtAnotherRateThanTheDeviceKeepsASineClean)
{
    for (const auto& c : rateCases)
    {
        TestEngine engine(deviceAt(c.deviceRate));
        auto writer = std::make_shared<CapturingWriter>();
        ASSERT_TRUE(engine.io->arm(formatOf(2, c.otherRate), writer)) << engine.io->getLastError();
        ASSERT_EQ(engine.device().getCurrentSampleRate(), c.deviceRate);
        engine.device().setInputGenerator(
            [&c](float* const* channels, int numChannels, int n, int64_t frame)
            {
                for (int ch = 0; ch < numChannels; ++ch)
                    for (int i = 0; i < n; ++i)
                        channels[ch][i] = static_cast<float>(sineAt(c.frequency, c.deviceRate, frame + i));
            });
        engine.io->record();
        const int blocks = static_cast<int>(2.0 * c.deviceRate / 512.0);
        for (int i = 0; i < blocks; ++i)
            engine.cycle();
        engine.io->stopRecording();
        const auto recorded = writer->channel(1);
        // Two seconds of device input make two seconds at the recording rate, give or take the
        // converter's filter.
        EXPECT_NEAR(static_cast<double>(recorded.size()), blocks * 512.0 * c.otherRate / c.deviceRate, 256.0);
        const double residual = residualAfterSineFit(recorded, c.frequency, c.otherRate);
        std::printf("record %5.0f Hz on a %5.0f Hz device, %5.0f Hz sine: %6.1f dB\n", c.otherRate, c.deviceRate,
                    c.frequency, residual);
        EXPECT_LT(residual, cleanLimit) << c.deviceRate << " " << c.otherRate << " " << c.frequency;
    }
}

TEST(AudioIORateAdaptation, ASourceAtAnotherRateThanTheDevicePlaysASineClean)
{
    for (const auto& c : rateCases)
    {
        TestEngine engine(deviceAt(c.deviceRate));
        ASSERT_TRUE(engine.io->connectSource(std::make_shared<FunctionReader>(
            2, c.otherRate, int64_t{1} << 30,
            [&c](long long i, int) { return static_cast<float>(sineAt(c.frequency, c.otherRate, i)); })));
        ASSERT_EQ(engine.device().getCurrentSampleRate(), c.deviceRate);
        engine.io->play(0, {}, false);
        engine.device().startCapture();
        const int blocks = static_cast<int>(2.0 * c.deviceRate / 512.0);
        for (int i = 0; i < blocks; ++i)
            engine.cycle();
        auto played = engine.device().getCapture()[1];
        // The first blocks may be silent until the ring holds a block: fit what follows.
        const auto first = std::find_if(played.begin(), played.end(), [](float s) { return s != 0.0f; });
        ASSERT_LT(std::distance(played.begin(), first), 8 * 512);
        played.erase(played.begin(), first);
        const double residual = residualAfterSineFit(played, c.frequency, c.deviceRate);
        std::printf("play %5.0f Hz on a %5.0f Hz device, %5.0f Hz sine: %6.1f dB\n", c.otherRate, c.deviceRate,
                    c.frequency, residual);
        EXPECT_LT(residual, cleanLimit) << c.deviceRate << " " << c.otherRate << " " << c.frequency;
    }
}
