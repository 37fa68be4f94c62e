#pragma once

#include "core/properties/PropertyContainer.h"
#include "gui/properties/PropertyEditor.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace velmor::audio
{
class AudioIO;
}
namespace velmor::ui
{
class TabbedPropertyEditor;
} // namespace velmor::ui

namespace velmor::wizard
{

/** Holds the page's container, so that it exists before the editor that shows it. */
struct AudioDeviceSettingsValues
{
    velmor::PropertyContainer m_values;
};

/** The page on which the user picks the driver, the devices, the buffer size and the sample rate
    of the engine, and edits its channel maps. Opening it closes the device (unless a take is
    running); applying it opens the device again and stores the audio setup under "AUDIOSETUP". */
class AudioDeviceSettingsComponent : private AudioDeviceSettingsValues, public velmor::ui::PropertyEditor
{
public:
    enum PropertyIds
    {
        driverId = 0,
        inputDeviceId = 1,
        outputDeviceId = 2,
        bufferSizeId = 3,
        sampleRateId = 4
    };
    using Options = std::vector<std::tuple<int, std::string>>;

    /** settings: where a successful apply stores the setup (none: nowhere). */
    AudioDeviceSettingsComponent(velmor::audio::AudioIO* engine, juce::PropertySet* settings, UsageMode mode);
    ~AudioDeviceSettingsComponent() override;

    /** Rebuilds every row from the container's values. */
    void updateRepresentations();
    void displayValueChanged(int id, const velmor::Variant& value) override;
    void apply() override;

    /** (-1, "No recording device") first for inputs, then every device name with its index. */
    static Options getDeviceOptions(juce::AudioIODeviceType* type, bool forInput);
    /** A device of the chosen type and names that is never opened (owned by the caller); null
        when no type is chosen or the type cannot make it. */
    std::unique_ptr<juce::AudioIODevice> createTemporaryDevice();
    /** Edits both channel maps, the input page in front when inputTab is set. */
    void showChannelMap(bool inputTab);
    /** Asks every driver for its devices again (a sound server may have started since) and
        rebuilds the rows, keeping the chosen devices where they are still listed. */
    void rescanDevices();

    velmor::PropertyContainer& getContainer() { return m_values; }
    /** The device type the driver property names, or null. */
    juce::AudioIODeviceType* getChosenType() const;

    static const char* const settingsKey;

protected:
    /** Shows an error to the user. */
    virtual void showError(const juce::String& title, const juce::String& message);
    /** Runs the channel-map editor modally; 1 for OK. */
    virtual int runChannelMapEditor(velmor::ui::TabbedPropertyEditor& editor);

private:
    void fillFromEngine();
    void scanDeviceTypes();
    /** The chosen type's default output device when the chosen one is not listed. */
    void chooseListedOutput();
    /** Shows the adapt text in the rate field while the rate is 0. */
    void showAdaptText();
    bool isRecording() const;

    velmor::audio::AudioIO* m_engine;
    juce::AudioDeviceManager* m_deviceManager;
    juce::PropertySet* m_settings;
};

} // namespace velmor::wizard
