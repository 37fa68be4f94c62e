#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/CurveEditor.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/themes/Palette.h"
#include "gui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class EchoProcessor;

/** The echo's panel: a tap editor (delay to the right, gain upwards, a handle per enabled tap
    and the echo pattern as spikes), the dry and echo levels on the left, and below the
    controls of the current tap, the time mode, the tempo and the snapping of beat drags.

    Opening it changes nothing and records no undo step; every edit is one step, a handle drag
    included. The snapping, the display range and the current tap are the panel's own. */
class EchoUI : public ProcessorUI,
               public PropertyContainer::Listener,
               public CurveEditor::Listener,
               public juce::TextEditor::Listener,
               public juce::Button::Listener,
               public juce::ComboBox::Listener
{
public:
    static constexpr int defaultWidth = 720;
    static constexpr int defaultHeight = 480;
    static constexpr juce::uint32 currentTapColour = palette::highlight;
    static constexpr juce::uint32 otherTapColour = 0xff808080;
    static constexpr juce::uint32 firstChannelColour = 0xffffffff;
    static constexpr juce::uint32 secondChannelColour = 0xff4682b4;
    /** Ids of the display range menu. */
    static constexpr int firstRangeItemId = 1000;
    static constexpr int numRangeItems = 6;

    explicit EchoUI(EchoProcessor* processor);
    ~EchoUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    /** A tempo set elsewhere (the clip editor, maybe on another thread) reaches the field
        through the message thread. */
    void propertyChanged(int id, const Variant& value) override;
    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle) override;
    void handleFocusChanged(CurveEditor*, int id) override;
    void handleDoubleClick(CurveEditor*, int id, CurveEditor::Handle&) override;
    /** No tap is current afterwards, whichever the tap buttons chose before. */
    void backGroundClick(CurveEditor*, juce::Point<float> const&, juce::ModifierKeys const&) override;
    void backGroundDoubleClick(CurveEditor*, juce::Point<float> const& point) override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorTextChanged(juce::TextEditor& editor) override;

    /** Takes the display range of a range menu item; other ids change nothing. */
    void chooseRangeItem(int itemId);
    /** The length of the time axis in the current time unit. */
    float getDisplayRange() const { return m_range; }
    /** The snapping step in beats; 0 for none. */
    float getSnap() const { return m_snap; }
    /** The tap whose controls are shown, 0-based; -1 when no handle has the focus. */
    int getCurrentTap() const { return m_currentTap; }

    CurveEditor& getTapEditor() { return m_tapEditor; }
    Axis& getTimeAxis() { return m_timeAxis; }
    Axis& getGainAxis() { return m_gainAxis; }
    ui::ProcessorParameterSlider& getDryLevelSlider() { return *m_dryLevel; }
    ui::ProcessorParameterSlider& getEchoLevelSlider() { return *m_echoLevel; }
    ui::ProcessorParameterSlider& getDelaySlider() { return *m_delay; }
    ui::ProcessorParameterSlider& getGainSlider() { return *m_gain; }
    ui::ProcessorParameterSlider& getFeedbackSlider() { return *m_feedback; }
    ui::ProcessorParameterSlider& getHighCutSlider() { return *m_highCut; }
    juce::ToggleButton& getHighCutToggle() { return m_highCutToggle; }
    juce::ToggleButton& getBounceToggle() { return m_bounceToggle; }
    juce::Button& getPreviousTapButton() { return m_previousTap; }
    juce::Button& getNextTapButton() { return m_nextTap; }
    juce::TextButton& getRangeButton() { return m_rangeButton; }
    juce::GroupComponent& getTapGroup() { return m_tapGroup; }
    juce::ComboBox& getTimeModeBox() { return m_timeMode; }
    juce::ComboBox& getSnapBox() { return m_snapMode; }
    juce::TextEditor& getTempoField() { return m_tempo; }
    /** Says what is wrong with a typed tempo; empty while the text is fine. */
    juce::Label& getTempoError() { return m_tempoError; }

private:
    EchoProcessor& echo() const;
    int shownTap() const { return juce::jmax(m_currentTap, 0); }
    bool inBeats() const;
    float value(int index) const;
    /** A value drawn on the plane, rounded to the parameter's decimals and kept in its range. */
    float toParameterValue(int index, float v) const;
    /** The range menu's (text, range) for an item in the current time unit. */
    std::pair<juce::String, float> rangeItem(int item) const;
    void updateHandles();
    void updateCurve();
    void stepTap(int direction);
    /** The typed tempo, or nothing (with the reason in the error label). */
    std::optional<float> parseTempo();

    CurveEditor m_tapEditor;
    Axis m_gainAxis;
    Axis m_timeAxis;
    ui::ProcessorParameterSlider* m_dryLevel = nullptr;
    ui::ProcessorParameterSlider* m_echoLevel = nullptr;
    ui::ProcessorParameterSlider* m_delay = nullptr;
    ui::ProcessorParameterSlider* m_gain = nullptr;
    ui::ProcessorParameterSlider* m_feedback = nullptr;
    ui::ProcessorParameterSlider* m_highCut = nullptr;
    juce::TextButton m_rangeButton;
    juce::GroupComponent m_tapGroup;
    juce::ToggleButton m_highCutToggle;
    juce::ToggleButton m_bounceToggle;
    ui::IconButton m_previousTap;
    ui::IconButton m_nextTap;
    juce::ComboBox m_timeMode;
    juce::ComboBox m_snapMode;
    juce::TextEditor m_tempo;
    juce::Label m_tempoError;

    int m_currentTap = 0;
    float m_snap = 0.0f;
    float m_range = 1.0f;
    bool m_dragStepTaken = false;
};
} // namespace velmor::audio
