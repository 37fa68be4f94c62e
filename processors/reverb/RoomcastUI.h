#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/EqualizerCurveEditor.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/widgets/CompactLevelMeter.h"
#include "gui/widgets/IconButton.h"
#include "processors/reverb/ReverbPanelEdits.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class RoomcastProcessor;

/** Where one band of the room reverb's five-band equalizers keeps its values: parameter indices,
    or -1 for a value the band does not have (a cut's gain is 0 dB, a shelf's width one octave). */
struct RoomcastBand
{
    int type;
    int enable;
    int frequency;
    int gain;
    int bandwidth;
    int slope;
};

/** The curve editor of the room reverb's equalizers: each band is drawn with the shape the
    reverb gives it (a Butterworth shape of order slope / 6), so the curve is what is heard. */
class RoomcastCurveEditor : public EqualizerCurveEditor
{
protected:
    Signal32 evaluateResponse(BandDefinition const& band, std::vector<double> const& frequencies) const override;
};

/** The room reverb's panel: levels with their switches and a meter on the left, the room knobs
    below them, and on the right the decay editor (reverb time per frequency, relative to
    "Reverb Time") above the five-band output equalizer.

    The decay editor draws a decay time t (% of the reverb time) as the gain G(t) = 20 log10(t /
    100) dB and a decay slope p (%/oct.) as the slope S(p) = -20 log10(1 - p / 100) dB/oct., which
    is how the reverb applies them: the drawn curve is the decay time per frequency on a
    logarithmic scale from 50 % to 200 %.

    Opening the panel changes nothing; each edit (a handle press with its drag, a wheel step, a
    click, a knob turn) is one undo step. */
class RoomcastUI : public ProcessorUI,
                   public CurveEditor::Listener,
                   public EqualizerCurveEditor::Listener,
                   public juce::Slider::Listener,
                   public juce::Button::Listener,
                   private juce::Timer
{
public:
    static constexpr int defaultWidth = 800;
    static constexpr int defaultHeight = 580;
    static constexpr int numBands = 5;
    enum PanelPropertyIds
    {
        ignoreLevelsPropertyId = ReverbPanelEdits::ignoreLevelsPropertyId,
        lockLevelsPropertyId = ReverbPanelEdits::lockLevelsPropertyId
    };
    static constexpr juce::uint32 bandColours[numBands] = {0xFFFF0000, 0xFFCCFF00, 0xFF00FF66, 0xFF0066FF, 0xFFCC00FF};

    /** The decay editor: its cursor texts show times and slopes in the reverb's units. */
    class ReverbTimeEditor : public RoomcastCurveEditor
    {
    public:
        void updateCursorText() override;
    };

    explicit RoomcastUI(RoomcastProcessor* processor);
    ~RoomcastUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    /** Taken on any thread; the meter gets the format on the message thread. */
    void formatChanged(const AudioFormat& input, const AudioFormat& output) override;
    void updateParameterControls() override;
    void getPersistentProperties(std::list<std::tuple<int, std::string>>& list) override;

    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;

    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handleDragEnded(CurveEditor*, int id, CurveEditor::Handle&) override;
    void bandGestureChange(bool starting, EqualizerCurveEditor* editor, int band) override;
    void bandDefinitionChanged(EqualizerCurveEditor* editor, int band,
                               EqualizerCurveEditor::BandDefinition& definition) override;
    void resetBand(EqualizerCurveEditor* editor, int band) override;

    /** Output-equalizer bands from the parameters. */
    void updateEqualizerBands();
    /** Decay bands from the parameters. */
    void updateDecayBands();
    /** The decay editor's grid: 20, 30 ... 100, 200 ... Hz across, 50, 60 ... 190 % up. */
    void updateReverbTimeHandles();
    /** Which parameters "ignore levels" keeps out of presets. */
    void updateIgnoreList();

    /** Decay display units and back. */
    static float timeToGain(float percent);
    static float gainToTime(float decibels);
    static float slopeToDrawn(float percentPerOctave);
    static float drawnToSlope(float decibelsPerOctave);
    /** Where band b of the decay (decay true) or output equalizer keeps its values. */
    static RoomcastBand bandParameters(bool decay, int band);

    ReverbTimeEditor& getDecayEditor() { return m_decayEditor; }
    RoomcastCurveEditor& getEqualizerEditor() { return m_equalizerEditor; }
    Axis& getTimeAxis() { return m_timeAxis; }
    Axis& getGainAxis() { return m_gainAxis; }
    Axis& getDecayFrequencyAxis() { return m_decayFrequencyAxis; }
    Axis& getEqualizerFrequencyAxis() { return m_equalizerFrequencyAxis; }
    ui::IconButton& getBandButton(bool decay, int band) { return *m_bandButtons[decay ? 1 : 0][size_t(band)]; }
    ui::ProcessorParameterSlider& getSlider(int index);
    juce::ComboBox& getAlgorithmBox() { return m_algorithm; }
    juce::ComboBox& getEarlyReflectionsBox() { return m_earlyReflections; }
    juce::ToggleButton& getMuteButton(int index) { return m_mutes[size_t(index / 2)]; }
    ui::IconButton& getFreezeButton() { return m_freeze; }
    ui::IconButton& getIgnoreLevelsButton() { return m_ignoreLevels; }
    ui::IconButton& getLockLevelsButton() { return m_lockLevels; }
    ui::CompactLevelMeter& getLevelMeter() { return m_levelMeter; }
    Axis& getLevelAxis() { return m_levelAxis; }

protected:
    void onPropertyChanged(int id, const Variant& value) override;

private:
    void timerCallback() override;
    RoomcastProcessor& roomcast() const;
    float value(int index) const;
    bool isVividHall() const;
    /** Whether the decay band's button applies to the algorithm: the network reverb shapes its
        decay with the two shelves only. */
    bool isDecayBandUsable(int band) const;
    EqualizerCurveEditor::BandDefinition readBand(bool decay, int band) const;
    /** The parameters of a band a drag or wheel step may change. */
    std::vector<int> bandSet(bool decay, int band) const;
    void setFrequencyRange();
    void takeLockOffset();
    bool isDecay(const EqualizerCurveEditor* editor) const { return editor == &m_decayEditor; }

    ReverbTimeEditor m_decayEditor;
    RoomcastCurveEditor m_equalizerEditor;
    Axis m_timeAxis;
    Axis m_decayFrequencyAxis;
    Axis m_gainAxis;
    Axis m_equalizerFrequencyAxis;
    juce::Label m_decayLabel;
    juce::Label m_equalizerLabel;
    // [0] the output equalizer's, [1] the decay editor's.
    std::array<std::array<std::unique_ptr<ui::IconButton>, numBands>, 2> m_bandButtons;

    std::vector<ui::ProcessorParameterSlider*> m_sliders;
    juce::ComboBox m_algorithm;
    juce::ComboBox m_earlyReflections;
    std::array<juce::ToggleButton, 3> m_mutes;
    ui::IconButton m_freeze;
    ui::IconButton m_ignoreLevels;
    ui::IconButton m_lockLevels;
    ui::CompactLevelMeter m_levelMeter;
    Axis m_levelAxis;

    ReverbPanelEdits m_edits{*this};
};
} // namespace velmor::audio
