#pragma once

#include "dsp/blocks/SampleRateConversion.h"
#include "dsp/filters/FormantScaling.h"
#include "dsp/filters/TimeScaleModification.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "dsp/signal/SignalQueue.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <memory>
#include <string>
#include <vector>

namespace velmor::audio
{
/** Shifts the pitch by an interval and a fine tuning: the formant scaler (keeping the timbre),
    the resampler (moving the pitch and the duration together) and the time stretcher (giving
    the duration back), chained; shifting up, the stretcher runs before the resampler. The
    cores' parameters follow this processor's as soon as they are set, so that no table is built
    on the processing thread. */
class TransposeProcessor : public BaseAudioProcessor, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("TransposeProcessor").type;

    enum TransposeDirection
    {
        up = 0,
        down = 1
    };

    enum Parameters
    {
        intervalIndex = 0,
        directionIndex,
        fineTuningIndex,
        maintainDurationIndex,
        maintainTimbreIndex,
        timbreSmoothingIndex,
        numParameters
    };

    TransposeProcessor();
    ~TransposeProcessor() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    void resetParameterValue(int index) override;
    std::string getName() const override;
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;

    /** The shift in semitones: the interval, negated when the direction is down, plus the cents. */
    float getSemitones() const;
    /** The pitch in percent of the input's: 100 x 2^(semitones / 12). */
    float getPitchPercent() const;

    const TimeScaleModification& getTimeStretcher() const { return *m_stretcher; }
    const SampleRateConversion& getResampler() const { return *m_resampler; }
    const FormantScaling& getFormantScaler() const { return *m_formants; }

private:
    /** Hands the pitch and the options to the cores. */
    void forwardParameters();
    /** The formant scaler's output at about the pace of the input (n samples a call). */
    const Signal32& evenOut(const Signal32& shaped, int n);

    std::shared_ptr<TimeScaleModification> m_stretcher;
    std::shared_ptr<SampleRateConversion> m_resampler;
    std::shared_ptr<FormantScaling> m_formants;
    // Whether the last block was stretched before it was resampled.
    bool m_stretchedFirst = false;
    // The formant scaler's output held back to even out its whole hops, and the block handed on.
    SignalQueue<Signal32> m_evenQueue;
    Signal32 m_evened;
    TypedProcessorParameter<int> m_interval;
    TypedProcessorParameter<TransposeDirection> m_direction;
    TypedProcessorParameter<float> m_fineTuning;
    BoolProcessorParameter m_maintainDuration;
    BoolProcessorParameter m_maintainTimbre;
    TypedProcessorParameter<float> m_timbreSmoothing;
};
} // namespace velmor::audio
