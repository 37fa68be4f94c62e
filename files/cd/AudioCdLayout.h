#pragma once

#include "core/properties/PropertyContainer.h"
#include "core/types/ListenerList.h"
#include "core/undo/ChangeManager.h"
#include "dsp/signal/AudioFormat.h"

#include <memory>
#include <string>
#include <vector>

namespace velmor::audio
{
class BaseAudioReader;
}

namespace velmor::editing
{
class BaseMediaSource;

/** One track of an audio CD: the audio it plays, the reader the burner reads, its title and
    the silence before it. */
class AudioCdTrack
{
public:
    virtual ~AudioCdTrack() = default;

    std::shared_ptr<BaseMediaSource> m_source;
    std::string m_title;
    std::shared_ptr<audio::BaseAudioReader> m_reader;
    double m_preGapSeconds = 2.0;
};

/** The tracks to burn, in order, with undo. Tracks are shared, never copied; an undo step
    restores the track list only. Not locked: the list must not change while a burn reads it. */
class AudioCdLayout : public ChangeManager, public PropertyContainer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void layoutChanged(AudioCdLayout* layout) = 0;
    };

    /** Stereo at 44100 Hz, no tracks. */
    AudioCdLayout();
    /** Shares the other layout's tracks; everything else starts empty. */
    AudioCdLayout(const AudioCdLayout& other);
    AudioCdLayout& operator=(const AudioCdLayout&) = delete;
    ~AudioCdLayout() override;

    Variant getContentAsVariant() const override;
    /** Throws "Variant::get: Invalid type exception." for another type, changing nothing. */
    void setContentFromVariant(const Variant& content) override;
    void onContentChanged() override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    std::vector<std::shared_ptr<AudioCdTrack>> m_tracks;
    audio::AudioFormat m_format;
    std::string m_mediaCatalogNumber;

    /** Stereo at 44100 Hz, what a CD holds. */
    static audio::AudioFormat cdFormat();

private:
    ListenerList<Listener> m_listeners;
};
} // namespace velmor::editing
