#pragma once

#include "core/properties/PropertyContainer.h"
#include "dsp/processor/BaseAudioWriter.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"
#include "engine/EngineStates.h"
#include "engine/realtime/SampleRing.h"
#include "core/text/TimeString.h"
#include "gui/docking/DockableComponent.h"
#include "gui/properties/PropertyEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class IconButton;

/** The base of every analyzer panel and level meter: producers hand it blocks from any thread,
    and a 40 ms timer on the message thread takes them apart in analysis blocks (20 ms unless a
    subclass says otherwise) and passes each to analyze.

    Producers never wait for the analysis: blocks go through a lock-free ring sized by setFormat,
    so addAudio neither locks nor allocates. One producer at a time; setFormat and reset must not
    overlap a producer's call (the engine holds its analyzer lock for it); reset may. */
class BaseAnalyzer : public velmor::audio::BaseAudioWriter,
                     public velmor::PropertyContainer::Listener,
                     public DockableComponent,
                     public juce::Timer,
                     public PropertyEditor::Listener,
                     public juce::Button::Listener
{
public:
    BaseAnalyzer();
    ~BaseAnalyzer() override;

    /** The engine's entry; the caller has decided whether the block is silent. */
    void addAudio(const velmor::audio::Signal32& block, bool silent, int64_t position);

    /** For other producers: tests silence itself and advances the position while playing. */
    int write(const velmor::audio::Signal32& block) override;
    virtual void setFormat(const velmor::audio::AudioFormat& format);
    /** Drops what is queued; safe while a producer writes. */
    virtual void reset();
    /** For analyzers that show times; repaints. */
    virtual void setTimeFormat(const velmor::TimeFormatSettings& settings);
    void timerCallback() override;
    virtual void playbackStateChanged(PlaybackState oldState, PlaybackState newState);
    /** One analysis block; false when the display has nothing more to show until sound
        arrives. Runs on the message thread under m_mutex. */
    virtual bool analyze(const velmor::audio::Signal32& block, int64_t position) = 0;
    virtual bool hasSettings() const { return false; }
    /** The rows of the settings dialog. */
    virtual velmor::PropertyRepresentationList getSettingsRepresentations() { return {}; }
    /** Re-applies every setting. */
    virtual void settingsChanged() {}
    /** The settings dialog's Apply: re-applies the settings under the lock. */
    void onApply(PropertyEditor* editor, velmor::PropertyContainer* container) override;
    void propertyChanged(int id, const velmor::Variant& value) override;
    void buttonClicked(juce::Button* button) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void resized() override;

    /** Frames queued and not yet analysed. */
    int64_t getQueuedFrames() const { return m_ring.getQueuedFrames(); }
    int getBlockSize() const { return m_blockSize; }
    int getHopSize() const { return m_hopSize; }
    bool isAnalysisSuspended() const { return m_analysisSuspended.load(); }
    const velmor::audio::AudioFormat& getFormat() const { return m_format; }
    const velmor::TimeFormatSettings& getTimeFormat() const { return m_timeFormat; }
    juce::Button& getSettingsButton();

    /** True when the block holds no samples or its RMS over all channels is at most 1e-10. */
    static bool isSilent(const velmor::audio::Signal32& block);

    velmor::PropertyContainer m_settings;
    std::vector<std::pair<int, std::string>> m_persistentProperties;
    /** The engine's state as last reported; the engine writes it before it calls
        playbackStateChanged. */
    std::atomic<PlaybackState> m_playbackState{PlaybackState::Stopped};

protected:
    std::atomic<int64_t> m_position{0};
    std::atomic<int> m_silentSamples{0};
    std::atomic<bool> m_analysisSuspended{true};
    std::recursive_mutex m_mutex;
    velmor::audio::AudioFormat m_format;
    velmor::TimeFormatSettings m_timeFormat;
    int m_blockSize = 0;
    int m_hopSize = 0;

private:
    /** Sizes the ring for the format: a second of audio may be queued before it overflows. */
    void sizeQueue();
    /** Consumer side: skips what was written before the last reset. */
    void applyReset();

    std::unique_ptr<IconButton> m_settingsButton;
    velmor::audio::SampleRing m_ring;
    // The largest block a producer may hand over in one call.
    static constexpr int maxBlockFrames = 65536;
    std::atomic<int> m_overflows{0};
    // The producer's write count at the last reset not yet applied, or -1.
    std::atomic<int64_t> m_resetTo{-1};
    int m_overflowsReported = 0;
    velmor::audio::Signal32 m_analysisBlock;
};
