#include "dsp/filters/HighFrequencySynthesis.h"

#include "dsp/blocks/Butterworth.h"
#include "dsp/processor/WindowFunctions.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
constexpr float noiseFloor = 1.58489256e-5f; // -96 dB

/** A Hann window for every channel, each channel summing to 1. */
Signal32 normalisedHann(int channels, int length)
{
    Signal32 window = WindowFunctions::generateHannWindow(channels, length);
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            sum += window.getReadPointer(c)[i];
    return window * (static_cast<float>(channels) / sum);
}
} // namespace

HighFrequencySynthesis::HighFrequencySynthesis()
    : m_envelopeSmoothingFilter(Signal32(1, 1, 1.0f)), m_gainSmoothingFilter(Signal32(1, 1, 1.0f))
{
    struct Row
    {
        const char* name;
        const char* unit;
        float minimum, maximum, defaultValue;
        int decimals, scale;
    };
    static const Row rows[numParameters] = {
        {"Dry level", "dB", -48.0f, 12.0f, 0.0f, 2, 0},
        {"Effect level", "dB", -48.0f, 12.0f, 0.0f, 2, 0},
        {"Low-cut frequency", "Hz", 4000.0f, 24000.0f, 10000.0f, 1, 1},
        {"Low-cut slope", "dB/Oct.", 6.0f, 240.0f, 48.0f, 2, 0},
        {"Low-shelf frequency", "Hz", 4000.0f, 24000.0f, 12000.0f, 1, 1},
        {"Low-shelf gain", "dB", -24.0f, 24.0f, 0.0f, 2, 0},
        {"Low-shelf slope", "dB/Oct.", 6.0f, 240.0f, 12.0f, 2, 0},
        {"High-shelf frequency", "Hz", 4000.0f, 24000.0f, 14000.0f, 1, 1},
        {"High-shelf gain", "dB", -24.0f, 24.0f, 0.0f, 2, 0},
        {"High-shelf slope", "dB/Oct.", 6.0f, 240.0f, 12.0f, 2, 0},
        {"High-cut frequency", "Hz", 4000.0f, 24000.0f, 20000.0f, 1, 1},
        {"High-cut slope", "dB/Oct.", 6.0f, 240.0f, 48.0f, 2, 0},
    };
    for (int i = 0; i < numParameters; ++i)
    {
        const Row& row = rows[i];
        m_parameters[static_cast<size_t>(i)].initialize(row.name, row.unit, row.minimum, row.maximum,
                                                        row.defaultValue, row.decimals, row.scale);
        addParameter(&m_parameters[static_cast<size_t>(i)]);
    }
}

HighFrequencySynthesis::~HighFrequencySynthesis() = default;

std::string HighFrequencySynthesis::getName() const
{
    return "Durivoru";
}

bool HighFrequencySynthesis::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    if (input.getSampleRate() != output.getSampleRate())
        return false;
    const double rate = input.getSampleRate();
    const int n = nearestPowerOfTwo(static_cast<int>(rate / 100.0));
    if (n < 4 || !configureFrames(n, n / 4))
        return false;

    const int bins = n / 2 + 1;
    const int channels = std::max(1, input.getNumChannels());
    m_envelopeOctaveMap.createInterpolationMap(bins, bins, [](double x) { return 0.5 * x; });
    m_binFrequencies.resize(static_cast<size_t>(bins));
    for (int k = 0; k < bins; ++k)
        m_binFrequencies[static_cast<size_t>(k)] = static_cast<float>(k * rate / n);
    const int envelopeLength = bins / 20 >= 4 ? bins / 20 : 3;
    m_envelopeSmoothingFilter.setImpulseResponse(normalisedHann(channels, envelopeLength));
    m_gainSmoothingFilter.setImpulseResponse(normalisedHann(channels, 9));
    m_noiseGenerator.initializeUniform(channels, noiseFloor, 0.0f, static_cast<unsigned>(m_seeds()));
    updateFilter();
    reset();
    return true;
}

void HighFrequencySynthesis::reset()
{
    flush();
}

void HighFrequencySynthesis::updateFilter()
{
    const auto value = [this](int i) { return m_parameters[static_cast<size_t>(i)].getValue(); };
    const auto& f = m_binFrequencies;
    const Signal32 curve =
        Butterworth::evaluateHighPassFilter(f, value(lowCutFrequency), value(lowCutSlope) / 6.0f, 0.0f) *
        Butterworth::evaluateLowShelfFilter(f, value(lowShelfGain), value(lowShelfFrequency),
                                            value(lowShelfSlope) / 6.0f, 0.0f) *
        Butterworth::evaluateHighShelfFilter(f, value(highShelfGain), value(highShelfFrequency),
                                             value(highShelfSlope) / 6.0f, 0.0f) *
        Butterworth::evaluateLowPassFilter(f, value(highCutFrequency), value(highCutSlope) / 6.0f, 0.0f);
    m_filterCurve = curve.createMultichannelSignal(std::max(1, m_inputFormat.getNumChannels()));
}

void HighFrequencySynthesis::decayTowards(Signal32& display, const Signal32& sum, float fall)
{
    const int bins = sum.getNumSamples();
    if (display.getNumSamples() != bins)
    {
        display = sum;
        return;
    }
    float* d = display.getWritePointer(0);
    const float* s = sum.getReadPointer(0);
    for (int k = 0; k < bins; ++k)
    {
        const float difference = s[k] - d[k];
        d[k] += fall * std::min(difference, 0.0f) + std::max(difference, 0.0f);
    }
}

std::vector<ComplexSignal32> HighFrequencySynthesis::process(const ComplexSignal32& spectrum, const Signal32&,
                                                             bool bypass)
{
    const int channels = spectrum.getNumChannels();
    const int bins = spectrum.getNumSamples();
    if (channels < 1 || bins != m_frameSize / 2 + 1 || m_filterCurve.getNumChannels() < channels)
        return {spectrum};

    bool bandChanged = false;
    for (int i = lowCutFrequency; i < numParameters; ++i)
        bandChanged = m_parameters[static_cast<size_t>(i)].fetchChanged() || bandChanged;
    m_parameters[dryLevel].fetchChanged();
    m_parameters[effectLevel].fetchChanged();
    if (bandChanged)
        updateFilter();

    const Signal32 magnitudes = spectrum.getMagnitudeSignal();
    const Signal32 phases = spectrum.getPhaseSignal();

    // The broadband envelope: noise keeps empty bins from vanishing, and every strict local peak
    // is flattened so that tones do not lift the octave above them.
    Signal32 flattened = magnitudes + Signal32(m_noiseGenerator.generate(bins)).extractChannels(0, channels);
    if (bins > 4)
        for (int c = 0; c < channels; ++c)
        {
            const float* m = magnitudes.getReadPointer(c);
            float* w = flattened.getWritePointer(c);
            for (int j = 0; j + 4 < bins; ++j)
                if (m[j + 2] > std::max(m[j + 1], m[j + 3]))
                    std::fill_n(w + j, 5, std::min(m[j], m[j + 4]));
        }
    const Signal32 envelope = m_envelopeSmoothingFilter.applyDirectly(flattened, true);
    const Signal32 target = m_filterCurve * m_envelopeOctaveMap.apply(envelope);
    const Signal32 present =
        m_envelopeSmoothingFilter.applyDirectly(Signal32::lowerBound(magnitudes, noiseFloor), true);
    const Signal32 gain = m_gainSmoothingFilter.applyDirectly(target / present, true);

    const float dry = std::pow(10.0f, m_parameters[dryLevel].getValue() / 20.0f);
    const float effect = std::pow(10.0f, m_parameters[effectLevel].getValue() / 20.0f);
    const Signal32 output = magnitudes * dry + (gain * effect) * magnitudes;

    const double rate = m_inputFormat.getSampleRate();
    const float fall = 1.0f - std::pow(10.0f, -static_cast<float>(m_hopSize) * m_displayDecayRate /
                                                  static_cast<float>(rate) / 20.0f);
    {
        std::lock_guard<std::mutex> lock(m_displayMutex);
        decayTowards(m_outputDisplaySpectrum, Signal32::sumChannels(output), fall);
        decayTowards(m_inputDisplaySpectrum, Signal32::sumChannels(magnitudes), fall);
    }
    return {ComplexSignal32::fromPolar(bypass ? magnitudes : output, phases)};
}

Signal32 HighFrequencySynthesis::getInputDisplaySpectrum() const
{
    std::lock_guard<std::mutex> lock(m_displayMutex);
    return m_inputDisplaySpectrum;
}

Signal32 HighFrequencySynthesis::getOutputDisplaySpectrum() const
{
    std::lock_guard<std::mutex> lock(m_displayMutex);
    return m_outputDisplaySpectrum;
}
} // namespace velmor::audio
