/*
 * Keeps the user's choices as list indices and numbers in a property container, shows them as rows
 * and carries them into the JUCE device manager when they are applied. Choosing a driver or device
 * writes to the container and rebuilds the rows, since the devices, buffer sizes and rates on
 * offer depend on it. apply() turns the indices back into names, opens the device, has the engine
 * take it over and stores the engine's state. The channel maps go their own way: they are edited
 * as copies and written to the engine once their dialog is confirmed.
 */
#include "wizard/record/AudioDeviceSettingsComponent.h"

#include "core/localization/TranslatedText.h"
#include "core/properties/BasePropertyRepresentation.h"
#include "core/settings/SettingsFile.h"
#include "dsp/signal/SpeakerDescription.h"
#include "engine/AudioIO.h"
#include "gui/properties/TabbedPropertyEditor.h"
#include "gui/themes/FontAwesome.h"

#include <cmath>
#include <cstdlib>

using velmor::audio::AudioIO;
using velmor::audio::RecordingState;

using velmor::ui::PropertyEditor;
using velmor::ui::TabbedPropertyEditor;

namespace velmor::wizard
{

namespace
{
// Speaker numbers, which also serve as the property ids of the values and rows in the channel
// maps.
constexpr int speakerMono = 1, speakerLeft = 2, speakerRight = 3;
// The engine's default layout, which the channel-map editor offers.
constexpr int defaultLayout[] = {speakerLeft, speakerRight};
const char* const errorTitle = "Sorry, an error occurred :(";
const char* const adaptText = "Adapt sample rate to source audio";

std::string utf8(const juce::String& text)
{
    return text.toStdString();
}

std::string label(const char* english)
{
    return utf8(translatedText(english));
}

// Passes an index through when it lies in the list and turns any other into -1, which stands for
// no choice. With three names, 2 stays 2 and 3 becomes -1.
int indexIn(const juce::StringArray& names, int index)
{
    return index >= 0 && index < names.size() ? index : -1;
}

// strtod() must consume the whole trimmed text, so "44100" passes and "44100 Hz" does not. The
// finite test is needed because strtod() also accepts "inf" and "nan".
bool isPositiveNumber(const juce::String& text)
{
    const auto digits = text.trim().toStdString();
    char* end = nullptr;
    const double number = std::strtod(digits.c_str(), &end);
    return !digits.empty() && end == digits.c_str() + digits.size() && std::isfinite(number) && number > 0.0;
}

// An index outside the list gives the empty name, which the callers read as no device.
juce::String nameAt(const juce::StringArray& names, int index)
{
    return indexIn(names, index) >= 0 ? names[index] : juce::String();
}
} // namespace

const char* const AudioDeviceSettingsComponent::settingsKey = "AUDIOSETUP";

AudioDeviceSettingsComponent::AudioDeviceSettingsComponent(AudioIO* engine, juce::PropertySet* settings, UsageMode mode)
    : PropertyEditor(translatedText("Audio device settings"), &m_values, mode), m_engine(engine),
      m_deviceManager(engine != nullptr ? &engine->getDeviceManager() : nullptr), m_settings(settings)
{
    // This comes before the steps below, which read the manager's driver types and current set-up.
    if (m_engine != nullptr && !m_engine->isInitialised())
        m_engine->initialize();
    // The device stays closed while the page is open; a running take keeps it, so that the take
    // stays whole.
    if (m_deviceManager != nullptr && !isRecording())
        m_deviceManager->closeAudioDevice();
    // The lists are read afresh: a sound server started after the program has devices now.
    scanDeviceTypes();
    // The order counts: names become indices in the freshly scanned lists, an output that is not
    // listed is then replaced, and the rows are built last because they show the resulting values.
    fillFromEngine();
    chooseListedOutput();
    updateRepresentations();
}

// JUCE wants a type scanned before its device names are asked for, so this runs ahead of such
// reads, both when the page opens and on a rescan.
void AudioDeviceSettingsComponent::scanDeviceTypes()
{
    if (m_deviceManager == nullptr)
        return;
    for (auto* type : m_deviceManager->getAvailableDeviceTypes())
        type->scanForDevices();
}

void AudioDeviceSettingsComponent::chooseListedOutput()
{
    auto* type = getChosenType();
    if (type == nullptr)
        return;
    const auto outputs = type->getDeviceNames(false);
    // Just the output gets a default; an input that is not listed stays -1, the "No recording
    // device" entry. When the default index is not in the list either, as with no outputs at all,
    // the output becomes -1 too.
    if (indexIn(outputs, m_values.getProperty<int>(outputDeviceId, -1)) < 0)
        m_values.setProperty(outputDeviceId, indexIn(outputs, type->getDefaultDeviceIndex(false)), false);
}

void AudioDeviceSettingsComponent::rescanDevices()
{
    // Indices move when the lists change: the choices are kept by name.
    auto* type = getChosenType();
    // The names must be read before the scan, because afterwards an old index would be looked up
    // in the new list.
    juce::String input, output;
    if (type != nullptr)
    {
        input = nameAt(type->getDeviceNames(true), m_values.getProperty<int>(inputDeviceId, -1));
        output = nameAt(type->getDeviceNames(false), m_values.getProperty<int>(outputDeviceId, -1));
    }
    scanDeviceTypes();
    if (type != nullptr)
    {
        // If "Mic B" was at index 1 and "Mic A" before it has gone, the choice follows "Mic B" to
        // index 0. A device that has disappeared gives -1, and for the output chooseListedOutput()
        // then puts in the default. The empty check keeps "nothing chosen" from being searched for
        // as a name.
        m_values.setProperty(inputDeviceId, input.isEmpty() ? -1 : type->getDeviceNames(true).indexOf(input), false);
        m_values.setProperty(outputDeviceId, output.isEmpty() ? -1 : type->getDeviceNames(false).indexOf(output),
                             false);
        chooseListedOutput();
    }
    updateRepresentations();
}

AudioDeviceSettingsComponent::~AudioDeviceSettingsComponent()
{
    // The callbacks of the button rows capture this, so the rows are removed while the object is
    // still whole.
    removeAllRows();
}

bool AudioDeviceSettingsComponent::isRecording() const
{
    // Anything but Idle counts, so an armed engine that waits for its start is protected like a
    // running take.
    return m_engine != nullptr && m_engine->getRecordingState() != RecordingState::Idle;
}

juce::AudioIODeviceType* AudioDeviceSettingsComponent::getChosenType() const
{
    if (m_deviceManager == nullptr)
        return nullptr;
    const auto& types = m_deviceManager->getAvailableDeviceTypes();
    const int index = m_values.getProperty<int>(driverId, -1);
    return index >= 0 && index < types.size() ? types[index] : nullptr;
}

// Translates the engine's set-up, which names its devices, into the indices that the rows work
// with; a name that is not listed gives -1. The buffer size stays at 512 when the set-up has none.
// A rate of 0 stands for following the source audio, so the set-up's rate is taken over only when
// the engine holds it fixed.
void AudioDeviceSettingsComponent::fillFromEngine()
{
    int driver = -1, input = -1, output = -1, bufferSize = 512;
    double rate = 0.0;
    if (m_deviceManager != nullptr)
    {
        const auto& types = m_deviceManager->getAvailableDeviceTypes();
        driver = types.indexOf(m_deviceManager->getCurrentDeviceTypeObject());
        const auto setup = m_deviceManager->getAudioDeviceSetup();
        if (auto* type = driver >= 0 ? types[driver] : nullptr)
        {
            input = type->getDeviceNames(true).indexOf(setup.inputDeviceName);
            output = type->getDeviceNames(false).indexOf(setup.outputDeviceName);
        }
        if (setup.bufferSize > 0)
            bufferSize = setup.bufferSize;
        if (m_engine != nullptr && m_engine->isSampleRateFixed())
            rate = setup.sampleRate;
    }
    m_values.setProperty(driverId, driver, false);
    m_values.setProperty(inputDeviceId, input, false);
    m_values.setProperty(outputDeviceId, output, false);
    m_values.setProperty(bufferSizeId, bufferSize, false);
    m_values.setProperty(sampleRateId, rate, false);
}

// Outputs have no "none" entry, so an empty result means that there is no output device.
// updateRepresentations() relies on this for its notice.
AudioDeviceSettingsComponent::Options AudioDeviceSettingsComponent::getDeviceOptions(juce::AudioIODeviceType* type,
                                                                                     bool forInput)
{
    Options options;
    if (forInput)
        options.emplace_back(-1, label("No recording device"));
    if (type == nullptr)
        return options;
    const auto names = type->getDeviceNames(forInput);
    for (int i = 0; i < names.size(); ++i)
        options.emplace_back(i, utf8(names[i]));
    return options;
}

// The rows ask this object what the chosen hardware can do. A driver without separate inputs and
// outputs has one name for both directions, so there the output choice stands for the input as
// well. One empty name is allowed, for a page with just an input or just an output; two empty
// names give null.
std::unique_ptr<juce::AudioIODevice> AudioDeviceSettingsComponent::createTemporaryDevice()
{
    auto* type = getChosenType();
    if (type == nullptr)
        return nullptr;
    const auto output = nameAt(type->getDeviceNames(false), m_values.getProperty<int>(outputDeviceId, -1));
    const auto input = type->hasSeparateInputsAndOutputs()
                           ? nameAt(type->getDeviceNames(true), m_values.getProperty<int>(inputDeviceId, -1))
                           : output;
    if (output.isEmpty() && input.isEmpty())
        return nullptr;
    return std::unique_ptr<juce::AudioIODevice>(type->createDevice(output, input));
}

void AudioDeviceSettingsComponent::updateRepresentations()
{
    // The old rows go first, so that repeated calls do not pile rows up.
    removeAllRows();
    using Choice = velmor::MultipleChoiceRepresentation<int>;
    std::vector<std::tuple<int, std::string>> drivers;
    if (m_deviceManager != nullptr)
    {
        const auto& types = m_deviceManager->getAvailableDeviceTypes();
        for (int i = 0; i < types.size(); ++i)
            drivers.emplace_back(i, utf8(types[i]->getTypeName()));
    }
    addRepresentation(std::make_shared<Choice>(driverId, label("Driver type"), drivers));
    addRepresentation(std::make_shared<velmor::ButtonRepresentation>(
        driverId, utf8(juce::String(FontAwesomeIcons::REFRESH)), [this] { rescanDevices(); }));

    auto* type = getChosenType();
    // Without a chosen driver there is nothing to ask for devices or rates, so the page ends with
    // the driver row and a notice.
    if (type == nullptr)
    {
        addRepresentation(std::make_shared<velmor::HeaderRepresentation>(-1, label("No audio device available")));
        updateLayout();
        return;
    }
    const auto mapIcon = utf8(juce::String(FontAwesomeIcons::RANDOM));
    const auto outputs = getDeviceOptions(type, false);
    if (type->hasSeparateInputsAndOutputs())
    {
        addRepresentation(std::make_shared<Choice>(inputDeviceId, label("Input device"), getDeviceOptions(type, true)));
        addRepresentation(
            std::make_shared<velmor::ButtonRepresentation>(inputDeviceId, mapIcon, [this] { showChannelMap(true); }));
        addRepresentation(std::make_shared<Choice>(outputDeviceId, label("Output device"), outputs));
    }
    else
        addRepresentation(std::make_shared<Choice>(outputDeviceId, label("Input / output device"), outputs));
    addRepresentation(
        std::make_shared<velmor::ButtonRepresentation>(outputDeviceId, mapIcon, [this] { showChannelMap(false); }));
    if (outputs.empty())
        addRepresentation(std::make_shared<velmor::HeaderRepresentation>(-1, label("No audio device available")));

    // Buffer sizes and rates come from a device object made for the current choices. When none can
    // be made, or it reports no sizes or rates, those rows are missing while their values stay in
    // the container; code that looks up their controls must therefore expect null.
    if (auto device = createTemporaryDevice())
    {
        if (device->hasControlPanel())
            addRepresentation(std::make_shared<velmor::ButtonRepresentation>(
                inputDeviceId, utf8(juce::String(FontAwesomeIcons::COGS)),
                [this]
                {
                    // The device queried above is destroyed at the end of this block, so the
                    // button makes another one when it is pressed, from the choices of that
                    // moment.
                    if (auto panelDevice = createTemporaryDevice())
                        panelDevice->showControlPanel();
                }));
        const auto bufferSizes = device->getAvailableBufferSizes();
        if (!bufferSizes.isEmpty())
        {
            std::list<std::string> presets;
            for (const int size : bufferSizes)
                presets.push_back(std::to_string(size));
            addRepresentation(
                std::make_shared<velmor::TextEditorRepresentation>(bufferSizeId, label("Buffer size"), presets));
        }
        const auto rates = device->getAvailableSampleRates();
        if (!rates.isEmpty())
        {
            // The first preset is text and not a number; apply() recognises it by that and turns
            // it into a rate of 0.
            std::list<std::string> presets{label(adaptText)};
            for (const double rate : rates)
                presets.push_back(utf8(juce::String(juce::roundToInt(rate))));
            addRepresentation(
                std::make_shared<velmor::TextEditorRepresentation>(sampleRateId, label("Sample rate"), presets));
        }
    }
    updateLayout();
    // This needs the finished rows, because it looks up the control of the rate row.
    showAdaptText();
}

void AudioDeviceSettingsComponent::showAdaptText()
{
    if (m_values.getProperty<double>(sampleRateId, 0.0) > 0.0)
        return;
    if (auto* field = dynamic_cast<juce::ComboBox*>(getControlFor(sampleRateId)))
        field->setText(translatedText(adaptText), juce::dontSendNotification);
}

// A new driver or device is written to the container at once, since the rows rebuilt below depend
// on it. Buffer size and rate go no further than the base class here; apply() reads them after
// commitRows().
void AudioDeviceSettingsComponent::displayValueChanged(int id, const velmor::Variant& value)
{
    PropertyEditor::displayValueChanged(id, value);
    if (id != driverId && id != inputDeviceId && id != outputDeviceId)
        return;
    // This has to happen before getChosenType() is called, which reads the driver index from the
    // container.
    m_values.setProperty(id, value, true);
    if (id == driverId)
    {
        // Device indices of the previous driver mean nothing to this one: its default devices.
        auto* type = getChosenType();
        const int input = type != nullptr ? indexIn(type->getDeviceNames(true), type->getDefaultDeviceIndex(true)) : -1;
        const int output =
            type != nullptr ? indexIn(type->getDeviceNames(false), type->getDefaultDeviceIndex(false)) : -1;
        m_values.setProperty(inputDeviceId, input, true);
        m_values.setProperty(outputDeviceId, output, true);
    }
    updateRepresentations();
}

// Commits the rows, then switches the driver, opens the device, restarts the engine and stores its
// state, each step depending on the one before. The two early checks, for a missing device and for
// a running take, return without notifyApplied(). A failure in the later steps shows its error and
// still reaches it, because the device may have changed by then.
void AudioDeviceSettingsComponent::apply()
{
    // Text in the rate field that is not a positive number asks the device to follow the source.
    if (auto* field = dynamic_cast<juce::ComboBox*>(getControlFor(sampleRateId)))
        if (!isPositiveNumber(field->getText()))
            field->setText("0", juce::dontSendNotification);
    // The "0" was put into the field for this commit; with the rate at 0 in the container, the
    // readable text is put back afterwards.
    commitRows();
    showAdaptText();

    auto* type = getChosenType();
    if (m_engine == nullptr || type == nullptr)
    {
        showError(translatedText(errorTitle), translatedText("No audio device available"));
        return;
    }
    if (isRecording())
    {
        // Reopening the device would cut the take short.
        showError(translatedText(errorTitle),
                  translatedText("The audio device cannot be changed while recording. Stop the recording first."));
        return;
    }

    // The driver is switched before the set-up is read and filled in, since the names put into it
    // come from that driver's lists.
    m_deviceManager->setCurrentAudioDeviceType(type->getTypeName(), true);
    auto setup = m_deviceManager->getAudioDeviceSetup();
    setup.outputDeviceName = nameAt(type->getDeviceNames(false), m_values.getProperty<int>(outputDeviceId, -1));
    if (type->hasSeparateInputsAndOutputs())
    {
        setup.inputDeviceName = nameAt(type->getDeviceNames(true), m_values.getProperty<int>(inputDeviceId, -1));
        if (setup.inputDeviceName.isEmpty())
            setup.inputChannels.clear();
    }
    else
        setup.inputDeviceName = setup.outputDeviceName;
    setup.bufferSize = m_values.getProperty<int>(bufferSizeId, setup.bufferSize);
    const double rate = m_values.getProperty<double>(sampleRateId);
    // With 48000 in the container the engine's rate is fixed and the set-up asks for 48000. With 0
    // the rate is not fixed, and the set-up keeps the rate it already had.
    m_engine->setSampleRateFixed(rate > 0.0);
    if (rate > 0.0)
        setup.sampleRate = rate;

    auto error = m_deviceManager->setAudioDeviceSetup(setup, true);
    // The manager can report no error and still have no device open, for example when both names
    // are empty. That case is made an error here, so that the engine is not restarted without a
    // device.
    if (error.isEmpty() && m_deviceManager->getCurrentAudioDevice() == nullptr)
        error = translatedText("No audio device available");
    if (error.isNotEmpty())
    {
        // The engine works on the manager's set-up, which now says what is really open; the page
        // keeps the user's choices, so that one of them can be corrected.
        showError(translatedText(errorTitle), error);
    }
    else
    {
        m_engine->updateChannelRouting();
        // The state is stored only after both the manager and the engine have accepted the device,
        // so a choice that fails does not replace the set-up stored earlier.
        if (m_engine->reinitializeDevice())
        {
            if (m_settings != nullptr)
            {
                std::unique_ptr<juce::XmlElement> state(m_engine->createStateXml());
                // The application's file writes XML its own way and saves on its own schedule.
                if (auto* file = dynamic_cast<velmor::settings::SettingsFile*>(m_settings))
                    file->setValue(settingsKey, state.get());
                else
                    m_settings->setValue(settingsKey, state.get());
                if (auto* file = dynamic_cast<juce::PropertiesFile*>(m_settings))
                    file->saveIfNeeded();
            }
        }
        else
            showError(translatedText(errorTitle), m_engine->getLastError());
    }
    notifyApplied();
}

// Works on copies of the engine's two maps, so closing the dialog with any result but 1 leaves the
// engine as it was. The channel names come from a temporary device, which means that a device must
// be chosen, though not opened.
void AudioDeviceSettingsComponent::showChannelMap(bool inputTab)
{
    auto device = createTemporaryDevice();
    if (device == nullptr || m_engine == nullptr)
        return;
    auto inputNames = device->getInputChannelNames();
    auto outputNames = device->getOutputChannelNames();
    // A device that does not name its channels gets two generic names, so that there is something
    // to assign.
    if (inputNames.isEmpty())
        inputNames = {translatedText("Input channel 1"), translatedText("Input channel 2")};
    if (outputNames.isEmpty())
        outputNames = {translatedText("Output channel 1"), translatedText("Output channel 2")};
    const auto choices = [](const juce::StringArray& names)
    {
        // Each list starts with -1 for a speaker without a channel; the other values are channel
        // indices from 0.
        std::vector<std::tuple<int, std::string>> list{{-1, label("Not assigned")}};
        for (int i = 0; i < names.size(); ++i)
            list.emplace_back(i, utf8(names[i]));
        return list;
    };
    const auto inputChoices = choices(inputNames);
    const auto outputChoices = choices(outputNames);

    velmor::PropertyContainer inputMap(m_engine->m_inputChannelMap);
    velmor::PropertyContainer outputMap(m_engine->m_outputChannelMap);
    AudioIO::validateChannelMap(inputMap, inputNames.size());
    AudioIO::validateChannelMap(outputMap, outputNames.size());
    // An assignment made for a device with more channels may point past this one's. With two
    // inputs, a left speaker on index 2 goes back to -1, so that each of these rows has a value
    // found in its list.
    for (const int id : defaultLayout)
    {
        if (inputMap.getProperty<int>(id, -1) >= inputNames.size())
            inputMap.setProperty(id, -1, false);
        if (outputMap.getProperty<int>(id, -1) >= outputNames.size())
            outputMap.setProperty(id, -1, false);
    }

    using Choice = velmor::MultipleChoiceRepresentation<int>;
    // Mono has a row on the input page alone; left and right appear on both pages.
    velmor::PropertyRepresentationList inputRows{
        std::make_shared<Choice>(speakerMono, label("Mono input"), inputChoices)};
    velmor::PropertyRepresentationList outputRows;
    for (const int id : defaultLayout)
    {
        const auto name = velmor::audio::SpeakerDescription(velmor::audio::SpeakerId(id)).longName;
        inputRows.push_back(std::make_shared<Choice>(id, name, inputChoices));
        outputRows.push_back(std::make_shared<Choice>(id, name, outputChoices));
    }

    TabbedPropertyEditor editor;
    editor.setName(translatedText("Edit Audio I/O Channel Map"));
    editor.addPage(translatedText("Input channel map"), &inputMap, inputRows);
    editor.addPage(translatedText("Output channel map"), &outputMap, outputRows);
    editor.getTabs().setCurrentTabIndex(inputTab ? 0 : 1);
    // Without an Apply button, the OK result is the one way for the copies to reach the engine.
    editor.getApplyButton().setVisible(false);
    if (runChannelMapEditor(editor) != 1)
        return;
    // Every id in the copy is written back, including those that have no row in the dialog.
    for (const int id : inputMap.getPropertyIds())
        m_engine->m_inputChannelMap.setProperty(id, inputMap.getProperty<int>(id, -1), true);
    for (const int id : outputMap.getPropertyIds())
        m_engine->m_outputChannelMap.setProperty(id, outputMap.getProperty<int>(id, -1), true);
}

void AudioDeviceSettingsComponent::showError(const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, title, message, translatedText("OK"),
                                      this);
}

// Blocks until the dialog is finished, which lets showChannelMap() keep the editor and the maps it
// shows on its stack.
int AudioDeviceSettingsComponent::runChannelMapEditor(TabbedPropertyEditor& editor)
{
    editor.addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
    editor.setAlwaysOnTop(true);
    editor.centreWithSize(640, 480);
    editor.setVisible(true);
    editor.toFront(true);
    editor.runModalLoop();
    return editor.getResult();
}

} // namespace velmor::wizard
