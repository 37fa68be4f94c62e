#pragma once

#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/signal/Signal32.h"

#include <mutex>

namespace velmor::audio
{
/** Maps one speaker layout onto another at a common sample rate, with gains from the speakers'
    positions: each output speaker takes the input speakers near it, its gains summing to 1. */
class ChannelFormatConversion : public BaseAudioProcessor
{
public:
    ChannelFormatConversion() = default;

    /** Builds the gain matrix; false, with the formats stored but no matrix, when the sample
        rates differ. Unchanged formats change nothing. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** The input mixed into the output layout; the input itself with bypass, for an empty input,
        or while the formats have no matrix. */
    Signal32 process(const Signal32& input, bool bypass) override;
    std::string getName() const override;

    /** Row per output speaker, one sample per input speaker. */
    Signal32 getGainMatrix() const;
    /** Replaces the matrix from the formats, for a fixed routing; same layout as above. */
    void setGainMatrix(const Signal32& matrix);

private:
    mutable std::recursive_mutex m_mutex;
    Signal32 m_gainMatrix;
    bool m_haveMatrix = false;
};
} // namespace velmor::audio
