/*
 * Measures a source block by block and turns its level into one gain. setFormat picks the measured
 * channels and prepares the loudness meter and the oversampler; analyze then feeds the measure of
 * the chosen method until the last block, where finish publishes level and gain through atomics.
 * The measures accumulate across blocks, so a new pass has to start from reset. process reads the
 * gain and nothing else of the analysis.
 */
#include "processors/utility/NormalizeProcessor.h"

#include "core/types/ChannelSelection.h"
#include "dsp/processor/SingleInputProcessing.h"
#include "dsp/signal/VectorOperations.h"
#include "processors/utility/NormalizeUI.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor::audio
{
namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

/** The block's selected channels, in order; the block itself when it takes them all. */
Signal32 selectChannels(const Signal32& block, const std::vector<int>& channels)
{
    // The list holds distinct channels in ascending order, so an equal count means the whole block
    // and saves a copy. Otherwise channels {0, 2} of a four-channel block become channels 0 and 1
    // of the result.
    if (static_cast<int>(channels.size()) == block.getNumChannels())
        return block;
    Signal32 selected(static_cast<int>(channels.size()), block.getNumSamples());
    for (size_t k = 0; k < channels.size(); ++k)
        if (channels[k] < block.getNumChannels())
            std::copy_n(block.getReadPointer(channels[k]), block.getNumSamples(),
                        selected.getWritePointer(static_cast<int>(k)));
    return selected;
}

// The largest absolute sample over all channels, 0 for an empty block.
float peakOf(const Signal32& block)
{
    float peak = 0.0f;
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* x = block.getReadPointer(c);
        for (int i = 0; i < block.getNumSamples(); ++i)
            peak = std::max(peak, std::abs(x[i]));
    }
    return peak;
}
} // namespace

NormalizeProcessor::NormalizeProcessor()
{
    // Parameters are added in the order of the Parameters enum, whose values the panel uses as
    // indices.
    m_target.initialize("TargetLevel", "dB", -48.0f, 6.0f, -23.0f, 2);
    addParameter(&m_target);
    m_method.initialize("MeasurementMethod", "", ituLoudness, rmsMathematical, ituLoudness, 0);
    addParameter(&m_method);
    m_absoluteGate.initialize("EnableAbsoluteGate", "", true);
    addParameter(&m_absoluteGate);
    m_absoluteThreshold.initialize("AbsoluteGateThreshold", "dB", -112.0f, -48.0f, -70.0f, 1);
    addParameter(&m_absoluteThreshold);
    m_relativeGate.initialize("EnableRelativeGate", "", true);
    addParameter(&m_relativeGate);
    m_relativeThreshold.initialize("RelativeGateThreshold", "dB", -48.0f, 0.0f, -10.0f, 1);
    addParameter(&m_relativeThreshold);
    initializePresetHandling(this);
}

NormalizeProcessor::~NormalizeProcessor() = default;

std::vector<int> NormalizeProcessor::measuredChannels() const
{
    // Another kind of value selects nothing in particular: every channel is measured.
    const ChannelSelection selection = getProperty<ChannelSelection>(channelSelectionProperty, ChannelSelection());
    std::vector<int> channels;
    for (int c = 0; c < m_inputFormat.getNumChannels(); ++c)
        if (selection.isSelected(c))
            channels.push_back(c);
    return channels;
}

bool NormalizeProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // Comes first because measuredChannels counts the channels of m_inputFormat. The selection is
    // read here and not per block, so a changed selection counts from the next setFormat on.
    BaseAudioProcessor::setFormat(input, output);
    m_channels = measuredChannels();
    const int measured = static_cast<int>(m_channels.size());
    const double rate = input.getSampleRate();
    // Stays false unless the meter accepts the format below; reset and gatedLoudness check it
    // before they use the meter.
    m_loudnessReady = false;
    if (measured > 0 && rate > 0.0)
    {
        // Both measuring blocks see just the selected channels, in a default mapping for their
        // number. At 48 kHz the oversampler delivers 192 kHz.
        AudioFormat in;
        in.setSampleRate(rate);
        in.createDefaultChannelMapping(measured);
        AudioFormat up;
        up.setSampleRate(rate * oversampling);
        up.createDefaultChannelMapping(measured);
        m_oversampler.setFormat(in, up);
        m_oversampler.setParameterValue(SampleRateConversion::linearInterpolationIndex, 0.0f, nullptr, true);
        try
        {
            m_loudness.setFormat(in);
            m_loudnessReady = true;
        }
        catch (const std::invalid_argument&)
        {
            // A rate too low for the loudness blocks: that method measures nothing there.
        }
    }
    reset();
    return true;
}

ProcessingInfo NormalizeProcessor::getProcessingInfo() const
{
    ProcessingInfo info;
    info.processingKind = ProcessingInfo::needsAnalysis;
    info.length = -1;
    return info;
}

void NormalizeProcessor::reset()
{
    if (m_loudnessReady)
        m_loudness.reset();
    m_oversampler.reset();
    m_truePeak = 0.0f;
    m_samplePeak = 0.0f;
    m_meanSquare = 0.0;
    m_blockCount = 0;
}

void NormalizeProcessor::measureTruePeak(const Signal32& block)
{
    // An oversampler that was not set up for this number of channels is not run, and the peak
    // stays as it was.
    if (block.getNumChannels() == 0 || block.getNumChannels() != m_oversampler.getInputFormat().getNumChannels())
        return;
    // The higher rate brings out peaks that lie between the input samples.
    m_truePeak = std::max(m_truePeak, peakOf(m_oversampler.process(block, false)));
}

bool NormalizeProcessor::analyze(const Signal32& input, bool last)
{
    const Signal32 block = selectChannels(input, m_channels);
    switch (m_method.getValue())
    {
    case ituLoudness:
        if (m_loudnessReady && block.getNumChannels() > 0)
            m_loudness.measure(block);
        if (last)
            finish(gatedLoudness());
        break;
    case truePeak:
        measureTruePeak(block);
        if (last)
        {
            // The oversampler holds the last samples back: push them out with silence.
            const int held = m_oversampler.getProcessingInfo().processingDelay + 1;
            // The silence takes the same path as the audio, so a peak near the end of the source
            // still reaches m_truePeak.
            if (block.getNumChannels() > 0 && held > 0)
                measureTruePeak(Signal32(block.getNumChannels(), held, 0.0f));
            // A peak of 0.5 gives about -6.02 dB.
            finish(m_truePeak > 0.0f ? 20.0f * std::log10(m_truePeak) : minusInfinity);
        }
        break;
    case samplePeak:
        m_samplePeak = std::max(m_samplePeak, peakOf(block));
        if (last)
            finish(m_samplePeak > 0.0f ? 20.0f * std::log10(m_samplePeak) : minusInfinity);
        break;
    case rmsAes:
    case rmsMathematical:
        // An empty block would divide by zero below, so it is left out and not counted.
        if (block.getNumChannels() > 0 && block.getNumSamples() > 0)
        {
            float sum = 0.0f;
            for (int c = 0; c < block.getNumChannels(); ++c)
            {
                const float* x = block.getReadPointer(c);
                for (int i = 0; i < block.getNumSamples(); ++i)
                    sum += x[i] * x[i];
            }
            const double q = sum / (static_cast<double>(block.getNumChannels()) * block.getNumSamples());
            const auto k = static_cast<double>(m_blockCount);
            // Running mean of the block values, which needs no stored history: 0.25 followed by
            // 0.75 gives (1 * 0.25 + 0.75) / 2 = 0.5.
            m_meanSquare = (k * m_meanSquare + q) / (k + 1.0);
            ++m_blockCount;
        }
        // A full-scale sine has a mean square of 0.5: doubled it gives 0 dB, undoubled about -3.01
        // dB. The factor is 10 and not 20 because this is a power.
        if (last)
        {
            // The AES convention reads a full-scale sine as 0 dB.
            const double power = m_method.getValue() == rmsAes ? 2.0 * m_meanSquare : m_meanSquare;
            finish(power > 0.0 ? static_cast<float>(10.0 * std::log10(power)) : minusInfinity);
        }
        break;
    default:
        break;
    }
    return true;
}

float NormalizeProcessor::gatedLoudness() const
{
    // Minus infinity makes finish choose a gain of 1.0.
    if (!m_loudnessReady)
        return minusInfinity;
    // If the meter's block is four steps long, first is 4 - 1 = 3, and integration starts at the
    // fourth value.
    const auto& levels = m_loudness.getMomentaryValues();
    // The meter's window starts filled with silence: its first blocks reach back before the
    // source and are no gating blocks of it.
    const size_t first =
        m_loudness.getStep() > 0
            ? static_cast<size_t>(std::max(0, m_loudness.getMomentaryBlock() / m_loudness.getStep() - 1))
            : 0;
    // A gate that is switched off gets a threshold of minus infinity, below any finite level, so
    // it holds nothing back.
    const double absolute = m_absoluteGate.getValue() ? m_absoluteThreshold.getValue() : -HUGE_VAL;
    const double relative = m_relativeGate.getValue() ? m_relativeThreshold.getValue() : -HUGE_VAL;
    return static_cast<float>(ItuLoudness::integrate(levels, first, absolute, relative));
}

// The difference to the target in dB becomes a factor: a target of -23 and a measured -29 give +6
// dB, a gain of about 1.995.
void NormalizeProcessor::finish(float measuredDb)
{
    m_measuredLevel = measuredDb;
    // A source without signal has no level to move: it keeps its level.
    const float gain = std::isfinite(measuredDb)
                           ? static_cast<float>(std::pow(10.0, (m_target.getValue() - measuredDb) / 20.0))
                           : 1.0f;
    // An extremely low level can ask for more than a float holds; the gain is then 1.0 too.
    m_gain = std::isfinite(gain) ? gain : 1.0f;
    // Set last, so that a thread that sees hasAnalysis return true also finds the level and gain
    // already stored.
    m_analysed = true;
}

Signal32 NormalizeProcessor::process(const Signal32& input, bool bypass)
{
    if (bypass)
        return input;
    // Loaded once, so the whole block gets the same gain even if an analysis finishes meanwhile.
    const float gain = m_gain.load();
    const int channels = input.getNumChannels();
    const int n = input.getNumSamples();
    m_output.ensureDimensions(channels, n);
    for (int c = 0; c < channels; ++c)
        vo::constantMultiply(input.getReadPointer(c), gain, m_output.getWritePointer(c), n);
    return m_output;
}

void NormalizeProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

std::shared_ptr<ProcessorUI> NormalizeProcessor::createUserInterface()
{
    return std::make_shared<NormalizeUI>(this);
}
} // namespace velmor::audio
