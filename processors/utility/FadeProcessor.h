#pragma once

#include "core/types/Range.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor::audio
{
/** Multiplies the audio by a fade-in or fade-out curve over the processing range that the host
    gives as processor property 3 (a Range<long long> of sample positions, end exclusive).
    Without that property the audio passes unchanged. */
class FadeProcessor : public BaseAudioProcessor, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("FadeProcessor").type;
    static constexpr int processingRangeProperty = 3;

    enum FadeFunction : int
    {
        exponential = 1,
        linear = 2,
        sinusoidal = 3,
        logarithmic = 4,
        powerLinear = 5,
        powerSinusoidal = 6
    };

    enum FadeDirection : int
    {
        fadeIn = 0,
        fadeOut = 1
    };

    enum Parameters
    {
        functionIndex = 0,
        directionIndex = 1,
        rangeIndex = 2,
        numParameters
    };

    FadeProcessor();
    ~FadeProcessor() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** Back to the start of the processing range (0 without one). */
    void reset() override;
    void setProcessingPosition(int64_t position) override;
    Signal32 process(const Signal32& input, bool bypass) override;
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    std::string getName() const override { return "Fade"; }
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;

    int64_t getProcessingPosition() const { return m_position.load(); }
    /** The processing range the host gave, if it gave one of the right kind. */
    std::optional<types::Range<long long>> getProcessingRange() const;

    /** The gain of a fade of the length at an offset from its start, limited to 0 .. 1. A
        fade of no length fades nothing: gain 1. */
    static float gainAt(int function, int direction, float rangeDb, long long offset, long long length);
    /** Multiplies the signal in place by the gains at offset, offset + 1, ... of the fade. */
    static void applyCurve(int function, int direction, float rangeDb, long long offset, long long length,
                           Signal32& signal);

private:
    TypedProcessorParameter<int> m_function;
    TypedProcessorParameter<int> m_direction;
    TypedProcessorParameter<float> m_range;
    std::atomic<int64_t> m_position{0};
    // Reused from block to block so that steady processing allocates nothing.
    Signal32 m_output;
};
} // namespace velmor::audio
