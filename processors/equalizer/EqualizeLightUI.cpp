/*
 * Gives the minimum-phase equalizer's panel its look and layout, while the shared EqualizerPanel
 * does the work behind the controls. The constructor names the knobs, adds the buttons in stacking
 * order, gives them icons and then hands them to the shared part in a BandButtons table. Setting
 * the size runs resized, which ties the lower controls to the bottom edge and gives spare room to
 * the curve. The buttons belong to this class but the shared part holds pointers to them, so the
 * destructor has to take them back.
 */
#include "processors/equalizer/EqualizeLightUI.h"

#include "core/localization/TranslatedText.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/equalizer/EqualizeLightProcessor.h"

using velmor::ui::IconButton;
using velmor::ui::ProcessorParameterSlider;

namespace velmor::audio
{
namespace
{
/** An icon drawn in black on a 24 x 24 grid; the button paints it in its text colour. */
std::unique_ptr<juce::Drawable> equalizerIcon(const char* shapes)
{
    // The shapes are pasted in as raw SVG elements, so they must be well-formed XML with closed
    // tags. With the fill off and a stroke width of 2 inherited from the root, they come out as
    // outlines.
    const juce::String svg = juce::String("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" "
                                          "viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"#000000\" stroke-width=\"2\" "
                                          "stroke-linecap=\"round\" stroke-linejoin=\"round\">") +
                             shapes + "</svg>";
    const auto xml = juce::parseXML(svg);
    // Malformed shapes trip the assertion in a debug build; a release build goes on with a null
    // drawable.
    jassert(xml != nullptr);
    return xml != nullptr ? juce::Drawable::createFromSVG(*xml) : nullptr;
}
} // namespace

EqualizeLightUI::EqualizeLightUI(EqualizeLightProcessor* processor)
    : EqualizerPanel(processor, processor, &processor->getAnalyzer())
{
    // The sliders already exist when this body runs; the table adds the component names of slider
    // and caption, and the tooltip.
    struct Knob
    {
        ProcessorParameterSlider* slider;
        const char* name;
        const char* caption;
        const char* tooltip;
    };
    const Knob knobs[] = {
        {m_bandWidth, "bandWidthSlider", "bandWidthLabel", "The bandwidth of the band filter"},
        {m_slope, "filterSlopeSlider", "filterSlopeLabel",
         "The fall-off in dB per octave for the selected band filter"},
        {m_gain, "gainSlider", "gainLabel", "The amplification or attenuation of the band filter in dB"},
        {m_frequency, "frequencySlider", "centerFrequencyLabel",
         "The center frequency or cut-off frequency of the selected band filter"},
        {m_masterGain, "masterGainSlider", "masterGainLabel", "The master gain in dB"}};
    for (const auto& knob : knobs)
    {
        knob.slider->setName(knob.name);
        knob.slider->setTooltip(translatedText(knob.tooltip));
        // The lookup can come back null, in which case the slider simply has no caption to name.
        if (auto* caption = getCaption(*knob.slider))
            caption->setName(knob.caption);
    }

    // The edges are juce::Button connection flags. A flagged side is drawn as joined to its
    // neighbour, so the flags must agree with the positions set in resized.
    struct Face
    {
        juce::Button* button;
        const char* text;
        const char* tooltip;
        int edges;
    };
    constexpr int left = juce::Button::ConnectedOnLeft, right = juce::Button::ConnectedOnRight;
    // The rest of the panel's children join in between, so that the stacking order is the
    // creation order.
    const auto add = [this](std::initializer_list<Face> faces)
    {
        for (const auto& face : faces)
        {
            face.button->setButtonText(translatedText(face.text));
            face.button->setTooltip(translatedText(face.tooltip));
            face.button->setConnectedEdges(face.edges);
            addAndMakeVisible(*face.button);
        }
    };
    // LC to HC form one row: the first is joined on its right, the last on its left, those between
    // on both sides. The channel row reads L, M, Both, S, R on screen; its two outer buttons are
    // added further down, so this call holds only the middle three.
    add({{&m_lowCutButton, "LC", "Low cut filter", right},
         {&m_lowShelfButton, "LS", "Low shelf filter", left | right},
         {&m_peakButton, "P", "Peak filter (bell)", left | right},
         {&m_notchButton, "N", "Notch filter", left | right},
         {&m_highShelfButton, "HS", "High shelf filter", left | right},
         {&m_highCutButton, "HC", "High cut filter", left},
         {&m_midButton, "M", "Process mid channel", left | right},
         {&m_bothButton, "Both", "Process both channels", left | right},
         {&m_sideButton, "S", "Process side channel", left | right}});
    addAndMakeVisible(m_analyzerModes[1]);
    addAndMakeVisible(m_analyzerLabels[0]);
    addAndMakeVisible(m_gainAxis);
    addAndMakeVisible(m_frequencyAxis);
    addAndMakeVisible(m_spectrumAxis);
    // Solo is joined on its right and bypass, added in the next call, on its left, because the two
    // sit side by side. The others here stand alone and have no joined edges.
    add({{&m_soloBandButton, "S", "Solo band (press Ctrl while dragging bands to enable)", right},
         {&m_addBandButton, "+", "Add a new equalizer band", 0},
         {&m_cutBandButton, "x", "Deletes the selected equalizer band", 0},
         {&m_autoGainButton, "A", "Enables automatic make-up gain", 0},
         {&m_linkButton, "S", "Link bandwidth to gain", 0}});
    addAndMakeVisible(m_gainRangeButton);
    addAndMakeVisible(m_analyzerLabels[1]);
    addAndMakeVisible(m_analyzerModes[0]);
    addAndMakeVisible(m_analyzerRangeButton);
    add({{&m_leftButton, "L", "Process left channel", right},
         {&m_rightButton, "R", "Process right channel", left},
         {&m_bypassBandButton, "B", "Bypass band (press Shift while dragging bands to enable)", left},
         {&m_previousBandButton, "<", "Go to previous band", 0},
         {&m_nextBandButton, ">", "Go to next band", 0}});
    // A transparent background in both toggle states leaves only the icon visible, and the equal
    // text colours keep it the same whether the button is on or off.
    for (auto* button : {&m_addBandButton, &m_cutBandButton})
    {
        button->setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button->setColour(juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        button->setColour(juce::TextButton::textColourOffId, juce::Colour(0xffdfdfdf));
        button->setColour(juce::TextButton::textColourOnId, juce::Colour(0xffdfdfdf));
    }
    addHeaderBar();

    // The same pictures as the full panel's words: each response shape, the two channels, the
    // band commands.
    const std::pair<IconButton*, const char*> icons[] = {
        {&m_lowCutButton, "<path d=\"M3 20 C6 9 8 8 12 8 L21 8\"/>"},
        {&m_lowShelfButton, "<path d=\"M3 8 L8 8 C11 8 11 16 14 16 L21 16\"/>"},
        {&m_peakButton, "<path d=\"M3 17 L7 17 C10 17 10 6 12 6 C14 6 14 17 17 17 L21 17\"/>"},
        {&m_notchButton, "<path d=\"M3 7 L9 7 C11 7 11 20 12 20 C13 20 13 7 15 7 L21 7\"/>"},
        {&m_highShelfButton, "<path d=\"M3 16 L10 16 C13 16 13 8 16 8 L21 8\"/>"},
        {&m_highCutButton, "<path d=\"M3 8 L12 8 C16 8 18 9 21 20\"/>"},
        {&m_bothButton, "<circle cx=\"9\" cy=\"12\" r=\"6\"/><circle cx=\"15\" cy=\"12\" r=\"6\"/>"},
        {&m_soloBandButton, "<path d=\"M5 17 L5 12 C5 3 19 3 19 12 L19 17\"/><rect x=\"3\" y=\"14\" width=\"4\" "
                            "height=\"6\"/><rect x=\"17\" y=\"14\" width=\"4\" height=\"6\"/>"},
        {&m_addBandButton, "<path d=\"M12 5 L12 19 M5 12 L19 12\"/>"},
        {&m_cutBandButton, "<path d=\"M6 6 L18 18 M18 6 L6 18\"/>"},
        {&m_autoGainButton, "<path d=\"M4 20 L10 5 L16 20 M6 15 L14 15 M19 11 L19 3 M16 6 L19 3 L22 6\"/>"},
        {&m_linkButton, "<rect x=\"2\" y=\"9\" width=\"11\" height=\"6\" rx=\"3\"/><rect x=\"11\" y=\"9\" "
                        "width=\"11\" height=\"6\" rx=\"3\"/>"},
        {&m_bypassBandButton, "<path d=\"M2 16 L8 16 M16 16 L22 16 M5 16 C5 5 19 5 19 16\"/><rect x=\"9\" y=\"13\" "
                              "width=\"6\" height=\"6\"/>"},
        {&m_previousBandButton, "<path d=\"M15 5 L8 12 L15 19\"/>"},
        {&m_nextBandButton, "<path d=\"M9 5 L16 12 L9 19\"/>"}};
    // The mid, side, left and right buttons are not in the table, so they keep the letters set
    // above.
    for (const auto& [button, shapes] : icons)
        button->setIconDrawable(equalizerIcon(shapes));
    // Half-transparent white makes the two arrows fainter than the add and delete icons.
    for (auto* button : {&m_previousBandButton, &m_nextBandButton})
    {
        button->setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button->setColour(juce::TextButton::textColourOffId, juce::Colour(0x80ffffff));
    }

    // The type and channel tables are indexed by the FirEqualizer enums, so a band's value leads
    // straight to its button. A new type or channel needs an entry here as well as a button.
    BandButtons buttons;
    buttons.types[FirEqualizer::lowCut] = &m_lowCutButton;
    buttons.types[FirEqualizer::lowShelf] = &m_lowShelfButton;
    buttons.types[FirEqualizer::peak] = &m_peakButton;
    buttons.types[FirEqualizer::notch] = &m_notchButton;
    buttons.types[FirEqualizer::highShelf] = &m_highShelfButton;
    buttons.types[FirEqualizer::highCut] = &m_highCutButton;
    buttons.channels[FirEqualizer::both] = &m_bothButton;
    buttons.channels[FirEqualizer::mid] = &m_midButton;
    buttons.channels[FirEqualizer::side] = &m_sideButton;
    buttons.channels[FirEqualizer::left] = &m_leftButton;
    buttons.channels[FirEqualizer::right] = &m_rightButton;
    buttons.solo = &m_soloBandButton;
    buttons.bypass = &m_bypassBandButton;
    buttons.previous = &m_previousBandButton;
    buttons.next = &m_nextBandButton;
    buttons.add = &m_addBandButton;
    buttons.remove = &m_cutBandButton;
    buttons.autoGain = &m_autoGainButton;
    buttons.link = &m_linkButton;
    setBandButtons(buttons);

    // Runs resized at once, which dereferences the knobs and places the buttons.
    // finishConstruction follows when the buttons are registered and the controls have their
    // bounds.
    setSize(defaultWidth, defaultHeight);
    finishConstruction();
}

// Listening to the processor ends first, so that no parameter change arrives while the buttons are
// being withdrawn.
EqualizeLightUI::~EqualizeLightUI()
{
    // The buttons go before the shared part: it must stop listening to them first.
    m_processor->removeListener(this);
    setBandButtons({});
}

void EqualizeLightUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
    // A swatch of each spectrum's colour at the end of its label.
    const float h = static_cast<float>(getHeight());
    for (int slot = 0; slot < 2; ++slot)
    {
        // The position repeats the label bounds from resized: the first label spans h - 91 to h -
        // 75 and its swatch h - 88 to h - 76, ending one pixel before the label's right edge at
        // 624. Move both together. Children paint after their parent, so the swatch shows through
        // only where the label draws nothing.
        const juce::Rectangle<float> swatch(611.0f, h - (slot == 0 ? 88.0f : 48.0f), 12.0f, 12.0f);
        g.setColour(juce::Colour(analyzerFillColours[slot]));
        g.fillRect(swatch);
        g.setColour(juce::Colour(0x4dffffff));
        g.drawRect(swatch, 1.0f);
    }
}

void EqualizeLightUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    m_gainAxis.setBounds(8, 40, 40, h - 264);
    // The editor takes the spare room: at 1000 x 600 it is 896 x 304, from (48, 56) to (944, 360).
    // The axes touch its edges and run 16 pixels past it at both ends: the gain axis spans y = 40
    // to 376, the frequency axis x = 32 to 960. A change to one needs the same change to the
    // others.
    m_curveEditor.setBounds(48, 56, w - 104, h - 296);
    m_spectrumAxis.setBounds(w - 56, 40, 52, h - 264);
    m_frequencyAxis.setBounds(32, h - 240, w - 72, 40);
    m_gainRangeButton.setBounds(17, h - 250, 26, 18);
    m_analyzerRangeButton.setBounds(w - 50, h - 250, 28, 18);
    m_bandGroup.setBounds(16, h - 204, 444, 190);
    // Lies over the band group, in the strip its slots leave free: 437 - 16 = 421 in the group's
    // coordinates, while the last slot ends at 419. The delete button starts further left, at 415,
    // but 26 pixels down, below the 24-pixel slots.
    m_addBandButton.setBounds(437, h - 206, 24, 24);
    m_cutBandButton.setBounds(431, h - 178, 24, 24);
    // Each knob's caption takes the lower part of its label area, just above the knob.
    const std::array<std::pair<ProcessorParameterSlider*, int>, 4> knobs{
        {{m_frequency, 36}, {m_gain, 124}, {m_bandWidth, 252}, {m_slope, 348}}};
    // The knobs end at h - 60, which leaves 12 pixels above the button rows at h - 48.
    for (const auto& [slider, x] : knobs)
        slider->setBounds(x, h - 144, 88, 84);
    m_previousBandButton.setBounds(23, h - 124, 20, 20);
    // Sits in the gap between the gain knob, which ends at 212, and the bandwidth knob, which
    // starts at 252, the two values it links.
    m_linkButton.setBounds(221, h - 126, 24, 24);
    m_nextBandButton.setBounds(429, h - 122, 20, 20);
    int x = 28;
    // Six buttons of 36 pixels touch one another from 28 to 244, as their connected edges require.
    for (auto* button :
         {&m_lowCutButton, &m_lowShelfButton, &m_peakButton, &m_notchButton, &m_highShelfButton, &m_highCutButton})
    {
        button->setBounds(x, h - 48, 36, 24);
        x += 36;
    }
    x = 252;
    // The casts give the list a single element type. Five buttons of 28 pixels run from 252 to
    // 392, in the left-to-right order that the connected edges assume.
    for (juce::Button* button : {static_cast<juce::Button*>(&m_leftButton), static_cast<juce::Button*>(&m_midButton),
                                 static_cast<juce::Button*>(&m_bothButton), static_cast<juce::Button*>(&m_sideButton),
                                 static_cast<juce::Button*>(&m_rightButton)})
    {
        button->setBounds(x, h - 48, 28, 24);
        x += 28;
    }
    // Solo ends at 424, exactly where bypass begins, so that their joined edges meet.
    m_soloBandButton.setBounds(400, h - 48, 24, 24);
    m_bypassBandButton.setBounds(424, h - 48, 24, 24);
    m_masterGain->setBounds(512, h - 180, 96, 76);
    m_autoGainButton.setBounds(499, h - 128, 24, 24);
    // Each label starts 17 pixels above its mode box and is 16 high, so one pixel stays free
    // between them; the second pair repeats the first 40 pixels lower.
    m_analyzerLabels[0].setBounds(468, h - 91, 156, 16);
    m_analyzerModes[0].setBounds(472, h - 74, 152, 20);
    m_analyzerLabels[1].setBounds(468, h - 51, 156, 16);
    m_analyzerModes[1].setBounds(472, h - 34, 152, 20);
}
} // namespace velmor::audio
