#pragma once

#include "core/properties/BasePropertyRepresentation.h"
#include "core/properties/PropertyContainer.h"
#include "dsp/processor/BaseAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace velmor::audio
{
class Axis;
class CurveEditor;
class EqualizerCurveEditor;
} // namespace velmor::audio
namespace velmor::ui
{
class CompactLevelMeter;
class ProcessorHeaderComponent;
class ProcessorParameterSlider;
class PropertyEditor;
} // namespace velmor::ui

namespace velmor
{
class ProcessorSettingsManager;
}

namespace velmor::audio
{
/** The base of every processor's editor panel.

    A panel is written like this:

        class GainUI : public velmor::audio::ProcessorUI
        {
        public:
            explicit GainUI(GainProcessor* p) : ProcessorUI(p)
            {
                m_gain = &addParameterSlider(GainProcessor::gainIndex); // captioned "Gain"
                m_mode.addItemList({"Soft", "Hard"}, 1);
                addAndMakeVisible(m_mode);
                addCaption(m_mode, "Mode");
                addHeaderBar();
                setSize(400, 200); // also the smallest size the grip allows
            }
            void resized() override
            {
                ProcessorUI::resized(); // header bar, grip, preferences page
                m_gain->setBounds(20, 80, 100, 100); // the caption sits above, in 60 to 80
                m_mode.setBounds(140, 120, 100, 24);
            }
            void paint(juce::Graphics& g) override { paintBackground(g, getWidth(), getHeight()); }
            void updateParameterControls() override {} // sliders follow on their own
        private:
            ProcessorParameterSlider* m_gain;
            juce::ComboBox m_mode;
        };

    Processor notifications may come from any thread; they are only posted here and handled on
    the message thread, where the bound sliders, buttons and boxes are set to the processor's
    values (without writing them back) and then updateParameterControls runs for everything else.
    While that runs, isUpdatingControls() is true and bound controls neither write nor open
    gestures.

    The panel is also a property container: 4096 and 4097 hold its size, 4098 whether tooltips
    are wanted, 4099 the interface language; ids from 8192 up are the processor's preference
    properties and are handed on to it. Panels number their own properties from 0. */
class ProcessorUI : public juce::Component,
                    public PropertyContainer,
                    public BaseAudioProcessor::Listener,
                    public juce::MessageListener
{
public:
    enum PropertyIds
    {
        widthPropertyId = 4096,
        heightPropertyId = 4097,
        tooltipsPropertyId = 4098,
        languagePropertyId = 4099,
        firstProcessorPropertyId = 8192
    };

    enum PresetMenuIds
    {
        savePresetFileId = 0x2010,
        loadPresetFileId = 0x2011,
        copyToClipboardId = 0x2012,
        pasteFromClipboardId = 0x2013,
        firstPresetId = 0x2100
    };

    /** Height the header bar takes at the top, its shadow included. */
    static constexpr int headerHeight = 48;

    class ParameterChangeMessage : public juce::Message
    {
    public:
        ParameterChangeMessage(int index, float newValue) : parameterIndex(index), value(newValue) {}
        const int parameterIndex;
        const float value;
    };

    /** The processor must outlive the panel and be a ProcessorSettingsManager. */
    explicit ProcessorUI(BaseAudioProcessor* processor);
    ~ProcessorUI() override;

    // Processor notifications, from any thread: posted, never handled here.
    void parameterChanged(int index, float value, void* sender) override;
    void settingsChanged() override;
    void formatChanged(const AudioFormat& input, const AudioFormat& output) override;

    /** Brings every control that is not bound to the processor's state. */
    virtual void updateParameterControls() = 0;
    /** One parameter changed; the base refreshes everything. */
    virtual void updateParameterControl(int index, float value);
    /** The panel's own preference rows; derived panels append after calling the base. */
    virtual void getPreferencesProperties(PropertyRepresentationList& list);
    /** (id, storage name) of the properties worth keeping; derived panels append. */
    virtual void getPersistentProperties(std::list<std::tuple<int, std::string>>& list);
    /** The first parameter whose name begins the component's name, or -1. */
    virtual int getControlParameterIndex(juce::Component* component);
    /** Colours the direct children named after the parameter, or gives them back the theme's. */
    virtual void setAutomationHighlight(int index, bool highlight, const juce::Colour& colour);
    /** The theme's page background; nothing without one of the program's themes. */
    virtual void paintBackground(juce::Graphics& g, int width, int height);
    void handleMessage(const juce::Message& message) override;
    void resized() override;

    /** Rebuilds the preset menu from the settings manager's rescanned preset tree. */
    void updatePresetMenu();
    /** Adds a folder's presets and sub-folders; the preset of tickedIndex and the folders that
        hold it are ticked. Whether the folder holds it. */
    static bool loadPresetEntries(juce::PopupMenu& menu, const juce::ValueTree& folder, int tickedIndex = -1);
    juce::PopupMenu& getPresetMenu() { return m_presetMenu; }

    /** The input format's rate, or 48000 before the processor has one. */
    double getCurrentSampleRate() const;
    /** The value brought into the parameter's range, as a control that draws freely must before
        it writes (a handle dragged past the end of its scale). */
    float clampToParameterRange(int index, float value) const;
    BaseAudioProcessor* getProcessor() const { return m_processor; }
    ProcessorSettingsManager* getSettingsManager() const;
    bool isUpdatingControls() const { return m_updatingControls; }
    const std::map<int, juce::Colour>& getAutomationHighlights() const { return m_automationHighlights; }
    const juce::ComponentBoundsConstrainer& getSizeConstrainer() const { return m_sizeConstrainer; }
    juce::ResizableCornerComponent& getResizer() { return *m_resizer; }

    /** What a control other than a bound slider does when the user changes a parameter: a
        settings undo step, then the value as a gesture. Ignored while the controls are being
        brought to the processor's state. */
    void setParameterFromControl(int index, float value);

    /** The two values of a parameter that a bound button switches between. */
    struct ToggleValues
    {
        float off = 0.0f;
        float on = 1.0f;
        float valueFor(bool isOn) const { return isOn ? on : off; }
    };
    /** What a bound button of a part that changes what it shows needs besides its values; each
        rule is optional. */
    struct ToggleRules
    {
        /** Added to the parameter index each time the button is shown or clicked (the tap or band
            the part shows now). */
        std::function<int()> parameterOffset;
        /** While this says no, the button shows off whatever the parameter holds (a setting that
            does not apply now). */
        std::function<bool()> applies;
        /** Writes a click's value in place of setParameterFromControl (an edit that reaches
            several parameters as one step). */
        std::function<void(int index, float value)> write;
    };
    /** Binds a button of the panel or of one of its parts to a two-state parameter, as
        addParameterSlider binds a slider: whenever the panel follows the processor the button
        shows on, without notification, while the parameter is nearer `on` than `off` (an
        inverted parameter has `on` below `off`; a mode parameter, the two modes the button picks
        between); a click writes the value the button asks for through setParameterFromControl. A
        button that does not toggle itself on a click asks for the other value and shows it at
        once. The panel's own onClick, if any, runs after the parameter is written. The button
        may go before the panel. */
    void bindToggle(juce::Button& button, int parameterIndex, ToggleValues values, ToggleRules rules = {});
    /** A button bound to a parameter that is on at 1 and off at 0. */
    void bindToggle(juce::Button& button, int parameterIndex) { bindToggle(button, parameterIndex, {0.0f, 1.0f}); }
    /** Binds a combo box of the panel or of one of its parts to a whole-number parameter:
        whenever the panel follows the processor the item whose id is the value plus idOffset is
        selected, without notification (none shown when no item has that id); choosing an item
        writes its id minus idOffset through setParameterFromControl. The panel's own onChange,
        if any, runs after the parameter is written. The box may go before the panel. */
    void bindChoice(juce::ComboBox& box, int parameterIndex, int idOffset = 1);

    /** The header bar made by addHeaderBar, or null. */
    ui::ProcessorHeaderComponent* getHeaderBar() const { return m_headerBar.get(); }
    ui::PropertyEditor* getPreferencesPage() const { return m_preferencesPage.get(); }
    /** For the header bar, which makes the page on first use. */
    void setPreferencesPage(std::unique_ptr<ui::PropertyEditor> page);

    /** What a control shows around its value: a caption above it (empty: the parameter's name,
        translated) and the unit after the value (none given: the parameter's own; empty: no
        unit, for parameters whose unit says nothing, such as "Linear"). */
    struct ControlText
    {
        juce::String caption;
        std::optional<juce::String> unit;
    };

    /** Height of a caption above its control. */
    static constexpr int captionHeight = 18;

    /** The caption of a control, or null when it has none. */
    juce::Label* getCaption(const juce::Component& control) const;

protected:
    /** A slider bound to the parameter, named after it, with its caption above it and its value
        and unit in the text box below, owned and shown by the panel. Place the slider only: the
        caption follows it, in the captionHeight pixels above it. A part of the panel (such as a
        band's section) may hold the slider and its caption in place of the panel. */
    ui::ProcessorParameterSlider& addParameterSlider(int parameterIndex,
                                                     juce::Slider::SliderStyle style = juce::Slider::RotaryVerticalDrag,
                                                     const ControlText& text = {}, juce::Component* holder = nullptr);
    /** The caption of another control (a combo box, a button group), translated; it follows the
        control, in the captionHeight pixels above it, and shows and hides with it. */
    juce::Label& addCaption(juce::Component& control, const juce::String& text);
    /** Names the axis (tests find it by name), puts it on its side (an Axis::Side) with its title
        (already translated) and, when the range is not empty, its range, and shows it. */
    Axis& addAxis(Axis& axis, const juce::String& name, int side, const juce::String& title,
                  juce::Range<double> range = {});
    /** The header bar across the top, attached to this panel; laid out by resized. Call it after
        the controls are made, so that the bar is drawn over them. */
    ui::ProcessorHeaderComponent& addHeaderBar();

    /** The depth menu of panels with level displays: "-10", "-20", ... down to the deepest
        (dB), shown at the button without waiting; the chosen depth goes to the float property
        with notification, so onPropertyChanged follows. Dismissing it changes nothing. */
    void showLevelRangeMenu(juce::Component& button, int propertyId, int deepest);

    /** An error the user must see: in the header bar's warning when it shows one, else in an
        alert box of its own. */
    void showError(const juce::String& message);

    /** A bar meter of a panel with a level history: gain-change or level mode, a history of
        the given seconds, the faint background of meters inside a panel. */
    static void setUpHistoryMeter(ui::CompactLevelMeter& meter, bool gainChange, float seconds);
    /** Measures what both meters received and draws their histories on the plane, left
        edge the oldest: the level as a grey area, the gain as a red line that
        dips from the top by the reduction. */
    static void showLevelHistory(CurveEditor& plane, ui::CompactLevelMeter& level, ui::CompactLevelMeter& gain,
                                 int levelCurveId, int gainCurveId);

    /** Sets the four bands of an emphasis filter in the editor: a low shelf, two peaks of the
        given fixed slope and a high shelf, in red, green, blue and violet. bandValues gives a
        band's frequency, gain and third value: the bandwidth of a peak, the slope of a shelf.
        The editor reports the bands it is given as changes: callers that listen guard first. */
    static void setEmphasisBands(EqualizerCurveEditor& editor, float peakSlope,
                                 const std::function<std::array<float, 3>(int band)>& bandValues);

    /** Shows the bound buttons' and boxes' parameters, without notification, as the panel does
        whenever it follows the processor: for a panel whose rules for its bound buttons changed
        (another tap shown). Forgets the bindings of controls gone. */
    void refreshBoundControls();

    /** Derived panels handle their own ids and call the base for the rest. */
    void onPropertyChanged(int id, const Variant& value) override;

    BaseAudioProcessor* const m_processor;

private:
    class ControlBinding;
    class ToggleBinding;
    class ChoiceBinding;

    void refreshParameterSliders();
    juce::Label& makeCaption(juce::Component& control, const juce::String& text, juce::Component& holder);

    bool m_minimumSizeSet = false;
    bool m_updatingControls = false;
    std::map<int, juce::Colour> m_automationHighlights;
    juce::ComponentBoundsConstrainer m_sizeConstrainer;
    std::unique_ptr<juce::ResizableCornerComponent> m_resizer;
    juce::PopupMenu m_presetMenu;
    std::vector<std::unique_ptr<ui::ProcessorParameterSlider>> m_sliders;
    std::vector<std::unique_ptr<juce::Label>> m_captions;
    std::vector<std::unique_ptr<ControlBinding>> m_bindings;
    std::unique_ptr<ui::ProcessorHeaderComponent> m_headerBar;
    std::unique_ptr<ui::PropertyEditor> m_preferencesPage;
};
} // namespace velmor::audio
