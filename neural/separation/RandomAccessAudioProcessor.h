#pragma once

#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseAudioReader.h"

#include <memory>

namespace velmor::audio
{
/** A processor that may be given the reader its input comes from, and then reads ahead by
    itself instead of waiting for the caller's blocks. */
class RandomAccessAudioProcessor : public BaseAudioProcessor
{
public:
    RandomAccessAudioProcessor() = default;
    ~RandomAccessAudioProcessor() override;

    /** The base only keeps the reader, releasing the previous one. */
    virtual void setSource(std::shared_ptr<BaseAudioReader> reader);
    /** Called when the processor's editor window opens; the base does nothing. */
    virtual void startBackgroundProcessing();

    const std::shared_ptr<BaseAudioReader>& getSource() const noexcept { return m_source; }

protected:
    std::shared_ptr<BaseAudioReader> m_source;
};
} // namespace velmor::audio
