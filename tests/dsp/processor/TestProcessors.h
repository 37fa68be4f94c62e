#pragma once

#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseCustomData.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/ProcessorRegistry.h"
#include "dsp/processor/TypedProcessorParameter.h"

#include <memory>
#include <string>
#include <vector>

namespace zelvane::test
{
/** Gain in dB with a polarity switch and a three-way choice; entry 1 is left empty. */
class GainProcessor : public velmor::audio::BaseAudioProcessor
{
public:
    enum class Mode : int
    {
        first,
        second,
        third
    };

    static constexpr velmor::UUID m_uuid{0x0A51E001, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

    GainProcessor();

    velmor::audio::Signal32 process(const velmor::audio::Signal32& input, bool bypass) override;
    std::string getName() const override { return "Gain"; }
    velmor::UUID getUniqueIdentifier() const override { return m_uuid; }

    velmor::audio::TypedProcessorParameter<float> m_gain;
    velmor::audio::BoolProcessorParameter m_invert;
    velmor::audio::TypedProcessorParameter<Mode> m_mode;
};

/** Delays every channel by a whole number of samples; keeps its delay line also when
    bypassed. */
class DelayProcessor : public velmor::audio::BaseAudioProcessor
{
public:
    static constexpr velmor::UUID m_uuid{0x0A51E002, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x67}};

    DelayProcessor();

    bool setFormat(const velmor::audio::AudioFormat& input, const velmor::audio::AudioFormat& output) override;
    velmor::audio::ProcessingInfo getProcessingInfo() const override;
    void reset() override;
    velmor::audio::Signal32 process(const velmor::audio::Signal32& input, bool bypass) override;
    std::string getName() const override { return "Delay"; }
    velmor::UUID getUniqueIdentifier() const override { return m_uuid; }

    velmor::audio::TypedProcessorParameter<int> m_delay;

private:
    std::vector<std::vector<float>> m_history;
};

/** A level and one data element named "Curve" holding arbitrary bytes. */
class CurveProcessor : public velmor::audio::BaseAudioProcessor, public velmor::audio::BaseCustomData
{
public:
    static constexpr velmor::UUID m_uuid{0x0A51E003, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x68}};

    CurveProcessor();

    void getCustomDataElements(std::vector<velmor::audio::ProcessorDataElement>& elements) override;
    void setCustomDataElements(const std::vector<velmor::audio::ProcessorDataElement>& elements) override;
    std::string getName() const override { return "Curve"; }
    velmor::UUID getUniqueIdentifier() const override { return m_uuid; }

    velmor::audio::TypedProcessorParameter<float> m_level;
    std::vector<char> m_curve{1, 2, 3};
    int m_setCalls = 0;
};

/** The three test processors and the processor chain. */
std::shared_ptr<velmor::audio::ProcessorRegistry> makeTestRegistry();
} // namespace zelvane::test
