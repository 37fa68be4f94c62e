#pragma once

#include "core/properties/BasePropertyRepresentation.h"
#include "core/streams/MemoryStream.h"
#include "core/types/ListenerList.h"
#include "core/ubf/UUID.h"
#include "gui/settings/PresetFolders.h"
#include "gui/settings/SettingsHistory.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace velmor
{
namespace audio
{
class BaseAudioProcessor;
}

/** The preset and settings side of a built-in processor, mixed into the processor class next
    to its algorithm base and bound to it at the end of the processor's constructor with
    initializePresetHandling. It reaches the processor only through the processor contract.

    Settings states are the processor's saved state, the custom data once more, a tag and the
    current preset name. They serve the A/B slot and the settings undo and redo, which is
    separate from any document's undo and bounded (see SettingsHistory). Each A/B slot keeps a
    history of its own, so an undo never brings the other slot's settings in.

    Presets are XML documents (see PresetXml) found in a factory and a user folder and their
    direct subfolders, numbered with the Reset entry first. A preset document is checked whole
    before it is applied: a refused one changes nothing and getLastError() says why.

    Message thread only. */
class ProcessorSettingsManager
{
public:
    /** Told, in registration order, whenever the current preset name is set. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void presetNameChanged(const juce::String& name) = 0;
        /** The number of undo or redo steps of the live slot may have changed. */
        virtual void historyChanged() {}
    };

    struct PresetData
    {
        /** The file name without extension; translated for factory presets. */
        juce::String name;
        /** The preset file's full path; resetPath for the Reset entry. */
        juce::String path;
    };

    static constexpr uint64_t stateTag = 0x8704AF4A0943473Eull;
    static constexpr const char* resetPath = "#RESET#";

    ProcessorSettingsManager();
    virtual ~ProcessorSettingsManager();
    ProcessorSettingsManager(const ProcessorSettingsManager&) = delete;
    ProcessorSettingsManager& operator=(const ProcessorSettingsManager&) = delete;

    /** Adds representations of the processor's own preference properties. */
    virtual void getPreferencesProperties(std::list<std::shared_ptr<BasePropertyRepresentation>>& properties) {}
    /** Adds (property id, name) of processor properties kept with the application settings. */
    virtual void getPersistentProperties(std::list<std::tuple<int, std::string>>& properties) {}
    /** Whether the document is a preset of an older format that checkForLegacyPreset takes;
        asked before anything changes, so that other documents are refused untouched. */
    virtual bool isLegacyPreset(const juce::XmlElement& root) const { return false; }
    /** Applies a legacy preset onto the default settings; true when it did. */
    virtual bool checkForLegacyPreset(juce::XmlElement* root) { return false; }
    /** The fixed key that names the preset folders; empty for the processor's name. A processor
        whose name is translated gives one, so that its folders do not move with the language. */
    virtual std::string getPresetFolderKey() const { return {}; }

    /** Binds the manager to its processor: the A/B slot takes the present settings, the
        processor's own identifier is accepted, the preset folders are found (the user folder
        created) and scanned, and Reset becomes the current preset. */
    void initializePresetHandling(audio::BaseAudioProcessor* processor);
    void initializePresetHandling(audio::BaseAudioProcessor* processor, const PresetFolders& folders);
    bool isPresetHandlingInitialized() const { return m_processor != nullptr; }

    // Settings state, A/B and settings undo.
    void getState(std::shared_ptr<files::MemoryStream> stream);
    /** Ignores states shorter than 16 bytes and states the processor cannot read. */
    void setState(std::shared_ptr<files::MemoryStream> stream);
    void switchToAlternateSettings();
    void copyToAlternateSettings();
    void storeUndoState();
    /** Runs a change and records the settings from before it as one undo step, but only when
        the change reports success; a refused change leaves the history as it was. */
    bool applyAsOneStep(const std::function<bool()>& change);
    void undo();
    void redo();
    int getNumUndoSteps() const { return m_history.getNumUndoSteps(); }
    int getNumRedoSteps() const { return m_history.getNumRedoSteps(); }
    SettingsHistory& getHistory() { return m_history; }
    /** Parameters outside the ignore set to their defaults (as gestures); custom data cleared. */
    void resetToDefaultSettings();

    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    juce::String getCurrentPresetName() const { return m_currentPresetName; }
    void setCurrentPresetName(const juce::String& name);

    // Preset folders, tree and current preset.
    void updatePresetTree();
    /** Selects the preset as one undo step: Reset resets, any other entry is imported under
        its list name. A preset that is refused (or an index outside the list) leaves the
        settings, the current index and the history as they were; false then. */
    bool setCurrentPresetIndex(int index);
    /** The previous (-1) or next (+1) entry, Reset included in the cycle; nothing without
        entries. */
    bool stepPreset(int direction);
    /** (name, path) of every entry whose name holds the text in any letter case. */
    void searchForPresets(const juce::String& text, std::vector<std::tuple<juce::String, juce::String>>& results) const;
    int getCurrentPresetIndex() const { return m_currentPresetIndex; }
    int getNumPresets() const { return m_presets.size(); }
    const juce::Array<PresetData>& getPresets() const { return m_presets; }
    juce::ValueTree getPresetTree() const { return m_presetTree; }
    juce::File getUserPresetFolder() const { return m_userPresetFolder; }
    juce::File getFactoryPresetFolder() const { return m_factoryPresetFolder; }

    // Preset documents, files and text.
    /** The current settings as a preset document; "preset-name" only for a non-empty name.
        Throws std::invalid_argument when a custom data element's name is not an XML name. */
    std::unique_ptr<juce::XmlElement> createPresetXml(const juce::String& presetName);
    /** Applies a preset document; false, with nothing changed and getLastError() telling why,
        when it is refused. The caller keeps the document. */
    bool loadPresetXml(juce::XmlElement* root);
    /** Reads the file (by its full path) and applies it; the current name becomes presetName,
        or the file name without extension when that is empty. */
    bool importFromPresetFile(const juce::File& file, const juce::String& presetName, bool unused = false);
    /** Writes the settings, without a preset name, to the file so that a failed save leaves
        the old file; on success the file's name becomes the current preset name. False with a
        translated reason in getLastError(). */
    bool savePresetFile(const juce::File& file);
    /** The preset document of the settings under the name, as text. */
    juce::String createPresetText(const juce::String& presetName);
    /** Parses and applies a preset text; no undo step is recorded. */
    bool loadPresetText(const juce::String& text);
    /** Puts the settings under the current name on the clipboard as text. */
    bool copySettingsToClipboard();
    /** Applies the clipboard's preset text as one undo step; refused text changes nothing. */
    bool pasteSettingsFromClipboard();
    /** A preset file the user picked (load dialog, search result) applied as one undo step;
        the name becomes the file's name. */
    bool importPresetFileAsStep(const juce::File& file);
    /** The defaults under the Reset entry's name as one undo step, the current index kept. */
    void resetAsStep();
    void setPresetParametersToIgnore(const std::set<int>& indices) { m_parametersToIgnore = indices; }
    const std::set<int>& getPresetParametersToIgnore() const { return m_parametersToIgnore; }

    /** Why the last preset operation failed, translated; empty after a success. */
    const std::string& getLastError() const { return m_lastError; }

private:
    void loadPresetDirectory(juce::ValueTree& folderNode, const juce::File& folder, int& nextIndex, bool factory);
    void addPresetFilesToFolderNode(const juce::File& folder, juce::ValueTree& folderNode, int& nextIndex,
                                    bool factory);
    void notifyNameChanged();
    void notifyHistoryChanged();
    bool refuse(const std::string& reason);

    audio::BaseAudioProcessor* m_processor = nullptr;
    ListenerList<Listener> m_listeners;
    std::shared_ptr<files::MemoryStream> m_alternateSettings;
    SettingsHistory m_history;
    SettingsHistory m_alternateHistory;
    std::list<UUID> m_acceptedProcessorIds;
    int m_currentPresetIndex = 0;
    juce::String m_currentPresetName;
    std::set<int> m_parametersToIgnore;
    juce::Array<PresetData> m_presets;
    juce::File m_factoryPresetFolder;
    juce::File m_userPresetFolder;
    juce::ValueTree m_presetTree;
    int m_resetPresetIndex = 0;
    std::string m_lastError;
};
} // namespace velmor
