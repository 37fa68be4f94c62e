// The equalizer's magnitude response beside ffmpeg's firequalizer, which nobody here wrote, given
// the same bands: each band's response is written out as firequalizer's gain expression from the
// band's definition (Butterworth-shaped peaks and cuts in octaves of band width), and both
// filters' measured impulse responses are compared.
#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/ComplexSignal32.h"
#include "processors/equalizer/EqualizeProcessor.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace equalizePeerTest
{
namespace
{
using velmor::audio::AudioFormat;
using velmor::audio::EqualizeProcessor;
using velmor::audio::FirEqualizer;
using velmor::audio::Signal32;

constexpr double rate = 48000.0;
constexpr int length = 1 << 16;
constexpr int impulseAt = 16384;

struct Band
{
    FirEqualizer::FilterType type;
    float frequency;
    float gain;
    float width;
    float slope;
};

std::string number(double value)
{
    std::ostringstream text;
    text.precision(10);
    text << value;
    return text.str();
}

/** firequalizer's gain in dB at frequency f for one band, written from the band's definition. */
std::string gainExpression(const Band& band)
{
    const std::string f = "max(f,1)";
    const std::string order = number(band.slope / 6.0);
    const std::string fc = number(band.frequency);
    const std::string toDb = "/log(10)";
    switch (band.type)
    {
    case FirEqualizer::peak:
    {
        // Distance from the centre in units of the band: |fc^2 - f^2| k / (f fc), k = sqrt(r)/(r - 1),
        // r = 2^width; the gain falls off as a Butterworth filter of the slope's order.
        const double r = std::pow(2.0, band.width);
        const double k = std::sqrt(r) / (r - 1.0);
        const std::string distance =
            "abs(" + fc + "*" + fc + "-" + f + "*" + f + ")*" + number(k) + "/(" + f + "*" + fc + ")";
        const std::string bump =
            number(std::pow(10.0, std::fabs(band.gain) / 20.0) - 1.0) + "/sqrt(1+pow(" + distance + "," + order + "))";
        return std::string(band.gain >= 0.0f ? "" : "-") + "20*log(1+" + bump + ")" + toDb;
    }
    case FirEqualizer::lowCut:
        return "-10*log(1+pow(" + fc + "/" + f + ",2*" + order + "))" + toDb;
    case FirEqualizer::highCut:
        return "-10*log(1+pow(" + f + "/" + fc + ",2*" + order + "))" + toDb;
    default:
        ADD_FAILURE() << "no expression for band type " << band.type;
        return "0";
    }
}

void writeFloats(const std::string& path, const std::vector<float>& values)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
}

std::vector<float> readFloats(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<float> values;
    float v = 0.0f;
    while (in.read(reinterpret_cast<char*>(&v), sizeof(v)))
        values.push_back(v);
    return values;
}

/** Magnitudes in dB of the first `length` samples, bins 0 to length / 2. */
std::vector<double> magnitudeDb(const std::vector<float>& response)
{
    Signal32 x(1, length);
    for (int i = 0; i < length; ++i)
        x.getWritePointer(0)[i] = i < static_cast<int>(response.size()) ? response[static_cast<size_t>(i)] : 0.0f;
    velmor::audio::FourierTransform transform;
    transform.allocate(length);
    velmor::audio::ComplexSignal32 spectrum(1, length / 2 + 1);
    transform.forwardReal(x, spectrum);
    std::vector<double> db(static_cast<size_t>(length / 2 + 1));
    for (size_t i = 0; i < db.size(); ++i)
        db[i] = 20.0 * std::log10(std::max(1e-12, static_cast<double>(std::abs(spectrum.getReadPointer(0)[i]))));
    return db;
}
} // namespace

// Every bin from 30 Hz to 20 kHz where the response lies above -30 dB agrees within 0.15 dB, in
// each phase mode (measured: at most 0.11 dB, on the steep flank of the low cut). firequalizer
// gets a 0.3 s filter: with its default length its own resolution, not ours, shows on that flank.
TEST(EqualizePeer, MagnitudeResponseMatchesFirequalizer)
{
    ASSERT_TRUE(zelvane::test::haveProgram("ffmpeg")) << "ffmpeg is not installed";
    struct Case
    {
        const char* name;
        std::vector<Band> bands;
    };
    const Case cases[] = {
        {"peak +6 dB at 1 kHz, one octave", {{FirEqualizer::peak, 1000.0f, 6.0f, 1.0f, 12.0f}}},
        {"peak -9 dB at 3 kHz, half an octave, 24 dB/oct.", {{FirEqualizer::peak, 3000.0f, -9.0f, 0.5f, 24.0f}}},
        {"low cut at 120 Hz, 24 dB/oct.", {{FirEqualizer::lowCut, 120.0f, 0.0f, 1.0f, 24.0f}}},
        {"high cut at 9 kHz, 18 dB/oct.", {{FirEqualizer::highCut, 9000.0f, 0.0f, 1.0f, 18.0f}}},
        {"four bands",
         {{FirEqualizer::lowCut, 60.0f, 0.0f, 1.0f, 12.0f},
          {FirEqualizer::peak, 250.0f, 4.0f, 2.0f, 12.0f},
          {FirEqualizer::peak, 2500.0f, -6.0f, 0.7f, 12.0f},
          {FirEqualizer::highCut, 15000.0f, 0.0f, 1.0f, 12.0f}}},
    };
    zelvane::test::ScratchFolder folder;
    std::vector<float> impulse(static_cast<size_t>(length), 0.0f);
    impulse[impulseAt] = 1.0f;
    writeFloats(folder.child("impulse.f32"), impulse);
    AudioFormat format;
    format.setSampleRate(rate);
    format.createDefaultChannelMapping(1);

    for (const auto& c : cases)
    {
        std::string gain;
        for (const auto& band : c.bands)
            gain += (gain.empty() ? "" : "+") + gainExpression(band);
        const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f f32le -ar 48000 -ac 1 -i '" +
                                    folder.child("impulse.f32") + "' -af \"firequalizer=gain='" + gain +
                                    "':delay=0.3:accuracy=1:wfunc=nuttall\" -f f32le '" + folder.child("theirs.f32") +
                                    "'";
        ASSERT_EQ(zelvane::test::runCommand(command), 0) << command;
        const auto theirs = magnitudeDb(readFloats(folder.child("theirs.f32")));

        for (auto phase : {FirEqualizer::minimumPhase, FirEqualizer::mixedPhase, FirEqualizer::linearPhase})
        {
            SCOPED_TRACE(std::string(c.name) + ", phase mode " + std::to_string(phase));
            EqualizeProcessor equalizer;
            equalizer.setParameterValue(FirEqualizer::phaseModeId, static_cast<float>(phase), nullptr, false);
            for (size_t b = 0; b < c.bands.size(); ++b)
            {
                const int i = static_cast<int>(b);
                const Band& band = c.bands[b];
                equalizer.setParameterValue(FirEqualizer::filterTypeId + i, static_cast<float>(band.type), nullptr,
                                            false);
                equalizer.setParameterValue(FirEqualizer::frequencyId + i, band.frequency, nullptr, false);
                equalizer.setParameterValue(FirEqualizer::gainId + i, band.gain, nullptr, false);
                equalizer.setParameterValue(FirEqualizer::bandWidthId + i, band.width, nullptr, false);
                equalizer.setParameterValue(FirEqualizer::slopeId + i, band.slope, nullptr, false);
            }
            // The format designs the filters at once.
            ASSERT_TRUE(equalizer.setFormat(format, format));
            std::vector<float> response;
            for (int start = 0; start < length; start += 4096)
            {
                Signal32 block(1, 4096);
                std::copy(impulse.begin() + start, impulse.begin() + start + 4096, block.getWritePointer(0));
                const Signal32 out = equalizer.process(block, false);
                ASSERT_EQ(out.getNumSamples(), 4096);
                response.insert(response.end(), out.getReadPointer(0), out.getReadPointer(0) + 4096);
            }
            const auto ours = magnitudeDb(response);

            double worst = 0.0;
            double at = 0.0;
            double oursAt = 0.0;
            double theirsAt = 0.0;
            for (size_t bin = 0; bin < ours.size(); ++bin)
            {
                const double f = bin * rate / length;
                if (f < 30.0 || f > 20000.0 || theirs[bin] < -30.0)
                    continue;
                if (std::fabs(ours[bin] - theirs[bin]) > worst)
                {
                    worst = std::fabs(ours[bin] - theirs[bin]);
                    at = f;
                    oursAt = ours[bin];
                    theirsAt = theirs[bin];
                }
            }
            std::cout << c.name << ", phase mode " << phase << ": largest difference from firequalizer " << worst
                      << " dB at " << at << " Hz (" << oursAt << " against " << theirsAt << " dB)\n";
            EXPECT_LE(worst, 0.15) << "at " << at << " Hz";
        }
    }
}
} // namespace equalizePeerTest
