#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/EqualizerCurveEditor.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/widgets/IconButton.h"
#include "processors/reverb/ReverbPanelEdits.h"
#include "processors/reverb/RoomcastUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <set>
#include <vector>

namespace velmor::audio
{
class ReverbProcessor;

/** The simple reverb's compact panel: the three levels with their switches, reverb time, room
    size and pre-delay, and the five-band output equalizer. The bands' enables have no control
    here and presets never change them; "ignore levels" also keeps the dry and reverb levels out
    of presets, "lock levels" moves the two together by the difference they had when it was
    switched on or a level drag began.

    Opening the panel changes nothing; each edit (a slider drag or typed value, a handle press
    with its drag, a wheel step, a band reset, a switch) is one undo step. */
class ReverbUI : public ProcessorUI,
                 public CurveEditor::Listener,
                 public EqualizerCurveEditor::Listener,
                 public juce::Slider::Listener,
                 public juce::Button::Listener
{
public:
    static constexpr int defaultWidth = 800;
    static constexpr int defaultHeight = 360;
    static constexpr int numBands = 5;
    static constexpr float lowestFrequency = 10.0f;
    enum PanelPropertyIds
    {
        ignoreLevelsPropertyId = ReverbPanelEdits::ignoreLevelsPropertyId,
        lockLevelsPropertyId = ReverbPanelEdits::lockLevelsPropertyId
    };

    explicit ReverbUI(ReverbProcessor* processor);
    ~ReverbUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    void getPersistentProperties(std::list<std::tuple<int, std::string>>& list) override;

    void sliderDragStarted(juce::Slider* slider) override;
    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handleDragEnded(CurveEditor*, int id, CurveEditor::Handle&) override;
    void bandGestureChange(bool starting, EqualizerCurveEditor* editor, int band) override;
    void bandDefinitionChanged(EqualizerCurveEditor* editor, int band,
                               EqualizerCurveEditor::BandDefinition& definition) override;
    void resetBand(EqualizerCurveEditor* editor, int band) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;

    /** The equalizer editor's bands from the parameters: a band whose enable is off is not shown. */
    void updateBands();
    /** Hands the settings manager what presets leave alone. */
    void updateIgnoreList();
    /** The band enables always; the dry and reverb levels and the dry switch with ignore levels on. */
    static std::set<int> ignoredParameters(bool ignoreLevels);

    ui::ProcessorParameterSlider& getDryLevelSlider() { return m_dryLevel; }
    ui::ProcessorParameterSlider& getReverbLevelSlider() { return m_reverbLevel; }
    ui::ProcessorParameterSlider& getEarlyReflectionsLevelSlider() { return m_earlyReflectionsLevel; }
    ui::ProcessorParameterSlider& getReverbTimeSlider() { return m_reverbTime; }
    ui::ProcessorParameterSlider& getRoomSizeSlider() { return m_roomSize; }
    ui::ProcessorParameterSlider& getPreDelaySlider() { return m_preDelay; }
    juce::ToggleButton& getDryToggle() { return m_dryToggle; }
    juce::ToggleButton& getReverbToggle() { return m_reverbToggle; }
    juce::ToggleButton& getEarlyReflectionsToggle() { return m_earlyReflectionsToggle; }
    ui::IconButton& getIgnoreLevelsButton() { return m_ignoreLevels; }
    ui::IconButton& getLockLevelsButton() { return m_lockLevels; }
    RoomcastCurveEditor& getEqualizerEditor() { return m_equalizerEditor; }
    Axis& getGainAxis() { return m_gainAxis; }
    Axis& getFrequencyAxis() { return m_frequencyAxis; }
    float getLockOffset() const { return m_edits.getLockOffset(); }

protected:
    void onPropertyChanged(int id, const Variant& value) override;

private:
    float value(int index) const;
    /** The parameters a band's drag or reset changes: frequency, gain, bandwidth, slope. */
    static std::vector<int> bandSet(int band);
    void setFrequencyRange();
    void takeLockOffset();

    juce::Component m_lowerPanel;
    ui::ProcessorParameterSlider m_dryLevel{"dryLevelSlider"};
    ui::ProcessorParameterSlider m_reverbLevel{"reverbLevelSlider"};
    ui::ProcessorParameterSlider m_earlyReflectionsLevel{"earlyReflectionsLevelSlider"};
    ui::ProcessorParameterSlider m_reverbTime{"reverbTimeSlider"};
    ui::ProcessorParameterSlider m_roomSize{"roomSizeSlider"};
    ui::ProcessorParameterSlider m_preDelay{"preDelaySlider"};
    std::array<juce::Label, 6> m_labels;
    juce::Label m_equalizerLabel;
    juce::ToggleButton m_dryToggle;
    juce::ToggleButton m_reverbToggle;
    juce::ToggleButton m_earlyReflectionsToggle;
    ui::IconButton m_ignoreLevels;
    ui::IconButton m_lockLevels;
    RoomcastCurveEditor m_equalizerEditor;
    Axis m_gainAxis;
    Axis m_frequencyAxis;

    ReverbPanelEdits m_edits{*this};
};
} // namespace velmor::audio
