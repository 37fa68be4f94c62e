#pragma once

#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "dsp/signal/SignalQueue.h"
#include "neural/selection/FrequencyScale.h"
#include "neural/selection/TimeFrequencyGeometry.h"

#include <cstdint>
#include <memory>

namespace velmor::audio
{
class TimeFrequencyMask;

/** Applies a region processor only inside a time-frequency selection.

    Each frame's spectrum is weighted by the selection's mask; the resynthesised part inside the
    selection goes through the region processor, and the output is
    dry gain x (input - inside part) + processed gain x processed inside part, aligned with the
    input. The owner gives the geometry and the region processor, sets the formats, resets, sets
    the processing position of the first input sample and streams, all on one thread.
*/
class FilteringProcessor : public BaseSpectralProcessor
{
public:
    FilteringProcessor();
    ~FilteringProcessor() override;

    /** False when input and output differ in channel count or sample rate. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** Starts a new stream; reads the region processor's reported latency. The region processor
        itself is not reset, nor is the position. */
    void reset() override;
    /** The stream position of the next input sample; also given to the region processor. */
    void setProcessingPosition(int64_t position) override;
    Signal32 process(const Signal32& input, bool bypass) override;
    std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    std::string getName() const override { return "Dynamic Filter"; }

    void setFilterGeometry(const TimeFrequencyGeometry& geometry);
    /** Gives it the formats when they are set; its latency is read at the next reset. */
    void setRegionProcessor(std::shared_ptr<BaseAudioProcessor> processor);

    TypedProcessorParameter<float> m_dryGain;
    TypedProcessorParameter<float> m_processedGain;
    TypedProcessorParameter<FrequencyScale> m_frequencyScale;

private:
    bool hasUsableInputFormat() const;
    /** Call with m_mutex held. */
    void rebuildMask();

    std::shared_ptr<BaseAudioProcessor> m_regionProcessor;
    TimeFrequencyGeometry m_geometry;
    int64_t m_position = 0;
    int32_t m_regionLatency = 0;
    SignalQueue<Signal32> m_dryQueue;
    SignalQueue<Signal32> m_selectionQueue;
    SignalQueue<Signal32> m_processedQueue;
    std::unique_ptr<TimeFrequencyMask> m_mask;
};
} // namespace velmor::audio
