#include "gui/panels/TransportPanelComponent.h"
#include "gui/panels/ApplyProcessorComponent.h"
#include "gui/themes/FontAwesome.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/panels/ProcessorWindowTestSupport.h"

using velmor::audio::TransportPanelComponent;

using velmor::ui::ApplyProcessorComponent;

using namespace zelvane::test;

namespace
{
std::unique_ptr<ApplyProcessorComponent> makePanel(std::shared_ptr<velmor::audio::BaseAudioProcessor> processor,
                                                   int width = 400)
{
    return std::make_unique<ApplyProcessorComponent>(std::move(processor), std::make_shared<StandInEditor>(width, 120));
}
} // namespace

// The expected x values chain together: Close ends at 16 + 88 = 104 and the preset button starts 8
// later at 112. The three 28-wide preview buttons touch at 324 and 352 and end at 380, 20 short of
// the 400 width.
TEST(TransportPanelComponent, PlacesItsButtons)
{
    auto panel = makePanel(std::make_shared<HostedStandIn>(3), 400);
    auto& transport = panel->getTransportPanel();
    EXPECT_EQ(transport.getCloseButton().getBounds(), juce::Rectangle<int>(16, 8, 88, 28));
    EXPECT_EQ(transport.getPresetButton().getBounds(), juce::Rectangle<int>(112, 8, 40, 28));
    EXPECT_EQ(transport.getPlayButton().getBounds(), juce::Rectangle<int>(296, 8, 28, 28));
    EXPECT_EQ(transport.getStopButton().getBounds(), juce::Rectangle<int>(324, 8, 28, 28));
    EXPECT_EQ(transport.getBypassButton().getBounds(), juce::Rectangle<int>(352, 8, 28, 28));
    EXPECT_EQ(transport.getCloseButton().getButtonText(), "Close");
    EXPECT_EQ(transport.getBypassButton().getIconText(), juce::String(FontAwesomeIcons::BAN));
    EXPECT_EQ(transport.getPresetButton().getIconText(), juce::String(FontAwesomeIcons::PLUG));
    // The preview buttons form one group.
    EXPECT_TRUE(transport.getPlayButton().isConnectedOnRight());
    // The group's outer edges stay unconnected, while both sides of an inner joint must report the
    // connection.
    EXPECT_FALSE(transport.getPlayButton().isConnectedOnLeft());
    EXPECT_TRUE(transport.getStopButton().isConnectedOnLeft());
    EXPECT_TRUE(transport.getStopButton().isConnectedOnRight());
    EXPECT_TRUE(transport.getBypassButton().isConnectedOnLeft());
    EXPECT_FALSE(transport.getBypassButton().isConnectedOnRight());
}

TEST(TransportPanelComponent, ShowsThePresetButtonForHostedPluginsAndNoPreviewForAnalysingProcessors)
{
    struct Case
    {
        std::shared_ptr<velmor::audio::BaseAudioProcessor> processor;
        int formatCode;
        bool preset;
        // One flag covers play, stop and bypass, which must appear and disappear together.
        bool preview;
    };
    const Case cases[] = {
        {std::make_shared<StandInProcessor>(), 0, false, true},
        {std::make_shared<StandInProcessor>(velmor::audio::ProcessingInfo::needsAnalysis), 0, false, false},
        {std::make_shared<HostedStandIn>(1), 1, true, true},
        {std::make_shared<HostedStandIn>(3), 3, true, true},
    };
    for (const auto& c : cases)
    {
        auto panel = makePanel(c.processor);
        auto& transport = panel->getTransportPanel();
        EXPECT_EQ(transport.getPluginFormatCode(), c.formatCode);
        EXPECT_TRUE(transport.getCloseButton().isVisible());
        EXPECT_EQ(transport.getPresetButton().isVisible(), c.preset) << c.formatCode;
        EXPECT_EQ(transport.getPlayButton().isVisible(), c.preview) << c.formatCode;
        EXPECT_EQ(transport.getStopButton().isVisible(), c.preview) << c.formatCode;
        EXPECT_EQ(transport.getBypassButton().isVisible(), c.preview) << c.formatCode;
    }
}

TEST(TransportPanelComponent, BypassTogglesAndTellsTheTarget)
{
    auto processor = std::make_shared<StandInProcessor>();
    auto editor = std::make_shared<StandInEditor>(300, 100);
    ApplyProcessorComponent panel(processor, editor);
    auto& bypass = panel.getTransportPanel().getBypassButton();
    // Without a target the button still toggles.
    panel.getTransportPanel().buttonClicked(&bypass);
    EXPECT_TRUE(bypass.getToggleState());
    // This second click brings the button back to off, so the first click the target hears is
    // "bypass on".
    panel.getTransportPanel().buttonClicked(&bypass);
    RecordingTarget target;
    target.expectedEditor = editor.get();
    target.expectedProcessor = processor.get();
    panel.setTarget(&target);
    panel.getTransportPanel().buttonClicked(&bypass);
    panel.getTransportPanel().buttonClicked(&bypass);
    EXPECT_FALSE(bypass.getToggleState());
    EXPECT_EQ(target.calls, (std::vector<std::string>{"bypass on", "bypass off"}));
    // The target is declared after the panel and is destroyed before it, so the pointer is cleared
    // to keep the panel from holding a dead target.
    panel.setTarget(nullptr);
}

TEST(TransportPanelComponent, PaintsItsGradientAndDrawsPlayAndStopOnTheirCanvas)
{
    auto panel = makePanel(std::make_shared<StandInProcessor>(), 400);
    auto& transport = panel->getTransportPanel();
    juce::Image image(juce::Image::ARGB, 400, 44, true);
    {
        // The inner scope ends the graphics context before the image's pixels are read.
        juce::Graphics g(image);
        transport.paint(g);
    }
    const auto base = juce::Colour(0xff454954);
    // For the blue channel, 0x54 is 84, so about 63 is expected near the top and 42 on the last
    // row. The tolerances absorb rounding and the sampled row's distance from the gradient's end.
    EXPECT_TRUE(coloursNear(image.getPixelAt(2, 2), base.withMultipliedBrightness(0.75f), 1));
    EXPECT_TRUE(coloursNear(image.getPixelAt(2, 43), base.withMultipliedBrightness(0.5f), 2));
    const auto play = TransportPanelComponent::makePlayImage();
    const auto stop = TransportPanelComponent::makeStopImage();
    // The bounds are those of the whole canvas, not of the shape: x = 20 is clear of the triangle,
    // yet the bounds start at 0.
    EXPECT_EQ(play->getDrawableBounds(), juce::Rectangle<float>(0.0f, 0.0f, 128.0f, 96.0f));
    EXPECT_EQ(stop->getDrawableBounds(), juce::Rectangle<float>(0.0f, 0.0f, 128.0f, 96.0f));
    // Rendering at the canvas size makes one drawing unit one pixel, so the points below are
    // canvas coordinates.
    const auto pixels = render(128, 96, [&](juce::Graphics& g) { play->draw(g, 1.0f); });
    EXPECT_EQ(pixels.getPixelAt(44, 48).getAlpha(), 255); // inside the triangle
    EXPECT_EQ(pixels.getPixelAt(20, 48).getAlpha(), 0);   // left of it
    EXPECT_EQ(pixels.getPixelAt(86, 10).getAlpha(), 0);   // beside its tip
    const auto square = render(128, 96, [&](juce::Graphics& g) { stop->draw(g, 1.0f); });
    // The four points fit a 96-pixel square centred on the canvas, from x = 16 to 112: 17 and 110
    // fall inside, 10 and 120 outside.
    EXPECT_EQ(square.getPixelAt(17, 1).getAlpha(), 255);
    EXPECT_EQ(square.getPixelAt(110, 94).getAlpha(), 255);
    EXPECT_EQ(square.getPixelAt(10, 48).getAlpha(), 0);
    EXPECT_EQ(square.getPixelAt(120, 48).getAlpha(), 0);
}

TEST(TransportPanelComponent, PresetMenuOffersLoadSaveAndAnEmptyProgramListWithoutAnInstance)
{
    auto panel = makePanel(std::make_shared<HostedStandIn>(3));
    const auto menu = panel->getTransportPanel().makePresetMenu();
    juce::PopupMenu::MenuItemIterator items(menu);
    std::vector<std::pair<int, juce::String>> seen;
    while (items.next())
    {
        const auto& item = items.getItem();
        // Separators carry no text of their own, so "-" stands in for them and their position in
        // the menu is checked too.
        seen.emplace_back(item.itemID, item.isSeparator ? juce::String("-") : item.text);
        if (item.subMenu != nullptr)
        {
            EXPECT_EQ(item.subMenu->getNumItems(), 0);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::pair<int, juce::String>>{
                        {1, "Load preset file..."}, {2, "Save preset file..."}, {0, "-"}, {0, "Plug-in presets"}}));
}
