#pragma once

#include "dsp/processor/ProcessingInfo.h"

#include <functional>

namespace velmor::audio
{
class BaseAudioProcessor;
class BaseAudioReader;
class BaseAudioWriter;

/** The processing pass shared by the replacing tasks: streams a reader through a processor into
    a writer until exactly the wanted number of samples is written. The first latency output
    samples are dropped; what the processor holds back (its processing delay) is pushed out by
    the audio after the range, silence past the clip's end. */
class ProcessingPass
{
public:
    /** afterBlock gets the samples written so far after every block and returns false to stop
        (a cancel). Returns false when stopped. Throws std::runtime_error when the writer refuses
        a block or the processor stops delivering audio. */
    static bool run(BaseAudioReader& reader, BaseAudioProcessor& processor, BaseAudioWriter& writer, int channels,
                    int blockSize, long long total, const ProcessingInfo& info,
                    const std::function<bool(long long written)>& afterBlock);
};
} // namespace velmor::audio
