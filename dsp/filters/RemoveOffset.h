#pragma once

#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/ProcessorTypeTable.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace velmor::audio
{
/** Removes a constant offset from every channel. An analysis pass over the whole source learns
    each channel's mean; processing subtracts it. Without an analysis pass the signal passes
    unchanged. */
class RemoveOffset : public BaseAudioProcessor
{
public:
    static constexpr UUID m_uuid = processorTypeRow("RemoveOffset").type;

    RemoveOffset() = default;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    /** Restarts the analysis count; learnt offsets survive until the next pass replaces them. */
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    /** Folds one block into the running means. */
    bool analyze(const Signal32& input, bool last) override;
    std::string getName() const override;
    UUID getUniqueIdentifier() const override { return m_uuid; }

    /** The offset subtracted from each channel. */
    std::vector<double> getOffsets() const;

private:
    mutable std::recursive_mutex m_lock;
    std::vector<double> m_offsets;
    // Samples analysed since the last reset: the mean weighs every sample equally, so a
    // short last block does not count as much as a full one.
    int64_t m_analysedSamples = 0;
};
} // namespace velmor::audio
