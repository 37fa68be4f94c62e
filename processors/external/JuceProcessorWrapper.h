#pragma once

#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "gui/panels/HostedPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::audio
{
class JuceProcessorFactory;

/** Runs one external plug-in instance as a processor, and is its play head.

    Without an instance (no identifier yet, or a plug-in this machine lacks) it passes audio
    through, has no parameters and is named "Unavailable Plug-in"; a stored record that named a
    missing plug-in is kept as it was read and saved back unchanged, so that a chain survives a
    machine without the plug-in.

    The plug-in is never called before it is prepared: processing an unprepared instance passes
    the input through. Blocks longer than the prepared size are handed over in pieces of that
    size. setFormat, setEstimatedBlockSize, reset and the replacement of the instance in
    loadState hold the wrapper's recursive lock and shut the processing gate, which process only
    tries: a block that comes while the plug-in is being prepared or replaced passes through as
    for an unprepared plug-in,
    so the processing thread never waits for a preparation, and the plug-in is never prepared or
    replaced during a processBlock call. Parameters, names, editors and saveState take no lock:
    message thread only. The play head reads the transport from copies made when the properties
    are set, so that the plug-in's call takes no lock either. */
class JuceProcessorWrapper : public BaseAudioProcessor, public juce::AudioPlayHead, public HostedPlugin
{
public:
    static constexpr UUID m_uuid = processorTypeRow("JuceProcessorWrapper").type;

    /** Property ids the play head reads: tempo (float), time signature (int, int) and the range
        that playback covers (Range<int64_t>, its start is the position after reset). */
    enum PropertyIds
    {
        tempoPropertyId = 0,
        numeratorPropertyId = 1,
        denominatorPropertyId = 2,
        playRangePropertyId = 3
    };

    /** With an identifier, loads the plug-in at 48 kHz and 2048 samples a block. */
    JuceProcessorWrapper(std::shared_ptr<JuceProcessorFactory> factory, const juce::String& identifier);
    ~JuceProcessorWrapper() override;

    /** Prepares the plug-in for the formats. False, with the plug-in unprepared, for an input
        without speakers or sample rate, or input and output rates that differ. Without instance
        true when the block can pass through unchanged (same channel count and rate). A
        channel layout the plug-in refuses is kept as the plug-in had it and explained by
        getLayoutMessage(). */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;
    /** The plug-in's reported latency in the latency field. */
    ProcessingInfo getProcessingInfo() const override;

    void getParameterRange(int index, float& minimum, float& maximum) const override;
    bool hasParameter(int index) const override;
    float getParameterValue(int index) const override;
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    ParameterDescription getParameterDescription(int index) const override;
    std::string formatParameterValue(int index, float value) const override;
    int getNumOfParameters() const override;

    /** Re-prepares a prepared plug-in and moves the play head to the start of the play range. */
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    /** The single-block form on the first input, so that either form is processed. */
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;

    /** The identifier and the plug-in's own state; the kept record of a missing plug-in; nothing
        (and false) for a wrapper that never named a plug-in. */
    bool saveState(std::shared_ptr<files::OutputStream> stream) override;
    /** Reads the whole record first: a length that is negative or longer than what the stream
        still holds throws std::length_error and changes nothing. A record naming a plug-in that
        cannot be loaded leaves the wrapper without instance, keeps the record and returns true
        (isPluginMissing() says so), so that the chain around it still loads. */
    bool loadState(std::shared_ptr<files::InputStream> stream) override;

    std::string getName() const override;
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    /** A panel holding createPluginEditor's component, so that a plug-in opens as any
        processor does. */
    std::shared_ptr<ProcessorUI> createUserInterface() override;
    /** The plug-in's editor (the active one when it has one), a generic editor for a plug-in
        without, or the "Plug-in not found" label without instance. Owned by the caller. */
    std::unique_ptr<juce::Component> createPluginEditor();

    juce::Optional<PositionInfo> getPosition() const override;

    juce::AudioPluginInstance* getPluginInstance() const override { return m_plugin.get(); }
    int getPluginFormatCode() const override { return m_pluginFormat; }
    const juce::String& getPluginIdentifier() const { return m_identifier; }
    /** A stored record named a plug-in that could not be loaded here. */
    bool isPluginMissing() const { return m_plugin == nullptr && !m_keptRecord.empty(); }
    bool isPrepared() const { return m_prepared.load(); }
    /** Why the last setFormat could not give the plug-in the channel layouts asked for; empty
        when it took them. */
    const std::string& getLayoutMessage() const { return m_layoutMessage; }

    /** The channel layout for a speaker count: mono to 7.1.2 for 1 to 10, else discrete. */
    static juce::AudioChannelSet layoutForSpeakerCount(int speakers);

protected:
    void onPropertyChanged(int id, const Variant& value) override;

private:
    bool prepareLocked(const AudioFormat& input, const AudioFormat& output);
    void releaseLocked();
    void adoptInstance(std::unique_ptr<juce::AudioPluginInstance> instance);

    /** Held by the message thread's preparations and replacements (which may nest), and while
        held, keeps the processing gate shut. */
    class Exclusive
    {
    public:
        explicit Exclusive(JuceProcessorWrapper& wrapper);
        ~Exclusive();
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;

    private:
        JuceProcessorWrapper& m_wrapper;
        std::lock_guard<std::recursive_mutex> m_guard;
    };

    mutable std::recursive_mutex m_lock;
    /** Taken by process for a block with one exchange, or shut by an Exclusive (which waits for
        the block in progress): a block that finds it taken passes through. */
    std::atomic<bool> m_gate{false};
    /** How deep the Exclusives on the holding thread are nested; under m_lock. */
    int m_exclusiveDepth = 0;
    std::atomic<bool> m_prepared{false};
    std::atomic<int64_t> m_position{0};
    std::unique_ptr<juce::AudioPluginInstance> m_plugin;
    int m_pluginFormat = HostedPlugin::notHosted;
    std::shared_ptr<JuceProcessorFactory> m_factory;
    juce::String m_identifier;
    /** The stored record of a plug-in that could not be loaded, byte for byte. */
    std::string m_keptRecord;
    std::string m_layoutMessage;
    // What the plug-in was last prepared with.
    double m_preparedSampleRate = 0.0;
    int m_preparedBlockSize = 0;
    // The play head's view, read by the plug-in without a lock.
    std::atomic<double> m_playRate{0.0};
    std::atomic<float> m_tempo{120.0f};
    std::atomic<int> m_numerator{4};
    std::atomic<int> m_denominator{4};
    juce::MidiBuffer m_midi;
    /** Two work blocks used in turn: the caller holding the previous result does not make the
        next block a copy. */
    Signal32 m_work[2];
    int m_nextWork = 0;
};
} // namespace velmor::audio
