/*
 * Keeps a processor and the controls of its editor panel in step, and supplies the shared parts of
 * such panels: sliders with captions, header bar, preset menu, stored size and language. Changes
 * in the processor are posted as messages; handleMessage then refreshes sliders and bound controls
 * with m_updatingControls set, which stops them from writing back. Edits by the user go the other
 * way, through the sliders or setParameterFromControl, and record an undo state before the
 * parameter changes. The panel owns its sliders, captions and bindings, while bound buttons and
 * boxes belong to others and may vanish earlier.
 */
#include "gui/panels/ProcessorUI.h"

#include "core/editing/EditingProperties.h"
#include "core/localization/TranslatedText.h"
#include "gui/graphs/Axis.h"
#include "gui/graphs/CurveEditor.h"
#include "gui/graphs/EqualizerCurveEditor.h"
#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/properties/PropertyEditor.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "gui/themes/BaseTheme.h"
#include "gui/widgets/CompactLevelMeter.h"

#include <algorithm>
#include <cmath>
#include <utility>

using velmor::ui::BaseTheme;
using velmor::ui::CompactLevelMeter;
using velmor::ui::ProcessorHeaderComponent;
using velmor::ui::ProcessorParameterSlider;
using velmor::ui::PropertyEditor;

namespace velmor::audio
{
namespace
{
/** A caption that keeps one height above its control, whatever its font. */
class Caption : public juce::Label
{
public:
    explicit Caption(const juce::String& text) : juce::Label("caption", text)
    {
        setJustificationType(juce::Justification::centredBottom);
        setFont(juce::Font(14.0f));
        setMinimumHorizontalScale(0.7f);
        setBorderSize({0, 2, 2, 2});
        setInterceptsMouseClicks(false, false);
    }
    // Replaces the placement of juce::Label, whose height follows the font. It runs whenever the
    // control moves, so a panel lays out its controls alone and leaves captionHeight free above
    // each captioned one. The coordinates are the control's own, so both must share a parent.
    void componentMovedOrResized(juce::Component& control, bool, bool) override
    {
        setBounds(control.getX(), control.getY() - ProcessorUI::captionHeight, control.getWidth(),
                  ProcessorUI::captionHeight);
    }
};
} // namespace

namespace
{
editing::UILanguage currentLanguage()
{
    return editing::properties::_gPropertiesContainer.getProperty<editing::UILanguage>(
        editing::properties::userInterfaceLanguage, editing::english);
}

// The plain char constructor of juce::String expects ASCII, so names that may hold other
// characters are decoded here.
juce::String utf8(const std::string& text)
{
    return juce::String::fromUTF8(text.c_str());
}
} // namespace

/** What ties one of the panel's own controls to its parameter. */
class ProcessorUI::ControlBinding
{
public:
    virtual ~ControlBinding() = default;
    /** Shows the parameter's value without notification; false once the control is gone. */
    virtual bool refresh() = 0;
};

// Two-way link between a button and a parameter with an on and an off value. Clicks write the
// parameter and refresh reads it back. The button is watched through a SafePointer, as it may be
// deleted before the panel; refresh then returns false and refreshBoundControls drops the binding.
class ProcessorUI::ToggleBinding : public ProcessorUI::ControlBinding, private juce::Button::Listener
{
public:
    ToggleBinding(ProcessorUI& panel, juce::Button& button, int index, ToggleValues values, ToggleRules rules)
        : m_panel(panel), m_button(&button), m_index(index), m_values(values), m_rules(std::move(rules))
    {
        button.addListener(this);
        refresh();
    }
    ~ToggleBinding() override
    {
        if (m_button != nullptr)
            m_button->removeListener(this);
    }
    bool refresh() override
    {
        if (m_button == nullptr)
            return false;
        const auto* processor = m_panel.getProcessor();
        if (const int index = parameterIndex(); processor->hasParameter(index))
        {
            const float value = processor->getParameterValue(index);
            const bool applies = !m_rules.applies || m_rules.applies();
            // The nearer of the two values decides, so in-between values still show a state. With
            // on = 1 and off = 0, 0.7 shows as on, while 0.5 is a tie and shows as off. Where the
            // rule says the parameter does not apply, the button is off whatever the value.
            m_button->setToggleState(applies && std::abs(value - m_values.on) < std::abs(value - m_values.off),
                                     juce::dontSendNotification);
        }
        return true;
    }

private:
    // The offset is asked for at every use, so one button can serve several parameters in turn:
    // index 4 with a current offset of 7 reads and writes parameter 11.
    int parameterIndex() const { return m_index + (m_rules.parameterOffset ? m_rules.parameterOffset() : 0); }

    void buttonClicked(juce::Button* button) override
    {
        // A button that toggles itself shows what it asks for already; one that does not, the opposite.
        const float value = m_values.valueFor(button->getClickingTogglesState() == button->getToggleState());
        // A write rule replaces setParameterFromControl entirely. The checks for a missing
        // parameter or an unchanged value, the undo state and the gesture are then up to the rule;
        // just the guard against panel refreshes is kept here.
        if (m_rules.write)
        {
            if (!m_panel.isUpdatingControls())
                m_rules.write(parameterIndex(), value);
        }
        else
            m_panel.setParameterFromControl(parameterIndex(), value);
        // Shown at once, so that the panel's own handler sees the button as the parameter is.
        refresh();
    }

    ProcessorUI& m_panel;
    juce::Component::SafePointer<juce::Button> m_button;
    const int m_index;
    const ToggleValues m_values;
    const ToggleRules m_rules;
};

class ProcessorUI::ChoiceBinding : public ProcessorUI::ControlBinding, private juce::ComboBox::Listener
{
public:
    ChoiceBinding(ProcessorUI& panel, juce::ComboBox& box, int index, int idOffset)
        : m_panel(panel), m_box(&box), m_index(index), m_idOffset(idOffset)
    {
        box.addListener(this);
        // The box should have its items by now, since this selects the current one by its id.
        refresh();
    }
    ~ChoiceBinding() override
    {
        if (m_box != nullptr)
            m_box->removeListener(this);
    }
    bool refresh() override
    {
        if (m_box == nullptr)
            return false;
        const auto* processor = m_panel.getProcessor();
        // The parameter's value is a number counted from its own base, while item ids in a
        // juce::ComboBox must not be 0. With an offset of 1, value 2 selects id 3, and choosing id
        // 3 writes 3 - 1 = 2.
        if (processor->hasParameter(m_index))
            m_box->setSelectedId(static_cast<int>(std::lround(processor->getParameterValue(m_index))) + m_idOffset,
                                 juce::dontSendNotification);
        return true;
    }

private:
    void comboBoxChanged(juce::ComboBox* box) override
    {
        // An id of 0 means that no item is selected, for instance after the box was cleared, and
        // is no choice to write.
        if (const int id = box->getSelectedId(); id > 0)
            m_panel.setParameterFromControl(m_index, static_cast<float>(id - m_idOffset));
    }

    ProcessorUI& m_panel;
    juce::Component::SafePointer<juce::ComboBox> m_box;
    const int m_index;
    const int m_idOffset;
};

ProcessorUI::ProcessorUI(BaseAudioProcessor* processor) : m_processor(processor)
{
    setName(utf8(processor->getName()));
    m_resizer = std::make_unique<juce::ResizableCornerComponent>(this, &m_sizeConstrainer);
    addAndMakeVisible(*m_resizer);

    // Reading with a fallback and writing the result back gives each property a value while
    // keeping one that is already there. The language is the exception: it is taken from the
    // application-wide setting.
    setProperty(widthPropertyId, getProperty<int>(widthPropertyId, 0), true);
    setProperty(heightPropertyId, getProperty<int>(heightPropertyId, 0), true);
    setProperty(tooltipsPropertyId, getProperty<bool>(tooltipsPropertyId, true), true);
    setProperty(languagePropertyId, currentLanguage(), true);

    // A processor made outside the factory may not be bound to its settings side yet; every
    // edit of the panel records an undo step through it, so bind it here (its settings stay).
    if (auto* manager = getSettingsManager(); manager != nullptr && !manager->isPresetHandlingInitialized())
        manager->initializePresetHandling(processor);

    // Registering comes last, so that notifications start once the panel's properties and the
    // preset handling are in place.
    m_processor->addListener(this);
}

ProcessorUI::~ProcessorUI()
{
    m_preferencesPage.reset();
    m_processor->removeListener(this);
    // The header bar unregisters from the settings manager; the sliders go before the panel.
    m_headerBar.reset();
    m_sliders.clear();
    // Controls that were members of a derived panel are already destroyed at this point. The
    // bindings notice this through their SafePointers and unregister just from controls that still
    // exist.
    m_bindings.clear();
}

// Posting defers the work to the message thread, and JUCE discards a message whose receiver has
// since been deleted. A change the panel sent under its own name is skipped, as its controls show
// it already.
void ProcessorUI::parameterChanged(int index, float value, void* sender)
{
    if (sender == this)
        return;
    postMessage(new ParameterChangeMessage(index, value));
}

void ProcessorUI::settingsChanged()
{
    // A plain message, not a ParameterChangeMessage, makes handleMessage call
    // updateParameterControls for the whole panel.
    postMessage(new juce::Message());
}

void ProcessorUI::formatChanged(const AudioFormat&, const AudioFormat&)
{
    postMessage(new juce::Message());
}

void ProcessorUI::handleMessage(const juce::Message& message)
{
    // The flag is restored on leaving the scope, even by an exception. Sliders and bindings come
    // before the panel's own update, so that an override finds them current. They read the
    // processor's present value, which may be newer than the one in the message.
    const juce::ScopedValueSetter<bool> updating(m_updatingControls, true);
    refreshParameterSliders();
    refreshBoundControls();
    if (const auto* change = dynamic_cast<const ParameterChangeMessage*>(&message))
        updateParameterControl(change->parameterIndex, change->value);
    else
        updateParameterControls();
}

void ProcessorUI::updateParameterControl(int, float)
{
    // A panel that has no use for single changes overrides updateParameterControls alone and is
    // still told of each one.
    updateParameterControls();
}

void ProcessorUI::refreshParameterSliders()
{
    // Walks the whole component tree with an explicit stack, so sliders inside nested holders are
    // found too. A slider bound to another processor is passed over, but its children are still
    // visited.
    std::vector<juce::Component*> pending{this};
    while (!pending.empty())
    {
        auto* component = pending.back();
        pending.pop_back();
        for (auto* child : component->getChildren())
        {
            if (auto* slider = dynamic_cast<ProcessorParameterSlider*>(child);
                slider != nullptr && slider->getProcessor() == m_processor)
                slider->updateFromProcessor();
            pending.push_back(child);
        }
    }
}

void ProcessorUI::refreshBoundControls()
{
    // The predicate does the refreshing and also picks out the bindings whose control is gone. A
    // rule called from refresh must therefore not bind further controls, as that would change the
    // vector during the pass.
    m_bindings.erase(std::remove_if(m_bindings.begin(), m_bindings.end(),
                                    [](const std::unique_ptr<ControlBinding>& binding) { return !binding->refresh(); }),
                     m_bindings.end());
}

void ProcessorUI::bindToggle(juce::Button& button, int parameterIndex, ToggleValues values, ToggleRules rules)
{
    m_bindings.push_back(std::make_unique<ToggleBinding>(*this, button, parameterIndex, values, std::move(rules)));
}

void ProcessorUI::bindChoice(juce::ComboBox& box, int parameterIndex, int idOffset)
{
    m_bindings.push_back(std::make_unique<ChoiceBinding>(*this, box, parameterIndex, idOffset));
}

void ProcessorUI::getPreferencesProperties(PropertyRepresentationList&) {}

// The language is not in this list, because onPropertyChanged stores it in the application-wide
// container. Entries are appended, so an override can call this and add its own.
void ProcessorUI::getPersistentProperties(std::list<std::tuple<int, std::string>>& list)
{
    list.emplace_back(widthPropertyId, "Width");
    list.emplace_back(heightPropertyId, "Height");
    list.emplace_back(tooltipsPropertyId, "EnableTooltips");
}

void ProcessorUI::setUpHistoryMeter(CompactLevelMeter& meter, bool gainChange, float seconds)
{
    meter.setGainChange(gainChange);
    meter.setHistoryTime(seconds);
    meter.setColour(CompactLevelMeter::backgroundColourId, juce::Colour(0x1a000000));
}

void ProcessorUI::showLevelHistory(CurveEditor& plane, CompactLevelMeter& level, CompactLevelMeter& gain,
                                   int levelCurveId, int gainCurveId)
{
    level.update();
    gain.update();
    const auto levels = level.getNormalisedHistory();
    const auto gains = gain.getNormalisedHistory();
    // A curve needs at least two points. Leaving here keeps the curves of the previous call on the
    // plane.
    if (levels.getNumSamples() < 2 || gains.getNumSamples() < 2)
        return;
    plane.setCurve(levelCurveId, Curve(levels, 0, juce::Colours::transparentBlack, juce::Colour(0x80d3d3d3), 1.0f));
    // The gain as a red line from the top edge down, so that a reduction reads as a dip as deep
    // as it is and leaves the level below it in view.
    const Curve gainCurve(gains, 0, juce::Colour(0xffff3030), juce::Colours::transparentBlack, 1.5f);
    plane.setCurve(gainCurveId, gainCurve);
    plane.repaint();
}

void ProcessorUI::setEmphasisBands(EqualizerCurveEditor& editor, float peakSlope,
                                   const std::function<std::array<float, 3>(int band)>& bandValues)
{
    const std::array<juce::Colour, 4> colours{juce::Colours::red, juce::Colours::green, juce::Colours::blue,
                                              juce::Colours::violet};
    for (int band = 0; band < 4; ++band)
    {
        // The values are frequency, gain and a third whose meaning depends on the band: bandwidth
        // for the peaks 1 and 2, slope for the shelves 0 and 3. A third value of 0.5 with
        // peakSlope 12 gives band 1 bandwidth 0.5 and slope 12, but band 0 bandwidth 1 and slope
        // 0.5.
        const auto values = bandValues(band);
        const bool peak = band == 1 || band == 2;
        EqualizerCurveEditor::BandDefinition d;
        d.type = band == 0 ? EqualizerCurveEditor::lowShelf
                           : (band == 3 ? EqualizerCurveEditor::highShelf : EqualizerCurveEditor::peak);
        d.frequency = values[0];
        d.gain = values[1];
        d.bandwidth = peak ? values[2] : 1.0f;
        d.slope = peak ? peakSlope : values[2];
        // The peaks' slope is fixed: no slope handles for them.
        d.fixedSlope = peak;
        d.colour = colours[static_cast<size_t>(band)];
        editor.setBand(band, d);
    }
}

void ProcessorUI::showError(const juce::String& message)
{
    // Going through the header's showWarning means that a replacement installed there receives
    // these errors as well. The message box serves panels without a header or with an empty
    // function.
    if (auto* header = getHeaderBar(); header != nullptr && header->showWarning)
        header->showWarning(translatedText("Error occurred"), message);
    else
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, translatedText("Error occurred"),
                                               message);
}

void ProcessorUI::showLevelRangeMenu(juce::Component& button, int propertyId, int deepest)
{
    juce::PopupMenu menu;
    // deepest is a negative level: -45 offers -10, -20, -30 and -40, and 0 offers nothing. Ids
    // start at 1 because a menu reports 0 when it is dismissed.
    for (int k = 1; k * 10 <= -deepest; ++k)
        menu.addItem(k, juce::String(-10 * k));
    // The menu returns at once and the choice arrives later, when the panel may have been closed,
    // hence the SafePointer. Choosing id 3 stores -30.
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&button),
                       [panel = juce::Component::SafePointer<ProcessorUI>(this), propertyId](int chosen)
                       {
                           if (panel != nullptr && chosen > 0)
                               panel->setProperty(propertyId, -10.0f * static_cast<float>(chosen), true);
                       });
}

void ProcessorUI::onPropertyChanged(int id, const Variant& value)
{
    if (id == widthPropertyId)
    {
        // A stored size below the minimum, such as the initial 0, is raised to the minimum.
        // resized stores the size as a property again, and the comparison keeps that from leading
        // to another setBounds.
        const auto width = std::max(m_sizeConstrainer.getMinimumWidth(), getProperty<int>(widthPropertyId, getWidth()));
        if (width != getWidth())
            setBounds(getX(), getY(), width, getHeight());
    }
    else if (id == heightPropertyId)
    {
        const auto height =
            std::max(m_sizeConstrainer.getMinimumHeight(), getProperty<int>(heightPropertyId, getHeight()));
        if (height != getHeight())
            setBounds(getX(), getY(), getWidth(), height);
    }
    else if (id == languagePropertyId)
    {
        const auto language = value.get<editing::UILanguage>();
        // The constructor sets this property to the language already in use, which must not bring
        // up the message below.
        if (language == currentLanguage())
            return;
        juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::InfoIcon, translatedText("Language changed"),
                                          translatedText("The language will be changed when you restart your host "
                                                         "application."),
                                          translatedText("OK"), this);
        editing::properties::_gPropertiesContainer.setProperty(editing::properties::userInterfaceLanguage, language,
                                                               true);
    }
    else if (id >= firstProcessorPropertyId)
    {
        m_processor->setProperty(id, value, true);
    }
}

// Matches by the start of the name, so a control named "Gain knob" belongs to the parameter
// "Gain". When several parameter names fit, the lowest index wins; -1 means none does.
int ProcessorUI::getControlParameterIndex(juce::Component* component)
{
    if (component == nullptr)
        return -1;
    const auto name = component->getName();
    for (int i = 0; i < m_processor->getNumOfParameters(); ++i)
    {
        const auto parameterName = utf8(m_processor->getParameterDescription(i).name);
        // An empty entry has no name, and an empty name would begin every component's name.
        if (parameterName.isNotEmpty() && name.startsWith(parameterName))
            return i;
    }
    return -1;
}

void ProcessorUI::setAutomationHighlight(int index, bool highlight, const juce::Colour& colour)
{
    if (highlight)
        m_automationHighlights[index] = colour;
    else
        m_automationHighlights.erase(index);

    const auto name = utf8(m_processor->getParameterDescription(index).name);
    auto& lookAndFeel = getLookAndFeel();
    const auto apply = [&](juce::Component& c, int colourId)
    { c.setColour(colourId, highlight ? colour : lookAndFeel.findColour(colourId)); };
    for (auto* child : getChildren())
    {
        if (!child->getName().startsWith(name))
            continue;
        if (dynamic_cast<juce::Slider*>(child) != nullptr)
            apply(*child, juce::Slider::rotarySliderFillColourId);
        else if (dynamic_cast<juce::ToggleButton*>(child) != nullptr)
            apply(*child, juce::ToggleButton::textColourId);
        else if (dynamic_cast<juce::TextButton*>(child) != nullptr)
        {
            apply(*child, juce::TextButton::textColourOnId);
            apply(*child, juce::TextButton::textColourOffId);
        }
    }
}

void ProcessorUI::paintBackground(juce::Graphics& g, int width, int height)
{
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, width, height);
}

void ProcessorUI::resized()
{
    if (!m_minimumSizeSet)
    {
        // The first size the panel receives becomes its smallest, so it must be given its full
        // design size first. The maximum is raised where needed so that it is never below that
        // minimum.
        m_sizeConstrainer.setMinimumSize(getWidth(), getHeight());
        m_sizeConstrainer.setMaximumSize(std::max(m_sizeConstrainer.getMaximumWidth(), getWidth()),
                                         std::max(m_sizeConstrainer.getMaximumHeight(), getHeight()));
        m_minimumSizeSet = true;
    }
    if (m_headerBar != nullptr)
        m_headerBar->setBounds(0, 0, getWidth(), headerHeight);
    if (m_preferencesPage != nullptr)
        m_preferencesPage->setBounds(0, 40, getWidth(), std::max(getHeight() - 40, 0));
    setProperty(widthPropertyId, getWidth(), true);
    setProperty(heightPropertyId, getHeight(), true);
    m_resizer->setBounds(getWidth() - 16, getHeight() - 16, 16, 16);
    // Children added later would otherwise cover the corner; false keeps the keyboard focus where
    // it is.
    m_resizer->toFront(false);
}

// Null when the processor does not also implement the settings manager, which callers here check
// before using undo or presets.
ProcessorSettingsManager* ProcessorUI::getSettingsManager() const
{
    return dynamic_cast<ProcessorSettingsManager*>(m_processor);
}

void ProcessorUI::updatePresetMenu()
{
    auto* manager = getSettingsManager();
    m_presetMenu.clear();
    if (manager == nullptr)
        return;
    // The tree is updated before it is fetched, so that the menu follows the presets as they are
    // now. Without a settings manager the menu stays empty.
    manager->updatePresetTree();
    const auto tree = manager->getPresetTree();
    // The current preset is ticked while its settings are the ones loaded under its name; after
    // a file or pasted settings were loaded nothing is.
    const int current = manager->getCurrentPresetIndex();
    const auto& presets = manager->getPresets();
    const int ticked = juce::isPositiveAndBelow(current, presets.size()) &&
                               presets.getReference(current).name == manager->getCurrentPresetName()
                           ? current
                           : -1;
    for (const auto& folder : tree)
    {
        m_presetMenu.addSectionHeader(translatedText(folder.getProperty("Name").toString().toRawUTF8()));
        loadPresetEntries(m_presetMenu, folder, ticked);
    }
    m_presetMenu.addSectionHeader(translatedText("Import & export"));
    m_presetMenu.addItem(savePresetFileId, translatedText("Save user preset file..."));
    m_presetMenu.addItem(loadPresetFileId, translatedText("Load user preset file..."));
    m_presetMenu.addSeparator();
    m_presetMenu.addItem(copyToClipboardId, translatedText("Copy to clipboard"));
    m_presetMenu.addItem(pasteFromClipboardId, translatedText("Paste from clipboard"),
                         juce::SystemClipboard::getTextFromClipboard().isNotEmpty());
}

// Fills the menu from one folder, calling itself for subfolders, and returns whether the ticked
// preset lies anywhere below. Each parent uses that answer to tick its submenu, which marks the
// path to the current preset.
bool ProcessorUI::loadPresetEntries(juce::PopupMenu& menu, const juce::ValueTree& folder, int tickedIndex)
{
    bool holdsTicked = false;
    for (const auto& child : folder)
    {
        if (child.hasType("PresetFolder"))
        {
            juce::PopupMenu submenu;
            const bool ticked = loadPresetEntries(submenu, child, tickedIndex);
            menu.addSubMenu(child.getProperty("Name").toString(), submenu, true, nullptr, ticked);
            holdsTicked = holdsTicked || ticked;
        }
        else if (child.hasType("Preset"))
        {
            const int index = static_cast<int>(child.getProperty("Index"));
            // The id comes from the preset's index in the manager's list, not from its place in
            // the tree, so the entry with index 7 is firstPresetId + 7 in whichever folder it
            // sits.
            menu.addItem(firstPresetId + index, child.getProperty("Name").toString(), true, index == tickedIndex);
            holdsTicked = holdsTicked || index == tickedIndex;
        }
    }
    return holdsTicked;
}

float ProcessorUI::clampToParameterRange(int index, float value) const
{
    float low = 0.0f;
    float high = 0.0f;
    m_processor->getParameterRange(index, low, high);
    return std::clamp(value, low, high);
}

double ProcessorUI::getCurrentSampleRate() const
{
    const auto rate = m_processor->getInputFormat().getSampleRate();
    // Before a format is set the rate may be 0; the fallback gives callers a positive rate to
    // calculate with.
    return rate > 0.0 ? rate : 48000.0;
}

void ProcessorUI::setPreferencesPage(std::unique_ptr<PropertyEditor> page)
{
    // The old page leaves the panel before it is destroyed by the assignment. A null page just
    // removes the current one, and a new page is added hidden until something shows it.
    if (m_preferencesPage != nullptr)
        removeChildComponent(m_preferencesPage.get());
    m_preferencesPage = std::move(page);
    if (m_preferencesPage != nullptr)
        addChildComponent(*m_preferencesPage);
}

void ProcessorUI::setParameterFromControl(int index, float value)
{
    if (m_updatingControls || !m_processor->hasParameter(index))
        return;
    // A control re-selecting what it already shows is no edit: it must not cost the redo steps.
    if (value == m_processor->getParameterValue(index))
        return;
    // The state is stored before the write, as it would otherwise already contain the new value
    // and undo would change nothing. Without a manager the parameter is still written, but no undo
    // state is recorded.
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
    m_processor->setParameterValueAndNotifyAsGesture(index, value);
}

ProcessorParameterSlider& ProcessorUI::addParameterSlider(int parameterIndex, juce::Slider::SliderStyle style,
                                                          const ControlText& text, juce::Component* holder)
{
    const auto description = m_processor->getParameterDescription(parameterIndex);
    // The slider carries the untranslated parameter name, because getControlParameterIndex and
    // setAutomationHighlight find controls by it. The translated text goes to the tooltip and the
    // caption.
    auto slider = std::make_unique<ProcessorParameterSlider>(utf8(description.name));
    slider->setSliderStyle(style);
    slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 80, 20);
    const juce::String caption = text.caption.isNotEmpty() ? text.caption : translatedText(description.name.c_str());
    slider->setTooltip(caption);
    auto* processor = m_processor;
    // A given unit, even an empty one, replaces the processor's own formatting: with two decimals
    // and "dB", 3.5 reads "3.50 dB", and with an empty unit "3.50".
    if (text.unit.has_value())
    {
        const juce::String unit = *text.unit;
        const int decimals = std::max(description.decimalPlaces, 0);
        slider->textFromValueFunction = [unit, decimals](double value)
        { return unit.isEmpty() ? juce::String(value, decimals) : juce::String(value, decimals) + " " + unit; };
    }
    else
        slider->textFromValueFunction = [processor, parameterIndex](double value)
        { return utf8(processor->formatParameterValue(parameterIndex, static_cast<float>(value))); };
    // The text box shows the unit after the number; typing the number alone is enough.
    // A text that does not begin with a finite number is no value: the slider keeps its own.
    slider->valueFromTextFunction = [raw = slider.get()](const juce::String& typed)
    {
        const juce::String text = typed.trimStart();
        // "12.5 dB" yields 12.5. A lone "-" holds no digit and "1e999" is not finite, so both
        // leave the value unchanged.
        const juce::String number = text.initialSectionContainingOnly("+-.0123456789eE");
        const double value = number.getDoubleValue();
        if (!number.containsAnyOf("0123456789") || !std::isfinite(value))
            return raw->getValue();
        return value;
    };
    // The text functions are set before this, so the value attach puts in is already shown in the
    // right format.
    slider->attach(m_processor, parameterIndex);
    slider->updateText();
    auto& parent = holder != nullptr ? *holder : static_cast<juce::Component&>(*this);
    parent.addAndMakeVisible(*slider);
    // The slider is reached through m_sliders from here on, as the local pointer is now empty. The
    // vector holds pointers, so the returned reference stays valid when more sliders are added.
    m_sliders.push_back(std::move(slider));
    makeCaption(*m_sliders.back(), caption, parent);
    return *m_sliders.back();
}

juce::Label& ProcessorUI::addCaption(juce::Component& control, const juce::String& text)
{
    // Translation happens here and not in makeCaption, which also receives the finished captions
    // of addParameterSlider.
    return makeCaption(control, translatedText(text.toRawUTF8()), *this);
}

Axis& ProcessorUI::addAxis(Axis& axis, const juce::String& name, int side, const juce::String& title,
                           juce::Range<double> range)
{
    axis.setName(name);
    axis.setSide(side);
    axis.setTitle(title);
    // An empty range leaves the axis with the range it has. The axis remains the caller's; the
    // panel just shows it.
    if (!range.isEmpty())
        axis.setRange(range.getStart(), range.getEnd());
    addAndMakeVisible(axis);
    return axis;
}

juce::Label& ProcessorUI::makeCaption(juce::Component& control, const juce::String& text, juce::Component& holder)
{
    auto label = std::make_unique<Caption>(text);
    holder.addAndMakeVisible(*label);
    // Attaching with false places the caption above the control and makes it follow through
    // componentMovedOrResized. The holder must be the control's own parent.
    label->attachToComponent(&control, false);
    m_captions.push_back(std::move(label));
    return *m_captions.back();
}

juce::Label* ProcessorUI::getCaption(const juce::Component& control) const
{
    for (const auto& caption : m_captions)
        if (caption->getAttachedComponent() == &control)
            return caption.get();
    return nullptr;
}

ProcessorHeaderComponent& ProcessorUI::addHeaderBar()
{
    if (m_headerBar == nullptr)
    {
        m_headerBar = std::make_unique<ProcessorHeaderComponent>();
        addAndMakeVisible(*m_headerBar);
        m_headerBar->setBounds(0, 0, getWidth(), headerHeight);
        // attach comes last, when the bar is already a child of the panel and has its bounds.
        // Further calls skip all this and return the same bar.
        m_headerBar->attach(this);
    }
    return *m_headerBar;
}
} // namespace velmor::audio
