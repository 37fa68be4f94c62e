#pragma once

#include "dsp/signal/AudioFormat.h"
#include "model/content/BaseEnvelopeReader.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace velmor::files
{
class InputStream;
}

namespace velmor::audio
{
/** Reads the min/max records that an EnvelopeEncoder wrote. */
class EnvelopeDecoder : public BaseEnvelopeReader
{
public:
    /** levelsAvailable tells how many records may be read; records beyond it come back as
        zeros, so a reader never sees another region's envelope. */
    EnvelopeDecoder(std::shared_ptr<files::InputStream> input, const AudioFormat& format, int samplesPerLevel,
                    std::function<long long()> levelsAvailable);

    /** Fills as many levels as minima is long; false when the two signals differ in channel
        count. */
    bool readEnvelope(Signal32& minima, Signal32& maxima) override;
    void seek(int64_t level) override { m_levelPosition = level; }
    int getNumOfSamplesPerEnvelopeLevel() override { return m_samplesPerLevel; }

private:
    std::shared_ptr<files::InputStream> m_input;
    AudioFormat m_format;
    long long m_levelPosition = 0;
    int m_samplesPerLevel;
    std::function<long long()> m_levelsAvailable;
    std::vector<float> m_records;
};
} // namespace velmor::audio
