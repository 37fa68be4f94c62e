#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/EqualizerCurveEditor.h"
#include "gui/panels/BandEditListener.h"
#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/themes/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace velmor::audio
{
class NoiseProfileProcessor;

/** What the two de-noise panels share: the spectrum view with the live spectrum, the noise
    thresholds and the four emphasis bands, its axes, and the header commands that load and save
    noise profile files. */
class NoiseProfilePanel : public ProcessorUI,
                          public juce::Timer,
                          public BandEditListener,
                          public ui::ProcessorHeaderComponent::Listener
{
public:
    enum MenuCommands
    {
        loadProfileCommand = 12289,
        saveProfileCommand = 12290
    };
    static constexpr int refreshMilliseconds = 40;
    static constexpr float peakSlope = 12.0f;
    static constexpr float lowestFrequency = 20.0f;
    static constexpr juce::uint32 spectrumColour = 0x40ffffff;
    static constexpr juce::uint32 thresholdColour = palette::highlight;

    explicit NoiseProfilePanel(NoiseProfileProcessor* processor);
    ~NoiseProfilePanel() override;

    void paint(juce::Graphics& g) override;
    void timerCallback() override;
    void menuCommand(int id) override;

    /** Asks for a file and loads it; a refused file is reported and changes nothing. */
    void loadProfile();
    /** Asks for a file name and saves the profile there. */
    void saveProfile();
    /** The two file operations without the dialog; reported through the header's warning. */
    bool loadProfileFrom(const juce::File& file);
    bool saveProfileTo(const juce::File& file);

    /** Picks the file of a load (false) or a save (true) and calls back with it, not at all on
        cancel. A native dialog unless replaced (tests pick their own files). */
    std::function<void(bool saving, std::function<void(const juce::File&)>)> chooseProfileFile;

    EqualizerCurveEditor& getSpectrumView() { return m_view; }
    /** Puts the four bands from the parameters into the view, or removes them without emphasis. */
    void updateBands();

    // Band handles of the view.
    void bandDefinitionChanged(EqualizerCurveEditor*, int band, EqualizerCurveEditor::BandDefinition& d) override;

protected:
    /** Frequency range from the processor's rate, then the bands. */
    void updateViewAndBands();
    /** Places the view and its axes in the given area of the panel. */
    void layOutView(juce::Rectangle<int> view, int axisTop, int axisHeight);
    /** Attaches the header with the two profile commands and starts the display. */
    void finishConstruction();

    NoiseProfileProcessor* const m_denoiser;
    EqualizerCurveEditor m_view;
    Axis m_levelAxis;
    Axis m_frequencyAxis;
    Axis m_emphasisAxis;
    float m_highestFrequency = 24000.0f;

private:
    void bandsReset() override { updateBands(); }
    std::unique_ptr<juce::FileChooser> m_chooser;
    bool m_settingBands = false;
};
} // namespace velmor::audio
