#pragma once

#include "dsp/signal/AudioFormat.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace velmor
{
struct Clipboard;
}
namespace juce
{
class AudioPluginFormatManager;
class KnownPluginList;
} // namespace juce
namespace velmor::audio
{
class AudioClip;
class AudioIO;
class CompositeAudioProcessor;
class Durureper;
class Vizivoder;
class Dehummer;
class Zuvazero;
class ProcessorFactory;
} // namespace velmor::audio
namespace velmor::editing
{
class AudioCdLayout;
}
namespace velmor::files
{
class MediaFileFormatManager;
class BaseMediaFileFormat;
} // namespace velmor::files

namespace velmor::wizard
{

/** What the cleaning wizard's pages share: the clip, the restoration chain with its algorithms
    and the user chain, the CD layout and the export settings. The wizard derives from it before
    its frame, so that the pages, which the frame owns, go before the state they use. */
struct CleaningWizardState
{
    /** Positions of the restoration chain's elements. */
    enum ChainElement
    {
        durureperIndex = 0,
        vizivoderIndex = 1,
        dehummerIndex = 2,
        duvirurrIndex = 3,
        userChainIndex = 4
    };

    /** The repairs the restoration page offers, each with a switch. */
    enum class Repair
    {
        clicks,
        crackle,
        clipping,
        noise,
        hum
    };

    CleaningWizardState();
    ~CleaningWizardState();
    CleaningWizardState(const CleaningWizardState&) = delete;
    CleaningWizardState& operator=(const CleaningWizardState&) = delete;

    /** Whether a repair runs (its switch); each change is an undo step of its processor. */
    bool isRepairOn(Repair repair) const;
    void setRepairOn(Repair repair, bool on);
    /** A repair's strength as the page shows it, 0 to 100; the hum repair has none (0). Clipping
        maps 100 to thresholds 12 dB under full scale, noise 0 ... 100 to a reduction 6 dB under
        ... 6 dB over its default. */
    double getRepairStrength(Repair repair) const;
    void setRepairStrength(Repair repair, double strength);
    /** The mains frequency the hum is removed at, in Hz. */
    float getHumFrequency() const;
    void setHumFrequency(float hertz);

    velmor::audio::AudioIO* m_audio = nullptr;
    /** The chain editor's tool selection; one for every page. */
    int m_toolSelection = 4;
    /** The application's audio clipboard, for the clip editor; not owned. */
    velmor::Clipboard* m_clipboard = nullptr;
    juce::AudioPluginFormatManager* m_pluginFormats = nullptr;
    juce::KnownPluginList* m_knownPlugins = nullptr;
    juce::PropertySet* m_settings = nullptr;
    juce::String m_wizardName;
    juce::String m_albumName;
    std::shared_ptr<velmor::audio::AudioClip> m_clip;
    velmor::audio::AudioFormat m_audioFormat;
    std::unique_ptr<velmor::audio::ProcessorFactory> m_processorFactory;
    std::shared_ptr<velmor::audio::CompositeAudioProcessor> m_userChain;
    std::shared_ptr<velmor::audio::CompositeAudioProcessor> m_restorationChain;
    std::shared_ptr<velmor::audio::Durureper> m_durureper;
    std::shared_ptr<velmor::audio::Vizivoder> m_vizivoder;
    std::shared_ptr<velmor::audio::Dehummer> m_dehummer;
    std::shared_ptr<velmor::audio::Zuvazero> m_duvirurr;
    velmor::files::MediaFileFormatManager* m_formats = nullptr;
    juce::File m_destinationFolder;
    std::shared_ptr<velmor::files::BaseMediaFileFormat> m_exportFormat;
    int m_fileFilterIndex = 0;
    std::shared_ptr<velmor::editing::AudioCdLayout> m_cdLayout;
    double m_totalExportProgress = 0.0;
    double m_trackExportProgress = 0.0;
    int m_exportTaskCount = 0;
    int m_finishedExportCount = 0;
    bool m_exported = false;
    /** The last export run left tracks unwritten; closing then asks again. */
    bool m_exportIncomplete = false;
    juce::String m_currentExportText;
};

} // namespace velmor::wizard
