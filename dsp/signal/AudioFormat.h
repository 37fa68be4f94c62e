#pragma once

#include "dsp/signal/SpeakerDescription.h"

#include <memory>
#include <vector>

namespace velmor::audio
{
/** What a stream of signals means: its sample rate and which speaker each channel feeds.

    The speaker descriptions are a cache built on demand (also from a const format), so a format
    that several threads read has its descriptions built, or is copied, before it is shared.
*/
class AudioFormat
{
public:
    /** The empty format: no speakers, sample rate 0. */
    AudioFormat() = default;

    const std::vector<SpeakerId>& getSpeakers() const noexcept { return m_speakers; }
    /** Also drops the cached descriptions, which are rebuilt when next asked for. */
    void setSpeakers(std::vector<SpeakerId> speakers);
    int getNumChannels() const noexcept { return static_cast<int>(m_speakers.size()); }

    double getSampleRate() const noexcept { return m_sampleRate; }
    void setSampleRate(double sampleRate) noexcept { m_sampleRate = sampleRate; }

    /** Description of the speaker of channel index; builds the cache when it does not match. */
    const SpeakerDescription& getSpeakerDescription(int index) const;
    /** Rebuilds every description from its speaker id, translating the names anew. */
    void updateSpeakerDescriptions() const;

    /** The default layout for 1 to 10 channels; other counts keep the retained speakers and add
        undefined ones. The sample rate is kept. */
    void createDefaultChannelMapping(int numChannels);
    AudioFormat withNumOfChannels(int numChannels) const;

    /** Same sample rate and same speakers in the same order; the caches are not compared. */
    bool operator==(const AudioFormat& other) const noexcept;
    bool operator!=(const AudioFormat& other) const noexcept { return !(*this == other); }

private:
    std::vector<SpeakerId> m_speakers;
    mutable std::vector<std::shared_ptr<SpeakerDescription>> m_descriptions;
    double m_sampleRate = 0.0;
};
} // namespace velmor::audio
