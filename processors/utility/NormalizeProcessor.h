#pragma once

#include "dsp/blocks/ItuLoudness.h"
#include "dsp/blocks/SampleRateConversion.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmor::audio
{
/** Brings a whole source to a target level with one constant gain. An analysis pass over the
    source (analyze, every block, the last one marked) measures its level by one of five methods
    and sets the gain; processing multiplies by it. Until an analysis has completed the gain is
    1.0. Processor property 7, a ChannelSelection, limits the measurement to the selected
    channels; the gain applies to all. */
class NormalizeProcessor : public BaseAudioProcessor, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("NormalizeProcessor").type;
    static constexpr int channelSelectionProperty = 7;
    static constexpr int oversampling = 4;

    enum MeasurementMethod : int
    {
        ituLoudness = 0,
        truePeak = 1,
        samplePeak = 2,
        rmsAes = 3,
        rmsMathematical = 4
    };

    enum Parameters
    {
        targetLevelIndex = 0,
        methodIndex = 1,
        absoluteGateIndex = 2,
        absoluteThresholdIndex = 3,
        relativeGateIndex = 4,
        relativeThresholdIndex = 5,
        numParameters
    };

    NormalizeProcessor();
    ~NormalizeProcessor() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    /** Clears the measures; the gain of the last completed analysis stays. */
    void reset() override;
    bool analyze(const Signal32& input, bool last) override;
    Signal32 process(const Signal32& input, bool bypass) override;
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    std::string getName() const override { return "Normalize"; }
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;

    float getGain() const { return m_gain.load(); }
    /** Whether an analysis pass has completed and set the gain. */
    bool hasAnalysis() const { return m_analysed.load(); }
    /** The level the last completed analysis measured: LUFS for the loudness, dBFS otherwise;
        minus infinity for a source without signal. */
    float getMeasuredLevel() const { return m_measuredLevel.load(); }

private:
    /** The channels the measurement takes, in order. */
    std::vector<int> measuredChannels() const;
    /** The loudness the meter's gating blocks give through both gates. */
    float gatedLoudness() const;
    /** The gain from the measured level, finite: 1.0 for a source without signal. */
    void finish(float measuredDb);
    void measureTruePeak(const Signal32& block);

    TypedProcessorParameter<float> m_target;
    TypedProcessorParameter<int> m_method;
    BoolProcessorParameter m_absoluteGate;
    TypedProcessorParameter<float> m_absoluteThreshold;
    BoolProcessorParameter m_relativeGate;
    TypedProcessorParameter<float> m_relativeThreshold;

    ItuLoudness m_loudness;
    std::atomic<float> m_gain{1.0f};
    std::atomic<bool> m_analysed{false};
    std::atomic<float> m_measuredLevel{0.0f};
    float m_truePeak = 0.0f;
    float m_samplePeak = 0.0f;
    double m_meanSquare = 0.0;
    int64_t m_blockCount = 0;
    std::vector<int> m_channels;
    bool m_loudnessReady = false;
    SampleRateConversion m_oversampler;
    // Reused from block to block so that steady processing allocates nothing.
    Signal32 m_output;
};
} // namespace velmor::audio
