/*
 * Runs a strip of five buttons that passes the user's clicks on to the owning
 * ApplyProcessorComponent. The constructor decides once, from the owner's processor, which buttons
 * show. buttonClicked() then calls the owner directly, except for presets, where a popup menu is
 * built and shown and its result id carried out. Preset files go through a file chooser to
 * PluginPresetFile, and a failure ends in showWarning. The plug-in instance is looked up anew for
 * each use instead of being stored.
 */
#include "gui/panels/TransportPanelComponent.h"

#include "core/localization/TranslatedText.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "gui/dialogs/NativeFileChooser.h"
#include "gui/panels/ApplyProcessorComponent.h"
#include "gui/panels/HostedPlugin.h"
#include "gui/panels/PluginPresetFile.h"
#include "gui/themes/FontAwesome.h"

using velmor::ui::ApplyProcessorComponent;
using velmor::ui::IconButton;

namespace velmor::audio
{

namespace
{
// A black shape on the 128 x 96 canvas that the button scales; the two empty sub-paths pin the
// canvas so that the shape keeps its place in it.
std::unique_ptr<juce::Drawable> canvasImage(juce::Path shape)
{
    juce::Path path;
    path.startNewSubPath(0.0f, 0.0f);
    path.startNewSubPath(128.0f, 96.0f);
    path.addPath(shape);
    auto drawable = std::make_unique<juce::DrawablePath>();
    drawable->setPath(path);
    drawable->setFill(juce::Colours::black);
    return drawable;
}

std::unique_ptr<IconButton> makeButton(juce::String const& iconText)
{
    auto button = std::make_unique<IconButton>(juce::String(), juce::String());
    // Play and stop pass an empty text and get a drawn shape from the constructor instead.
    if (iconText.isNotEmpty())
        button->setIconText(iconText);
    return button;
}
} // namespace

TransportPanelComponent::TransportPanelComponent(ApplyProcessorComponent& owner)
    : m_play(makeButton({})), m_stop(makeButton({})),
      m_close(std::make_unique<juce::TextButton>(translatedText("Close"))), m_bypass(makeButton(FontAwesomeIcons::BAN)),
      m_preset(makeButton(FontAwesomeIcons::PLUG)), m_owner(owner)
{
    m_play->setIconDrawable(makePlayImage());
    m_stop->setIconDrawable(makeStopImage());
    m_stop->setToggleState(true, juce::dontSendNotification);
    m_play->setConnectedEdges(juce::Button::ConnectedOnRight);
    m_stop->setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    m_bypass->setConnectedEdges(juce::Button::ConnectedOnLeft);

    const auto& processor = m_owner.getProcessor();
    // A processor that is not a HostedPlugin leaves m_formatCode at its initial 0. The code is
    // read once here and later handed to PluginPresetFile with each load and save.
    if (const auto* hosted = dynamic_cast<const velmor::audio::HostedPlugin*>(processor.get()))
        m_formatCode = hosted->getPluginFormatCode();
    const auto preview = processor->getProcessingInfo().processingKind != velmor::audio::ProcessingInfo::needsAnalysis;

    for (auto* button : {static_cast<juce::Button*>(m_play.get()), static_cast<juce::Button*>(m_stop.get()),
                         static_cast<juce::Button*>(m_close.get()), static_cast<juce::Button*>(m_bypass.get()),
                         static_cast<juce::Button*>(m_preset.get())})
    {
        button->addListener(this);
        // Adds the button without showing it, so it stays hidden until a setVisible() call below.
        // Ownership stays with the unique_ptr members.
        addChildComponent(button);
    }
    m_close->setVisible(true);
    m_preset->setVisible(m_formatCode != velmor::audio::HostedPlugin::notHosted);
    m_play->setVisible(preview);
    m_stop->setVisible(preview);
    m_bypass->setVisible(preview);

    // The box blocks until the user dismisses it, so a failed load or save returns only after
    // that. A replacement must hold a callable, as calling an empty std::function throws.
    showWarning = [](const juce::String& title, const juce::String& message)
    { juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, title, message, translatedText("OK")); };
}

TransportPanelComponent::~TransportPanelComponent() = default;

std::unique_ptr<juce::Drawable> TransportPanelComponent::makePlayImage()
{
    juce::Path triangle;
    // The triangle spans x 40 to 88 and the stop square 16 to 112; both are centred on 64, the
    // middle of the canvas, so the two icons line up.
    triangle.addTriangle(40.0f, 0.0f, 40.0f, 96.0f, 88.0f, 48.0f);
    return canvasImage(triangle);
}

std::unique_ptr<juce::Drawable> TransportPanelComponent::makeStopImage()
{
    juce::Path square;
    square.addRectangle(16.0f, 0.0f, 96.0f, 96.0f);
    return canvasImage(square);
}

void TransportPanelComponent::resized()
{
    // Play, stop and bypass sit edge to edge, to match their connected edges: at a width of 600
    // they start at 496, 524 and 552, and bypass ends at 580. Changing the width of one means
    // moving its neighbours.
    const auto w = getWidth();
    m_close->setBounds(16, 8, 88, 28);
    m_preset->setBounds(112, 8, 40, 28);
    m_play->setBounds(w - 104, 8, 28, 28);
    m_stop->setBounds(w - 76, 8, 28, 28);
    m_bypass->setBounds(w - 48, 8, 28, 28);
}

void TransportPanelComponent::paint(juce::Graphics& g)
{
    const auto base = juce::Colour(0xff454954);
    const auto h = static_cast<float>(getHeight());
    // The gradient starts at half the height, so the upper half is flat at 0.75 brightness and
    // only the lower half darkens to 0.5.
    g.setGradientFill(juce::ColourGradient(base.withMultipliedBrightness(0.75f), 0.0f, h / 2.0f,
                                           base.withMultipliedBrightness(0.5f), 0.0f, h, false));
    g.fillRect(g.getClipBounds());
    // Focus is taken at the first paint because a component has to be showing to get it, which is
    // not yet so in the constructor. Clearing the flag keeps later repaints from pulling the focus
    // back to the close button.
    if (m_focusPending)
    {
        m_focusPending = false;
        m_close->grabKeyboardFocus();
    }
}

void TransportPanelComponent::buttonClicked(juce::Button* button)
{
    if (button == m_play.get())
        m_owner.play();
    else if (button == m_stop.get())
        m_owner.stop();
    else if (button == m_close.get())
        m_owner.process();
    else if (button == m_bypass.get())
    {
        // The new state is worked out and set by hand. If the button also toggled itself on a
        // click, the two changes would cancel out.
        const auto bypass = !m_bypass->getToggleState();
        m_bypass->setToggleState(bypass, juce::dontSendNotification);
        // Without a target only the look of the button changes.
        if (auto* target = m_owner.getTarget())
            target->bypassModeChanged(m_owner.getEditor(), m_owner.getProcessor(), bypass);
    }
    else if (button == m_preset.get())
    {
        // Blocks until the user picks an item or dismisses the menu. Building the menu on each
        // click keeps the program names current.
        const auto result = makePresetMenu().showMenu(juce::PopupMenu::Options().withTargetComponent(m_preset.get()));
        handlePresetMenuResult(result);
    }
}

// Null when the processor is not hosted or has no instance to give, so the menu code tests the
// result before using it.
juce::AudioPluginInstance* TransportPanelComponent::pluginInstance() const
{
    const auto* hosted = dynamic_cast<const velmor::audio::HostedPlugin*>(m_owner.getProcessor().get());
    return hosted != nullptr ? hosted->getPluginInstance() : nullptr;
}

juce::PopupMenu TransportPanelComponent::makePresetMenu() const
{
    juce::PopupMenu menu;
    menu.addItem(loadPresetItem, translatedText("Load preset file..."));
    menu.addItem(savePresetItem, translatedText("Save preset file..."));
    menu.addSeparator();
    // An id keeps the program's own index even when unnamed programs are left out: for the names
    // A, empty and C the ids are 3 and 5, and 5 leads back to program 2.
    juce::PopupMenu programs;
    if (auto* instance = pluginInstance())
        for (int i = 0; i < instance->getNumPrograms(); ++i)
            if (const auto name = instance->getProgramName(i); name.isNotEmpty())
                programs.addItem(firstProgramItem + i, name);
    // With no named program the entry is still listed, but the framework shows it as inactive.
    menu.addSubMenu(translatedText("Plug-in presets"), programs, true);
    return menu;
}

void TransportPanelComponent::handlePresetMenuResult(int result)
{
    if (result == loadPresetItem)
        chooseAndTransfer(false);
    else if (result == savePresetItem)
        chooseAndTransfer(true);
    else if (result >= firstProgramItem)
    {
        if (auto* instance = pluginInstance())
            instance->setCurrentProgram(result - firstProgramItem);
    }
}

void TransportPanelComponent::chooseAndTransfer(bool save)
{
    const auto filters = m_owner.getPresetFileFilters();
    velmor::ui::NativeFileChooser chooser(translatedText(save ? "Save File" : "Open File"), velmor::files::File(),
                                          std::vector<velmor::files::FileFilter>(filters.begin(), filters.end()));
    // Cancelling, or getting no file back, ends here without a warning. Otherwise only the first
    // result is used.
    if (!chooser.show(save ? velmor::ui::FileChooserMode::saveFile : velmor::ui::FileChooserMode::openFile) ||
        chooser.getResults().isEmpty())
        return;
    const juce::File file(chooser.getResults()[0]);
    if (save)
        savePresetFile(file);
    else
        loadPresetFile(file);
}

bool TransportPanelComponent::loadPresetFile(const juce::File& file)
{
    const auto result = velmor::audio::PluginPresetFile::load(pluginInstance(), m_formatCode, file);
    if (!result.ok)
        warnAbout("Unable to load the preset file #FILENAME#.", file, result.reason);
    return result.ok;
}

bool TransportPanelComponent::savePresetFile(const juce::File& file)
{
    const auto result = velmor::audio::PluginPresetFile::save(pluginInstance(), m_formatCode, file);
    if (!result.ok)
        warnAbout("Unable to save the preset file #FILENAME#.", file, result.reason);
    return result.ok;
}

void TransportPanelComponent::warnAbout(const juce::String& messageTemplate, const juce::File& file,
                                        const juce::String& reason)
{
    // Only the file name goes in, not its folder: lead.dat gives "Unable to load the preset file
    // lead.dat." The reason is appended after the replacement, so its own text is never altered.
    auto message = messageTemplate.replace("#FILENAME#", file.getFileName());
    if (reason.isNotEmpty())
        message << "\n" << reason;
    showWarning(translatedText("Sorry, an error occurred :("), message);
}

} // namespace velmor::audio
