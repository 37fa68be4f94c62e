/*
 * Builds the full panel on top of the shared one. The constructor hands its buttons to the shared
 * part with setBandButtons and ends with finishConstruction, which needs them in place because its
 * first refresh already sets their states. Later changes arrive on two paths: parameters through
 * updateParameterControls and panel settings through onPropertyChanged, and both extend the shared
 * version. Moves of the frequency axis pass through setFrequencyRange, which may refuse them. The
 * destructor has to undo the button hand-over itself, because the buttons are members of this
 * class.
 */
#include "processors/equalizer/EqualizeUI.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "processors/equalizer/EqualizeProcessor.h"

namespace velmor::audio
{
namespace
{
// Button order on screen; the index into this table is also the button's slot.
constexpr std::array<const char*, 8> typeNames{"Low shelf", "Peak",      "High shelf", "Low cut",
                                               "Notch",     "Band pass", "High cut",   "Tilt"};
} // namespace

// The processor goes in twice because it serves both as the audio processor and as the equalizer.
// It must not be null: its analyzer is fetched here.
EqualizeUI::EqualizeUI(EqualizeProcessor* processor) : EqualizerPanel(processor, processor, &processor->getAnalyzer())
{
    m_curveEditor.setName("curveEditor");
    addAndMakeVisible(m_gainAxis);
    addAndMakeVisible(m_frequencyAxis);
    addAndMakeVisible(m_spectrumAxis);
    // The user may shift and stretch the frequency scale of the full panel.
    m_frequencyAxis.setInteractive(true);
    m_frequencyAxis.setRangeLimits(20.0, 40000.0);
    m_frequencyAxis.addListener(this);
    // At 48 kHz the scale starts as 20 Hz to 24 kHz.
    setFrequencyRange(20.0, getCurrentSampleRate() / 2.0);
    addAndMakeVisible(m_gainRangeButton);
    addAndMakeVisible(m_analyzerRangeButton);
    for (int slot = 0; slot < 2; ++slot)
    {
        auto& box = m_analyzerModes[static_cast<size_t>(slot)];
        auto& label = m_analyzerLabels[static_cast<size_t>(slot)];
        box.setName(slot == 0 ? "Analyzer mode 1" : "Analyzer mode 2");
        label.setName(slot == 0 ? "analyzerModeLabel" : "AnalyzerMode2");
        label.setText(slot == 0 ? translatedText("Analyzer 1:") : translatedText("Analyzer 2:"),
                      juce::dontSendNotification);
        addAndMakeVisible(box);
        addAndMakeVisible(label);
    }

    m_latency =
        &addParameterSlider(FirEqualizer::latencyId, juce::Slider::RotaryVerticalDrag, {translatedText("Latency"), {}});
    m_latency->setSkewFactor(0.5);
    m_latency->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 84, 20);
    // Each latency redesigns the filter: only the value the drag ends on is written.
    m_latency->setChangeNotificationOnlyOnRelease(true);
    m_phaseMode.setName("Phase mode");
    m_phaseMode.setTooltip(translatedText("Choose your desired phase distribution"));
    // The ids start at 1 because a ComboBox keeps 0 for no selection. The parameter counts from 0:
    // mixed phase has id 2 here but is mode 1 in updateParameterControls.
    m_phaseMode.addItem(translatedText("Minimum phase"), 1);
    m_phaseMode.addItem(translatedText("Mixed phase"), 2);
    m_phaseMode.addItem(translatedText("Linear phase"), 3);
    bindChoice(m_phaseMode, FirEqualizer::phaseModeId);
    addAndMakeVisible(m_phaseMode);
    addCaption(m_phaseMode, "Phase mode");

    BandButtons buttons;
    // The index is more than a position on screen: buttonClicked writes it as the filter type, so
    // typeNames has to keep the order of the equalizer's types.
    for (size_t t = 0; t < m_typeButtons.size(); ++t)
    {
        m_typeButtons[t].setButtonText(translatedText(typeNames[t]));
        addAndMakeVisible(m_typeButtons[t]);
        buttons.types[t] = &m_typeButtons[t];
    }
    const std::array<std::pair<juce::TextButton*, const char*>, 6> others{{{&m_soloButton, "Solo"},
                                                                           {&m_bypassButton, "Bypass"},
                                                                           {&m_previousButton, "<"},
                                                                           {&m_nextButton, ">"},
                                                                           {&m_addButton, "Add band"},
                                                                           {&m_deleteButton, "Delete band"}}};
    for (const auto& [button, text] : others)
    {
        button->setButtonText(translatedText(text));
        addAndMakeVisible(*button);
    }
    // The same holds here: the index is the channel mode that a click writes, with "Both" as 0,
    // the mode addBand gives a new band.
    constexpr std::array<const char*, 5> channelNames{"Both", "Mid", "Side", "Left", "Right"};
    for (size_t c = 0; c < m_channelButtons.size(); ++c)
    {
        m_channelButtons[c].setButtonText(translatedText(channelNames[c]));
        addAndMakeVisible(m_channelButtons[c]);
        buttons.channels[c] = &m_channelButtons[c];
    }
    m_autoGainButton.setName("Auto gain");
    m_autoGainButton.setButtonText(translatedText("Auto gain"));
    m_linkButton.setName("Gain-bandwidth link");
    m_linkButton.setButtonText(translatedText("Link bandwidth to gain"));
    addAndMakeVisible(m_autoGainButton);
    addAndMakeVisible(m_linkButton);
    m_bandNumber.setName("bandNumberLabel");
    m_bandNumber.setJustificationType(juce::Justification::centred);
    m_bandNumber.setColour(juce::Label::textColourId, juce::Colour(0x80ffffff));
    addAndMakeVisible(m_bandNumber);
    buttons.solo = &m_soloButton;
    buttons.bypass = &m_bypassButton;
    buttons.previous = &m_previousButton;
    buttons.next = &m_nextButton;
    buttons.add = &m_addButton;
    buttons.remove = &m_deleteButton;
    buttons.autoGain = &m_autoGainButton;
    buttons.link = &m_linkButton;
    // The struct is copied, so the local one may go, but its pointers lead to members of this
    // panel and have to be cleared before those are destroyed.
    setBandButtons(buttons);

    addHeaderBar();
    // Setting the size runs resized, which places the sliders and buttons, so they have to exist
    // by now.
    setSize(defaultWidth, defaultHeight);
    finishConstruction();
    // Written only when absent, so that a setting which is already there is not overwritten by the
    // default.
    if (!hasProperty(showPianoKeyboardPropertyId))
        setProperty(showPianoKeyboardPropertyId, Variant(false), true);
    if (!hasProperty(tuningFrequencyPropertyId))
        setProperty(tuningFrequencyPropertyId, Variant(440.0f), true);
}

EqualizeUI::~EqualizeUI()
{
    // The buttons go before the shared part: it must stop listening to them first.
    m_processor->removeListener(this);
    m_frequencyAxis.removeListener(this);
    // The shared destructor runs after these button members are gone. With an empty set it finds
    // no pointers left to call.
    setBandButtons({});
}

// The shared refresh goes first because it may move the selection, for instance off a band that
// has just been disabled; the number shown here must be that of the band finally selected.
void EqualizeUI::updateParameterControls()
{
    EqualizerPanel::updateParameterControls();
    const int b = getSelectedBand();
    // Bands count from 0 inside and from 1 on screen: band 0 shows as "#1". Without a selection
    // the label is blank.
    m_bandNumber.setText(b >= 0 ? "#" + juce::String(b + 1) : juce::String(), juce::dontSendNotification);
    const auto mode = static_cast<int>(std::lround(m_processor->getParameterValue(FirEqualizer::phaseModeId)));
    m_latency->updateFromProcessor();
    // Only the mixed phase has a latency to choose.
    m_latency->setEnabled(mode == 1);
}

void EqualizeUI::getPreferencesProperties(PropertyRepresentationList& list)
{
    EqualizerPanel::getPreferencesProperties(list);
    const auto text = [](const char* s) { return localization::translate(s); };
    list.push_back(std::make_shared<MultipleChoiceRepresentation<bool>>(
        showPianoKeyboardPropertyId, text("Show piano keyboard"),
        std::vector<std::tuple<bool, std::string>>{{false, text("No")}, {true, text("Yes")}}));
    // The field accepts free text; onPropertyChanged brings the number into the keyboard's range.
    list.push_back(
        std::make_shared<TextEditorRepresentation>(tuningFrequencyPropertyId, text("Tuning frequency (Hz)")));
}

void EqualizeUI::getPersistentProperties(std::list<std::tuple<int, std::string>>& list)
{
    EqualizerPanel::getPersistentProperties(list);
    list.emplace_back(showPianoKeyboardPropertyId, "ShowPianoKeyboard");
    list.emplace_back(tuningFrequencyPropertyId, "TuningFrequency");
}

// When a tuning is out of range or not finite, keepPropertyWithin stores a corrected one and
// returns true, and the call ends before the bad value reaches the editor.
void EqualizeUI::onPropertyChanged(int id, const Variant& value)
{
    // A tuning outside the keyboard's range would name no note.
    if (keepPropertyWithin(tuningFrequencyPropertyId, id, value, lowestTuning, highestTuning, 440.0f))
        return;
    EqualizerPanel::onPropertyChanged(id, value);
    // The keyboard settings are picked up only for ids below widthPropertyId, so their own ids
    // have to stay below it.
    if (id >= widthPropertyId)
        return;
    // Both are read whichever id changed. While one of them has no value yet, the fallbacks give
    // no keyboard and 440 Hz.
    m_curveEditor.showKeyboard = getProperty<bool>(showPianoKeyboardPropertyId, false);
    m_curveEditor.referenceFrequency = getProperty<float>(tuningFrequencyPropertyId, 440.0f);
    m_curveEditor.repaint();
}

void EqualizeUI::axisRangeChanged(velmor::types::Range<double> const& range)
{
    // On success setFrequencyRange leaves the axis alone if it already holds this range, so a move
    // reported by the axis is not sent back to it.
    if (!setFrequencyRange(range.start, range.end))
    {
        // The axis takes back the range the curves are drawn on.
        const auto shown = m_curveEditor.frequencyRange;
        m_frequencyAxis.setRange(shown.start, shown.end);
    }
}

void EqualizeUI::resetAxisRange()
{
    // Back to the scale the constructor starts with, for example 20 to 22050 Hz at 44.1 kHz.
    setFrequencyRange(20.0, getCurrentSampleRate() / 2.0);
}

void EqualizeUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
    // A swatch of each spectrum's colour at the end of its label.
    for (int slot = 0; slot < 2; ++slot)
    {
        const auto& label = m_analyzerLabels[static_cast<size_t>(slot)];
        // resized makes the label 24 pixels high, so a square of 12 placed 6 below its top sits in
        // the middle, and it ends 2 pixels before the label's right edge.
        const auto swatch = juce::Rectangle<float>(static_cast<float>(label.getRight() - 14),
                                                   static_cast<float>(label.getY() + 6), 12.0f, 12.0f);
        g.setColour(juce::Colour(analyzerFillColours[slot]));
        g.fillRect(swatch);
        g.setColour(juce::Colour(0x4dffffff));
        g.drawRect(swatch, 1.0f);
    }
}

void EqualizeUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    // The controls take the lowest 240 pixels and the display gets the rest. At the default height
    // of 580 they begin at 340; the curves start 8 below the header and end 42 above the controls,
    // at 298, just where the frequency axis begins.
    const int controlsTop = h - 240;
    const int displayHeight = controlsTop - headerHeight - 50;
    m_curveEditor.setBounds(58, headerHeight + 8, w - 120, displayHeight);
    // The two side axes adjoin the curves: this one ends at 10 + 48 = 58, their left edge, and the
    // spectrum axis starts at w - 62, their right edge. Changing one offset means changing its
    // neighbour.
    m_gainAxis.setBounds(10, headerHeight + 8, 48, displayHeight);
    m_spectrumAxis.setBounds(w - 62, headerHeight + 8, 52, displayHeight);
    m_frequencyAxis.setBounds(58, controlsTop - 42, w - 120, 40);
    m_gainRangeButton.setBounds(14, controlsTop - 34, 40, 18);
    m_analyzerRangeButton.setBounds(w - 58, controlsTop - 34, 44, 18);
    m_bandGroup.setBounds(10, controlsTop, w - 140, 190);
    const int knobsTop = controlsTop + 24 + captionHeight + 4;
    int x = 20;
    // Four knobs in steps of 90 move x from 20 to 380, and the button block to their right is laid
    // out from there.
    for (auto* slider : {m_frequency, m_gain, m_bandWidth, m_slope})
    {
        slider->setBounds(x, knobsTop, 86, 90);
        x += 90;
    }
    // Counts only visible buttons, so a hidden type leaves no gap. Four fit in a row: the fifth
    // has shown = 4, hence column 0 of row 1. Eight types fill two rows of 28, and the channel
    // buttons follow at 56.
    int shown = 0;
    for (auto& button : m_typeButtons)
        if (button.isVisible())
        {
            button.setBounds(x + (shown % 4) * 88, knobsTop + (shown / 4) * 28, 84, 24);
            ++shown;
        }
    for (size_t c = 0; c < m_channelButtons.size(); ++c)
        m_channelButtons[c].setBounds(x + static_cast<int>(c) * 66, knobsTop + 56, 62, 24);
    const int row = knobsTop + 84;
    m_soloButton.setBounds(x, row, 84, 24);
    m_bypassButton.setBounds(x + 88, row, 84, 24);
    m_previousButton.setBounds(x + 176, row, 40, 24);
    m_bandNumber.setBounds(x + 216, row, 40, 24);
    m_nextButton.setBounds(x + 256, row, 40, 24);
    m_addButton.setBounds(x, row + 28, 130, 24);
    m_deleteButton.setBounds(x + 134, row + 28, 130, 24);
    m_linkButton.setBounds(20, knobsTop + 112, 4 * 90 - 10, 24);
    m_masterGain->setBounds(w - 110, knobsTop, 90, 90);
    m_autoGainButton.setBounds(w - 118, knobsTop + 100, 108, 24);
    if (m_latency != nullptr)
    {
        m_latency->setBounds(w - 220, knobsTop, 90, 90);
        m_phaseMode.setBounds(w - 236, knobsTop + 100 + captionHeight, 118, 24);
    }
    // The analyzer row along the bottom edge, clear of the resize corner.
    const int analyzerRow = h - 32;
    for (int slot = 0; slot < 2; ++slot)
    {
        // The second slot starts at 320, clear of the first, whose box ends at 20 + 100 + 170 =
        // 290.
        const int left = 20 + slot * 300;
        m_analyzerLabels[static_cast<size_t>(slot)].setBounds(left, analyzerRow, 96, 24);
        m_analyzerModes[static_cast<size_t>(slot)].setBounds(left + 100, analyzerRow, 170, 24);
    }
}
} // namespace velmor::audio
