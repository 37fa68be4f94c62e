#pragma once

#include "dsp/processor/BaseAudioWriter.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"
#include "dsp/signal/SignalQueue.h"

#include <memory>

namespace velmor::files
{
class OutputStream;
}

namespace velmor::audio
{
/** Samples per envelope level: the sample rate times 0.01, rounded (441 at 44.1 kHz); at least 1. */
int getSamplesPerEnvelopeLevel(double sampleRate);

/** Writes one record per N samples: the minimum of every channel, then the maximum of every
    channel, as little-endian floats. Samples after the last complete level stay queued. */
class EnvelopeEncoder : public BaseAudioWriter
{
public:
    EnvelopeEncoder(std::shared_ptr<files::OutputStream> output, const AudioFormat& format);

    /** Returns the signal's length, or 0 when a record could not be written in full. */
    int write(const Signal32& signal) override;

    long long getNumOfLevels() const { return m_levels; }
    int getNumOfSamplesPerLevel() const { return m_samplesPerLevel; }

private:
    SignalQueue<Signal32> m_queue;
    Signal32 m_block;
    std::vector<float> m_records;
    std::shared_ptr<files::OutputStream> m_output;
    AudioFormat m_format;
    int m_samplesPerLevel;
    long long m_levels = 0;
};
} // namespace velmor::audio
