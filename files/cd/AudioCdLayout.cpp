/*
 * Keeps the track list of an audio CD, tells listeners when it changes, and saves and restores it
 * as a Variant.
 */
#include "files/cd/AudioCdLayout.h"

#include "core/properties/Variant.h"

namespace velmor::editing
{
audio::AudioFormat AudioCdLayout::cdFormat()
{
    audio::AudioFormat format;
    format.createDefaultChannelMapping(2);
    format.setSampleRate(44100.0);
    return format;
}

AudioCdLayout::AudioCdLayout() : m_format(cdFormat()) {}

// Listeners are not taken over, and the track pointers are copied, so both layouts refer to the
// same tracks.
AudioCdLayout::AudioCdLayout(const AudioCdLayout& other)
    : ChangeManager(), PropertyContainer(), m_tracks(other.m_tracks)
{
}

AudioCdLayout::~AudioCdLayout() = default;

Variant AudioCdLayout::getContentAsVariant() const
{
    return Variant(AudioCdLayout(*this));
}

// The variant must hold an AudioCdLayout, as getContentAsVariant makes it.
void AudioCdLayout::setContentFromVariant(const Variant& content)
{
    m_tracks = content.getReference<AudioCdLayout>().m_tracks;
}

void AudioCdLayout::onContentChanged()
{
    m_listeners.call([this](Listener& listener) { listener.layoutChanged(this); });
}

void AudioCdLayout::addListener(Listener* listener)
{
    m_listeners.add(listener);
}

void AudioCdLayout::removeListener(Listener* listener)
{
    m_listeners.remove(listener);
}
} // namespace velmor::editing
