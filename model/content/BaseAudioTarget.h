#pragma once

#include <memory>

namespace velmor::audio
{
class AudioFormat;
class BaseAudioWriter;

/** Something new audio can be written into: its format is set first, then a writer made. */
class BaseAudioTarget
{
public:
    virtual ~BaseAudioTarget() = default;
    virtual std::shared_ptr<BaseAudioWriter> createAudioWriter() = 0;
    virtual void setFormat(const AudioFormat& format) = 0;
};
} // namespace velmor::audio
