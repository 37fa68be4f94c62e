// The light equalizer's own panel: its children and their stacking order, its fifteen icon
// buttons, and each button clicked with the mouse doing its one edit.
#include "processors/equalizer/EqualizeLightUI.h"
#include "processors/equalizer/EqualizeLightProcessor.h"
#include "processors/equalizer/EqualizeUI.h"

#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/widgets/IconButton.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <vector>

using velmor::audio::Axis;
using velmor::ui::IconButton;

namespace equalizeLightUITest
{
using namespace zelvane::test;
using namespace velmor::audio;

namespace
{
using Eq = FirEqualizer;

// Every named child, in the order it joins the panel (bottom to top).
const std::vector<juce::String> childOrder{
    "bandGroup",        "equalizerCurveEditor", "bandWidthSlider",   "bandWidthLabel",     "filterSlopeSlider",
    "filterSlopeLabel", "gainSlider",           "gainLabel",         "frequencySlider",    "centerFrequencyLabel",
    "masterGainSlider", "masterGainLabel",      "lowCutButton",      "lowShelfButton",     "peakButton",
    "notchButton",      "highShelfButton",      "highCutButton",     "midButton",          "bothButton",
    "sideButton",       "analyzer2ComboBox",    "analyzerModeLabel", "gainAxis",           "frequencyAxis",
    "spectrumAxis",     "soloBandButton",       "addBandButton",     "cutBandButton",      "autoGainButton",
    "linkButton",       "gainRangeButton",      "analyzerLabel2",    "analyzer1ComboBox",  "analyzerRangeButton",
    "leftButton",       "rightButton",          "bypassBandButton",  "previousBandButton", "nextBandButton"};

struct Face
{
    const char* name;
    const char* text;
    const char* tooltip;
};

// The icon buttons in creation order, with the text and tooltip each carries.
const Face iconButtons[] = {{"lowCutButton", "LC", "Low cut filter"},
                            {"lowShelfButton", "LS", "Low shelf filter"},
                            {"peakButton", "P", "Peak filter (bell)"},
                            {"notchButton", "N", "Notch filter"},
                            {"highShelfButton", "HS", "High shelf filter"},
                            {"highCutButton", "HC", "High cut filter"},
                            {"bothButton", "Both", "Process both channels"},
                            {"soloBandButton", "S", "Solo band (press Ctrl while dragging bands to enable)"},
                            {"addBandButton", "+", "Add a new equalizer band"},
                            {"cutBandButton", "x", "Deletes the selected equalizer band"},
                            {"autoGainButton", "A", "Enables automatic make-up gain"},
                            {"linkButton", "S", "Link bandwidth to gain"},
                            {"bypassBandButton", "B", "Bypass band (press Shift while dragging bands to enable)"},
                            {"previousBandButton", "<", "Go to previous band"},
                            {"nextBandButton", ">", "Go to next band"}};

juce::Component* child(juce::Component& panel, const juce::String& name)
{
    for (auto* c : panel.getChildren())
        if (c->getName() == name)
            return c;
    return nullptr;
}

juce::Button& button(juce::Component& panel, const juce::String& name)
{
    auto* found = dynamic_cast<juce::Button*>(child(panel, name));
    if (found == nullptr)
        throw std::runtime_error("no button " + name.toStdString());
    return *found;
}

// Two peaks and a low shelf; band 1 (600 Hz) is the one the tests select.
void setThreeBands(BaseAudioProcessor& processor)
{
    const std::tuple<int, Eq::FilterType, float, float> bands[] = {
        {0, Eq::peak, 2000.0f, 3.0f}, {1, Eq::peak, 600.0f, -4.0f}, {2, Eq::lowShelf, 150.0f, 5.0f}};
    for (const auto& [b, type, frequency, gain] : bands)
    {
        processor.setParameterValue(Eq::filterTypeId + b, static_cast<float>(type), nullptr, false);
        processor.setParameterValue(Eq::frequencyId + b, frequency, nullptr, false);
        processor.setParameterValue(Eq::gainId + b, gain, nullptr, false);
    }
}
} // namespace

TEST(EqualizeLightUI, HasItsOwnChildrenInTheirStackingOrder)
{
    EqualizeLightProcessor processor;
    processor.initializePresetHandling(&processor);
    EqualizeLightUI panel(&processor);
    EXPECT_EQ(panel.getWidth(), 640);
    EXPECT_EQ(panel.getHeight(), 516);
    // Not the full panel, and it does not follow its frequency scale.
    EXPECT_EQ(dynamic_cast<EqualizeUI*>(static_cast<juce::Component*>(&panel)), nullptr);
    EXPECT_EQ(dynamic_cast<Axis::Listener*>(static_cast<juce::Component*>(&panel)), nullptr);

    std::vector<juce::String> names;
    const std::set<juce::String> known(childOrder.begin(), childOrder.end());
    for (auto* c : panel.getChildren())
        if (known.count(c->getName()) != 0)
            names.push_back(c->getName());
    EXPECT_EQ(names, childOrder);
    // The header bar lies over everything else but the resize corner.
    ASSERT_NE(panel.getHeaderBar(), nullptr);
    auto children = panel.getChildren();
    children.removeFirstMatchingValue(&panel.getResizer());
    EXPECT_EQ(children.getLast(), static_cast<juce::Component*>(panel.getHeaderBar()));
    for (const char* absent : {"Phase mode", "bandNumberLabel", "bandPassButton", "tiltButton"})
        EXPECT_EQ(child(panel, absent), nullptr) << absent;

    // The icon buttons, each with a picture of its own where the full panel has words.
    std::vector<juce::String> iconOrder;
    for (auto* c : panel.getChildren())
        if (auto* icon = dynamic_cast<IconButton*>(c))
            iconOrder.push_back(icon->getName());
    std::vector<juce::String> expectedIcons;
    for (const auto& face : iconButtons)
        expectedIcons.push_back(face.name);
    EXPECT_EQ(iconOrder, expectedIcons);
    std::set<std::vector<juce::uint32>> pictures;
    for (const auto& face : iconButtons)
    {
        SCOPED_TRACE(face.name);
        auto& icon = dynamic_cast<IconButton&>(button(panel, face.name));
        EXPECT_EQ(icon.getButtonText(), face.text);
        EXPECT_EQ(icon.getTooltip(), face.tooltip);
        EXPECT_FALSE(icon.computeLayout().icon.isEmpty());
        // The icon drawn alone, at one size for all, black on white.
        const auto bounds = icon.getBounds();
        const int edges = icon.getConnectedEdgeFlags();
        icon.setConnectedEdges(0);
        icon.setToggleState(false, juce::dontSendNotification);
        icon.setColour(juce::TextButton::textColourOffId, juce::Colours::black);
        icon.setColour(juce::TextButton::buttonColourId, juce::Colours::white);
        icon.setSize(24, 24);
        const auto image = snapshot(icon);
        icon.setConnectedEdges(edges);
        std::vector<juce::uint32> pixels;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                pixels.push_back(image.getPixelAt(x, y).getARGB());
        pictures.insert(pixels);
        icon.setBounds(bounds);
    }
    EXPECT_EQ(pictures.size(), std::size(iconButtons));
    // The channel row's words.
    const std::pair<const char*, const char*> words[] = {
        {"leftButton", "L"}, {"midButton", "M"}, {"sideButton", "S"}, {"rightButton", "R"}};
    for (const auto& [name, text] : words)
        EXPECT_EQ(button(panel, name).getButtonText(), text) << name;
}

// Each button clicked with the mouse on the panel on screen: the edit it makes, as one undo step
// (band navigation makes none), and the button shows the new state.
TEST(EqualizeLightUI, EachButtonDoesItsEditInOneStep)
{
    struct Case
    {
        const char* button;
        int parameter; ///< relative to band 1 when below 12 bands' worth; -1 for none
        float value;
        bool showsOn;
    };
    const int b = 1;
    const Case cases[] = {
        {"lowCutButton", Eq::filterTypeId + b, Eq::lowCut, true},
        {"lowShelfButton", Eq::filterTypeId + b, Eq::lowShelf, true},
        {"notchButton", Eq::filterTypeId + b, Eq::notch, true},
        {"highShelfButton", Eq::filterTypeId + b, Eq::highShelf, true},
        {"highCutButton", Eq::filterTypeId + b, Eq::highCut, true},
        {"leftButton", Eq::channelModeId + b, Eq::left, true},
        {"midButton", Eq::channelModeId + b, Eq::mid, true},
        {"sideButton", Eq::channelModeId + b, Eq::side, true},
        {"rightButton", Eq::channelModeId + b, Eq::right, true},
        {"soloBandButton", Eq::soloId + b, 1.0f, true},
        {"bypassBandButton", Eq::bypassId + b, 1.0f, true},
        {"autoGainButton", Eq::autoGainId, 1.0f, true},
        {"linkButton", Eq::gainBandwidthLinkId, 1.0f, true},
        {"cutBandButton", Eq::filterTypeId + b, Eq::disabled, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.button);
        EqualizeLightProcessor processor;
        processor.initializePresetHandling(&processor);
        setThreeBands(processor);
        // A peak band other than the one under test shows the both-channels mode first.
        processor.setParameterValue(Eq::channelModeId + b, Eq::both, nullptr, false);
        EqualizeLightUI panel(&processor);
        OnScreen shown(panel);
        panel.selectBand(b);
        dispatchPending();
        ASSERT_EQ(panel.getSelectedBand(), b);
        auto& pressed = button(panel, c.button);
        ASSERT_TRUE(pressed.isEnabled());
        ASSERT_NE(processor.getParameterValue(c.parameter), c.value);
        clickOn(pressed);
        dispatchPending();
        EXPECT_EQ(processor.getParameterValue(c.parameter), c.value);
        EXPECT_EQ(processor.getNumUndoSteps(), 1);
        if (c.showsOn)
        {
            EXPECT_TRUE(pressed.getToggleState());
        }
        processor.undo();
        dispatchPending();
        EXPECT_NE(processor.getParameterValue(c.parameter), c.value);
        EXPECT_FALSE(pressed.getToggleState());
    }

    // The peak and both-channels buttons show what band 1 holds; the add button takes the first
    // free band; the arrows walk the bands in frequency order (150, 600, 2000 Hz) and wrap.
    EqualizeLightProcessor processor;
    processor.initializePresetHandling(&processor);
    setThreeBands(processor);
    EqualizeLightUI panel(&processor);
    OnScreen shown(panel);
    panel.selectBand(b);
    dispatchPending();
    EXPECT_TRUE(button(panel, "peakButton").getToggleState());
    EXPECT_TRUE(button(panel, "bothButton").getToggleState());
    clickOn(button(panel, "addBandButton"));
    dispatchPending();
    EXPECT_NE(processor.getParameterValue(Eq::filterTypeId + 3), float(Eq::disabled));
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
    EXPECT_EQ(panel.getSelectedBand(), 3);
    processor.undo();
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(Eq::filterTypeId + 3), float(Eq::disabled));
    panel.selectBand(b);
    dispatchPending();
    const std::pair<const char*, int> walk[] = {
        {"nextBandButton", 0}, {"nextBandButton", 2}, {"previousBandButton", 0}, {"previousBandButton", 1}};
    for (const auto& [arrow, expected] : walk)
    {
        clickOn(button(panel, arrow));
        dispatchPending();
        EXPECT_EQ(panel.getSelectedBand(), expected) << arrow;
    }
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
    // Nothing the panel offers touches the phase mode.
    EXPECT_FALSE(processor.hasParameter(Eq::phaseModeId));
}
} // namespace equalizeLightUITest
