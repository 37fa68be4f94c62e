#pragma once

#include "gui/widgets/IconButton.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace velmor::ui
{
class ApplyProcessorComponent;
} // namespace velmor::ui

namespace velmor::audio
{

/** The button strip at the bottom of a processor window: close, the plug-in preset menu (hosted
    plug-ins only) and, at the right, play, stop and bypass for the preview. */
class TransportPanelComponent : public juce::Component, public juce::Button::Listener
{
public:
    enum PresetMenuItem
    {
        loadPresetItem = 1,
        savePresetItem = 2,
        /** Program i of the plug-in has the id firstProgramItem + i. */
        firstProgramItem = 3
    };

    explicit TransportPanelComponent(ui::ApplyProcessorComponent& owner);
    ~TransportPanelComponent() override;

    void resized() override;
    void paint(juce::Graphics&) override;
    void buttonClicked(juce::Button*) override;

    /** The preset button's menu: load, save and the plug-in's named programs. */
    juce::PopupMenu makePresetMenu() const;
    /** Carries out a choice of the preset menu; 0 (dismissed) does nothing. */
    void handlePresetMenuResult(int result);
    /** Loading and saving with a chosen file; false after the warning was shown. */
    bool loadPresetFile(const juce::File& file);
    bool savePresetFile(const juce::File& file);

    /** Shows a failure to the user; a warning box unless replaced (tests record it). */
    std::function<void(const juce::String& title, const juce::String& message)> showWarning;

    int getPluginFormatCode() const { return m_formatCode; }
    ui::IconButton& getPlayButton() { return *m_play; }
    ui::IconButton& getStopButton() { return *m_stop; }
    juce::TextButton& getCloseButton() { return *m_close; }
    ui::IconButton& getBypassButton() { return *m_bypass; }
    ui::IconButton& getPresetButton() { return *m_preset; }

    /** The play and stop images: black on a 128 x 96 canvas. */
    static std::unique_ptr<juce::Drawable> makePlayImage();
    static std::unique_ptr<juce::Drawable> makeStopImage();

private:
    std::unique_ptr<ui::IconButton> m_play;
    std::unique_ptr<ui::IconButton> m_stop;
    std::unique_ptr<juce::TextButton> m_close;
    std::unique_ptr<ui::IconButton> m_bypass;
    std::unique_ptr<ui::IconButton> m_preset;
    ui::ApplyProcessorComponent& m_owner;
    int m_formatCode = 0;
    bool m_focusPending = true;

    juce::AudioPluginInstance* pluginInstance() const;
    void chooseAndTransfer(bool save);
    void warnAbout(const juce::String& messageTemplate, const juce::File& file, const juce::String& reason);
};

} // namespace velmor::audio
