/*
 * Sets up the parameters that late-reverb generators share and supplies the parts that need no
 * particular generator: the combined equaliser curve, the sample-rate check, silencing and a
 * default block call. Construction gathers rows for reverb time, freeze, room size and the decay,
 * output and input equalisers, binds them in order to the member floats and switches, then
 * registers them by index. Settings are read back through the same indices, an equaliser's base
 * plus an offset, so the rows and the index enums have to change together.
 */
#include "dsp/reverb/BaseLateReverb.h"

#include "dsp/blocks/Butterworth.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace velmor::audio
{
namespace
{
using Row = BaseLateReverb::ParameterRow;
} // namespace

// One table serves all three equalisers, so their offsets cannot drift apart; the flags change
// only wording, units, ranges, decimals and defaults. It must yield exactly one row per offset,
// because the next block starts 19 indices further on (18, 37, 56). A call gives 5 switches and 14
// floats.
std::vector<BaseLateReverb::ParameterRow> BaseLateReverb::equaliserRows(int base, const std::string& prefix,
                                                                        bool isDecay, bool isInput)
{
    const char* slopeUnit = isDecay ? "%/oct." : "dB/oct.";
    const char* gainName = isDecay ? "Time" : "Gain";
    const char* gainUnit = isDecay ? "%" : "dB";
    const float slopeMin = isDecay ? 10.0f : 3.0f;
    const float slopeMax = isDecay ? 99.0f : 48.0f;
    // Both ranges lie evenly around no change: 50 to 200 % is half to double the time around 100
    // %, as -12 to 12 dB lies around 0 dB.
    const float gainMin = isDecay ? 50.0f : -12.0f;
    const float gainMax = isDecay ? 200.0f : 12.0f;
    const float gainDefault = isDecay ? 100.0f : 0.0f;
    const float shelfSlope = isDecay ? 50.0f : 12.0f;

    std::vector<Row> rows;
    const auto add = [&](int offset, const std::string& band, const std::string& quantity, bool isSwitch,
                         const char* unit, float lo, float hi, float def, int decimals, int scale) {
        // The prefix brings its own trailing space. With base 37 and prefix "EQ ", the peak gain
        // at offset 9 becomes index 46, "EQ Peak Gain".
        rows.push_back({base + offset, prefix + band + " " + quantity, isSwitch, unit, lo, hi, def, decimals, scale});
    };
    add(BaseLateReverb::lowCutEnable, "Low Cut", "Enable", true, "", 0, 1, 0, 0, 0);
    add(BaseLateReverb::lowCutFrequency, "Low Cut", "Frequency", false, "Hz", 20, 20000, 20, 0, 1);
    add(BaseLateReverb::lowCutSlope, "Low Cut", "Slope", false, slopeUnit, slopeMin, slopeMax, isDecay ? 50.0f : 24.0f,
        isInput ? 0 : 1, 0);
    add(BaseLateReverb::lowShelfEnable, "Low Shelf", "Enable", true, "", 0, 1, 0, 0, 0);
    add(BaseLateReverb::lowShelfFrequency, "Low Shelf", "Frequency", false, "Hz", 20, 20000, 200, 0, 1);
    add(BaseLateReverb::lowShelfGain, "Low Shelf", gainName, false, gainUnit, gainMin, gainMax, gainDefault, 1, 0);
    add(BaseLateReverb::lowShelfSlope, "Low Shelf", "Slope", false, slopeUnit, slopeMin, slopeMax, shelfSlope, 1, 0);
    add(BaseLateReverb::peakEnable, "Peak", "Enable", true, "", 0, 1, 0, 0, 0);
    add(BaseLateReverb::peakFrequency, "Peak", "Frequency", false, "Hz", 20, 20000, 2000, 0, 1);
    add(BaseLateReverb::peakGain, "Peak", gainName, false, gainUnit, gainMin, gainMax, gainDefault, 1, 0);
    add(BaseLateReverb::peakBandWidth, "Peak", "BandWidth", false, "oct.", 0.01f, 8, 1, 2, 0);
    add(BaseLateReverb::peakSlope, "Peak", "Slope", false, slopeUnit, isDecay ? 25.0f : 3.0f, slopeMax,
        isDecay ? 75.0f : 12.0f, 1, 0);
    add(BaseLateReverb::highShelfEnable, "High Shelf", "Enable", true, "", 0, 1, 0, 0, 0);
    add(BaseLateReverb::highShelfFrequency, "High Shelf", "Frequency", false, "Hz", 20, 20000,
        isDecay ? 5000.0f : 2000.0f, 0, 1);
    // The decay default of 75 % is not neutral: switching this band on changes the decay at once,
    // while a level shelf at 0 dB waits for a gain.
    add(BaseLateReverb::highShelfGain, "High Shelf", gainName, false, gainUnit, gainMin, gainMax,
        isDecay ? 75.0f : 0.0f, 1, 0);
    add(BaseLateReverb::highShelfSlope, "High Shelf", "Slope", false, slopeUnit, slopeMin, slopeMax, shelfSlope, 1, 0);
    // The only band that starts switched on, and not for the input equaliser. With default
    // settings getEqFrequencyResponse therefore shows just the output high cut, at 3500 Hz and 12
    // dB per octave.
    add(BaseLateReverb::highCutEnable, "High Cut", "Enable", true, "", 0, 1, isInput ? 0.0f : 1.0f, 0, 0);
    add(BaseLateReverb::highCutFrequency, "High Cut", "Frequency", false, "Hz", 20, 20000, 3500, 0, 1);
    add(BaseLateReverb::highCutSlope, "High Cut", "Slope", false, slopeUnit, slopeMin, slopeMax, shelfSlope, 1, 0);
    return rows;
}

namespace
{
// Row order decides which array element backs which parameter, since initialiseRows hands out
// floats and switches in turn. The totals fill the member arrays exactly: 2 + 3 * 14 = 44 floats
// and 1 + 3 * 5 = 16 switches. A further row without a larger array makes at() throw during
// construction.
std::vector<Row> parameterRows()
{
    std::vector<Row> rows{{BaseLateReverb::reverbTime, "Reverb Time", false, "s", 0.1f, 32, 2, 1, 0},
                          {BaseLateReverb::freeze, "Freeze", true, "", 0, 1, 0, 0, 0},
                          {BaseLateReverb::roomSize, "Room Size", false, "%", 0, 100, 40, 1, 0}};
    for (const auto& r : BaseLateReverb::equaliserRows(BaseLateReverb::decayEq, "Decay ", true, false))
        rows.push_back(r);
    for (const auto& r : BaseLateReverb::equaliserRows(BaseLateReverb::outputEq, "EQ ", false, false))
        rows.push_back(r);
    for (const auto& r : BaseLateReverb::equaliserRows(BaseLateReverb::inputEq, "In-EQ ", false, true))
        rows.push_back(r);
    return rows;
}
} // namespace

// Without extra parameters there are numBaseParameters slots, and indices that have no row, such
// as 0 to 7, stay null.
BaseLateReverb::BaseLateReverb() : BaseLateReverb(std::vector<std::pair<int, ProcessorParameter*>>()) {}

BaseLateReverb::BaseLateReverb(const std::vector<std::pair<int, ProcessorParameter*>>& extra)
{
    // Grows to hold the highest extra index: an extra at 80 gives 81 slots, of which 75 to 79 are
    // null unless other extras fill them.
    int size = numBaseParameters;
    for (const auto& e : extra)
        size = std::max(size, e.first + 1);
    std::vector<ProcessorParameter*> slots(static_cast<size_t>(size), nullptr);
    for (const auto& e : extra)
        slots[static_cast<size_t>(e.first)] = e.second;
    // Runs after the extras are placed, so a base row wins if an extra uses the same index.
    initialiseRows(parameterRows(), m_floats, m_switches, slots);
    // Null slots are added as well; skipping them would shift later parameters away from the
    // indices that value() and isOn() use.
    for (auto* p : slots)
        addParameter(p);
}

BaseLateReverb::~BaseLateReverb() = default;

// Both limits are included; NaN and infinities are refused.
bool BaseLateReverb::isUsableSampleRate(double rate)
{
    return std::isfinite(rate) && rate >= 1000.0 && rate <= 768000.0;
}

// Starts from a gain of 1 and multiplies in each enabled band, so with everything off the curve is
// flat. The decay equaliser is left out because it sets times, not levels.
Signal32 BaseLateReverb::getEqFrequencyResponse(const std::vector<float>& frequencies) const
{
    const int n = static_cast<int>(frequencies.size());
    Signal32 response(1, n, 1.0f);
    if (n == 0)
        return response;
    const auto multiply = [&](const Signal32& band)
    {
        float* out = response.getWritePointer(0);
        const float* in = band.getReadPointer(0);
        for (int i = 0; i < n; ++i)
            out[i] *= in[i];
    };
    const int equalisers[] = {outputEq, inputEq};
    for (int band = 0; band < 5; ++band)
    {
        for (const int base : equalisers)
        {
            switch (band)
            {
            case 0:
                // A filter order adds 6 dB per octave, so a slope of 24 becomes order 4. The
                // quotient is not rounded: 15 gives 2.5.
                if (isOn(base + lowCutEnable))
                    multiply(Butterworth::evaluateHighPassFilter(frequencies, value(base + lowCutFrequency),
                                                                 value(base + lowCutSlope) / 6.0f, 0.0f));
                break;
            case 1:
                if (isOn(base + lowShelfEnable))
                    multiply(Butterworth::evaluateLowShelfFilter(frequencies, value(base + lowShelfGain),
                                                                 value(base + lowShelfFrequency),
                                                                 value(base + lowShelfSlope) / 6.0f, 0.0f));
                break;
            case 2:
                if (isOn(base + peakEnable))
                    multiply(Butterworth::evaluatePeakFilter(frequencies, value(base + peakGain),
                                                             value(base + peakFrequency), value(base + peakBandWidth),
                                                             value(base + peakSlope) / 6.0f));
                break;
            case 3:
                if (isOn(base + highShelfEnable))
                    multiply(Butterworth::evaluateHighShelfFilter(frequencies, value(base + highShelfGain),
                                                                  value(base + highShelfFrequency),
                                                                  value(base + highShelfSlope) / 6.0f, 0.0f));
                break;
            // Band 4, the high cut.
            default:
                if (isOn(base + highCutEnable))
                    multiply(Butterworth::evaluateLowPassFilter(frequencies, value(base + highCutFrequency),
                                                                value(base + highCutSlope) / 6.0f, 0.0f));
                break;
            }
        }
    }
    return response;
}
void BaseLateReverb::process(const Signal32& input, Signal32& output)
{
    output = process(input, false);
}

// The fill is needed because reused storage may still hold an earlier block.
void BaseLateReverb::silence(Signal32& output, int channels, int n)
{
    output.ensureDimensions(channels, n);
    for (int c = 0; c < channels; ++c)
        std::fill(output.getWritePointer(c), output.getWritePointer(c) + n, 0.0f);
}
} // namespace velmor::audio
