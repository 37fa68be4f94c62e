/*
 * Implements small processors with predictable results for tests, and a registry that can create
 * them. Gain computes from its parameters alone, Delay carries samples from call to call in
 * m_history, and Curve passes a block of bytes through the custom data interface.
 */
#include "tests/dsp/processor/TestProcessors.h"

#include "dsp/processor/CompositeAudioProcessor.h"

#include <cmath>

namespace zelvane::test
{
using namespace velmor::audio;

GainProcessor::GainProcessor()
{
    m_gain.initialize("Gain", "dB", -60.0f, 12.0f, 0.0f, 1);
    m_invert.initialize("Invert", "", false);
    m_mode.initialize("Mode", "", {"First", "Second", "Third"}, Mode::first);
    addParameter(&m_gain);
    // Takes up index 1, which leaves Invert at 2 and Mode at 3; the order of these calls fixes the
    // indices.
    addParameter(nullptr);
    addParameter(&m_invert);
    addParameter(&m_mode);
}

Signal32 GainProcessor::process(const Signal32& input, bool bypass)
{
    if (bypass)
        return input;
    // Decibels to a linear factor: -20 dB gives 0.1, or -0.1 when inverted.
    const float factor = std::pow(10.0f, m_gain.getValue() / 20.0f) * (m_invert.getValue() ? -1.0f : 1.0f);
    return input * factor;
}

DelayProcessor::DelayProcessor()
{
    m_delay.initialize("Delay", "samples", 0, 4800, 64, 0);
    addParameter(&m_delay);
}

bool DelayProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // Must come before reset, which sizes the delay lines by the stored input format.
    BaseAudioProcessor::setFormat(input, output);
    reset();
    return true;
}

ProcessingInfo DelayProcessor::getProcessingInfo() const
{
    ProcessingInfo info;
    info.processingDelay = m_delay.getValue();
    return info;
}

void DelayProcessor::reset()
{
    m_delay.fetchChanged();
    m_history.assign(static_cast<size_t>(getInputFormat().getNumChannels()),
                     std::vector<float>(static_cast<size_t>(m_delay.getValue()), 0.0f));
}

Signal32 DelayProcessor::process(const Signal32& input, bool bypass)
{
    // A new delay, or more channels than lines, restarts all lines with silence; fewer channels
    // keep them.
    if (m_delay.fetchChanged() || static_cast<int>(m_history.size()) < input.getNumChannels())
    {
        m_history.assign(static_cast<size_t>(input.getNumChannels()),
                         std::vector<float>(static_cast<size_t>(m_delay.getValue()), 0.0f));
    }

    const int samples = input.getNumSamples();
    Signal32 output(input.getNumChannels(), samples);
    for (int c = 0; c < input.getNumChannels(); ++c)
    {
        auto& history = m_history[static_cast<size_t>(c)];
        // Between calls a line holds exactly the delay's number of samples, so blocks may be
        // shorter or longer than it. With a delay of 2, the line {0, 0} and the block {1, 2, 3}
        // give {0, 0, 1} and leave {2, 3}.
        history.insert(history.end(), input.getReadPointer(c), input.getReadPointer(c) + samples);
        std::copy(history.begin(), history.begin() + samples, output.getWritePointer(c));
        history.erase(history.begin(), history.begin() + samples);
    }
    return bypass ? input : output;
}

CurveProcessor::CurveProcessor()
{
    m_level.initialize("Level", "%", 0.0f, 100.0f, 50.0f, 2);
    addParameter(&m_level);
}

void CurveProcessor::getCustomDataElements(std::vector<ProcessorDataElement>& elements)
{
    elements.emplace_back("Curve", m_curve.data(), static_cast<int>(m_curve.size()));
}

void CurveProcessor::setCustomDataElements(const std::vector<ProcessorDataElement>& elements)
{
    ++m_setCalls;
    for (const auto& element : elements)
    {
        if (element.getName() != "Curve")
            continue;
        auto& data = *element.getData();
        std::vector<char> bytes(static_cast<size_t>(data.getLength()));
        // The stream may have been read before, so its position is not relied on.
        data.setPosition(0);
        if (!bytes.empty())
            data.read(bytes.data(), static_cast<int>(bytes.size()));
        // An empty element clears the curve, and of several named "Curve" the last one wins.
        m_curve = bytes;
    }
}

std::shared_ptr<ProcessorRegistry> makeTestRegistry()
{
    auto registry = std::make_shared<ProcessorRegistry>();
    registry->addProcessor<GainProcessor>();
    registry->addProcessor<DelayProcessor>();
    registry->addProcessor<CurveProcessor>();
    registry->addProcessor<CompositeAudioProcessor>();
    return registry;
}
} // namespace zelvane::test
