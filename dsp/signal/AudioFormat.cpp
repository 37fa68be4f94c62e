/*
 * Holds the speaker of each channel together with a list of speaker descriptions derived from it.
 * Changing the speakers empties that list, and asking for a description rebuilds it when the two
 * lists differ in length. The default-layout path replaces speakers and descriptions together, and
 * the copying variant leaves the original format untouched.
 */
#include "dsp/signal/AudioFormat.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

namespace velmor::audio
{
namespace
{
using S = SpeakerId;

// Indexed by the channel count minus 1.
const std::initializer_list<SpeakerId> defaultLayouts[] = {
    {S::mono},
    {S::left, S::right},
    {S::left, S::right, S::center},
    {S::left, S::right, S::leftSurround, S::rightSurround},
    {S::left, S::right, S::center, S::leftSurround, S::rightSurround},
    {S::left, S::right, S::center, S::lowFrequencyEffects, S::leftSurround, S::rightSurround},
    {S::left, S::right, S::center, S::leftSurround, S::rightSurround, S::sideLeft, S::sideRight},
    {S::left, S::right, S::center, S::lowFrequencyEffects, S::leftSurround, S::rightSurround, S::sideLeft,
     S::sideRight},
    {S::left, S::right, S::center, S::leftSurround, S::rightSurround, S::sideLeft, S::sideRight, S::topSideLeft,
     S::topSideRight},
    {S::left, S::right, S::center, S::lowFrequencyEffects, S::leftSurround, S::rightSurround, S::sideLeft, S::sideRight,
     S::topSideLeft, S::topSideRight},
};
} // namespace

void AudioFormat::setSpeakers(std::vector<SpeakerId> speakers)
{
    m_speakers = std::move(speakers);
    // Emptying the cache matters even when the new list has the same length, because the getter
    // compares lengths only and would otherwise return the old speakers' descriptions.
    m_descriptions.clear();
}

const SpeakerDescription& AudioFormat::getSpeakerDescription(int index) const
{
    if (m_descriptions.size() != m_speakers.size())
        updateSpeakerDescriptions();
    // The bounds check throws std::out_of_range past the last channel, and for a negative index,
    // which the cast turns into a huge one.
    return *m_descriptions.at(static_cast<std::size_t>(index));
}

void AudioFormat::updateSpeakerDescriptions() const
{
    m_descriptions.resize(m_speakers.size());
    for (std::size_t i = 0; i < m_speakers.size(); ++i)
        m_descriptions[i] = std::make_shared<SpeakerDescription>(m_speakers[i]);
}

void AudioFormat::createDefaultChannelMapping(int numChannels)
{
    // A negative count becomes an empty layout. Asking a stereo format for 12 channels keeps left
    // and right and adds ten undefined speakers, since 12 has no table entry.
    m_speakers.resize(static_cast<std::size_t>(std::max(numChannels, 0)), SpeakerId::undefined);
    if (numChannels >= 1 && numChannels <= static_cast<int>(std::size(defaultLayouts)))
        m_speakers.assign(defaultLayouts[numChannels - 1]);
    updateSpeakerDescriptions();
}

AudioFormat AudioFormat::withNumOfChannels(int numChannels) const
{
    AudioFormat format(*this);
    format.createDefaultChannelMapping(numChannels);
    return format;
}

bool AudioFormat::operator==(const AudioFormat& other) const noexcept
{
    return m_sampleRate == other.m_sampleRate && m_speakers == other.m_speakers;
}
} // namespace velmor::audio
