// Renders every widget of the toolkit in its states to PNG files, for people to look at:
// one file per widget and state, and one contact sheet, gallery.png. Later widgets add rows here.

#include "gui/dialogs/FilePanelComponent.h"
#include "gui/dialogs/NativeFileChooser.h"
#include "gui/graphs/Axis.h"
#include "gui/graphs/CurveEditor.h"
#include "gui/graphs/EqualizerCurveEditor.h"
#include "gui/panels/AboutDialog.h"
#include "gui/panels/ApplyProcessorComponent.h"
#include "gui/properties/PropertyEditor.h"
#include "gui/properties/TabbedPropertyEditor.h"
#include "gui/themes/FontAwesome.h"
#include "gui/widgets/FloatingDesktopWindow.h"
#include "gui/widgets/GaugeComponent.h"
#include "gui/widgets/IconButton.h"
#include "gui/widgets/OptionGroupComponent.h"
#include "gui/widgets/ProgressStatusBar.h"
#include "gui/widgets/TileButton.h"
#include "processors/utility/ChannelMixerProcessor.h"
#include "processors/utility/ChannelMixerUI.h"
#include "processors/utility/VolumeProcessor.h"
#include "processors/utility/VolumeUI.h"
#include "tests/gui/docking/DockTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/panels/DemoFilteringUI.h"
#include "tests/gui/panels/ProcessorWindowTestSupport.h"
#include "tests/gui/wizard/DemoWizard.h"

#include <functional>
#include <tuple>

using velmor::audio::Axis;
using velmor::audio::Curve;
using velmor::audio::CurveEditor;
using velmor::audio::EqualizerCurveEditor;
using velmor::ui::AboutDialog;
using velmor::ui::ApplyProcessorComponent;
using velmor::ui::FloatingDesktopWindow;
using velmor::ui::GaugeComponent;
using velmor::ui::IconButton;
using velmor::ui::OptionGroupComponent;
using velmor::ui::ProcessorHeaderComponent;
using velmor::ui::ProgressStatusBar;
using velmor::ui::PropertyEditor;
using velmor::ui::TabbedPropertyEditor;
using velmor::ui::TileButton;
using velmor::wizard::UndoRedoSelection;

using namespace zelvane::test;

namespace
{
// Also the order in which the test draws, so the contact sheet shows states from left to right in
// this order. A button row uses all five; any other row uses only normal and disabled.
const WidgetState allStates[] = {WidgetState::normal, WidgetState::over, WidgetState::down, WidgetState::on,
                                 WidgetState::disabled};

// One line of the gallery. It holds a way to make the component, not the component itself, because
// the test makes a new one for each state; what one state does to a component cannot show up in
// the next picture.
struct Row
{
    // Becomes the first part of the PNG's name, so it must be unique in the table: writePng
    // deletes an existing file, and a second row of the same name would replace the first one's
    // pictures. It must also be valid in a file name.
    const char* name;
    std::function<std::unique_ptr<juce::Component>()> make;
    bool buttonStates; // over, down and on apply to buttons only
};

// Wraps a maker so that what it makes has a fixed size. The size is set after make has run, so it
// replaces any size the maker set itself, and a component whose resized() lays out its children
// does so here, fully built. Rows whose component chooses its own size do without this wrapper.
template <typename Make> std::function<std::unique_ptr<juce::Component>()> component(int w, int h, Make make)
{
    // Copies w, h and make, since the returned function is called long after this one has ended.
    return [=]
    {
        // Naming the base type here lets make return a unique_ptr to any component class; it is
        // converted on the way.
        std::unique_ptr<juce::Component> c = make();
        c->setSize(w, h);
        return c;
    };
}

// Makes a slider without a text box, so that the picture shows the track and thumb alone. For the
// two-value style the value argument is ignored and the thumbs are placed from the range instead.
std::unique_ptr<juce::Slider> slider(juce::Slider::SliderStyle style, double min, double max, double value)
{
    auto s = std::make_unique<juce::Slider>(style, juce::Slider::NoTextBox);
    // The range comes before the values, because a slider limits each value to the range it has at
    // that moment.
    s->setRange(min, max);
    // The thumbs go to 20 and 70 percent of the range: for 0 to 1 that is 0.2 and 0.7. A two-value
    // slider has no single current value to set, hence the separate branch. With an equal min and
    // max, as in the empty-range rows, the other styles are given that one value.
    if (style == juce::Slider::TwoValueHorizontal)
        s->setMinAndMaxValues(min + (max - min) * 0.2, min + (max - min) * 0.7, juce::dontSendNotification);
    else
        s->setValue(value, juce::dontSendNotification);
    return s;
}

// Draws a picture in memory, so the tile button row needs no image file on disk.
juce::Image picture(int w, int h)
{
    juce::Image image(juce::Image::RGB, w, h, true);
    juce::Graphics g(image);
    // The gradient runs from the top left corner to the bottom right one, so a picture that is
    // cropped, flipped or stretched is easy to notice.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff3a6ea5), 0, 0, juce::Colour(0xffe0c068),
                                           static_cast<float>(w), static_cast<float>(h), false));
    g.fillAll();
    return image;
}

// Theme drawing that belongs to no single widget, shown through a component.
class Painted : public juce::Component
{
public:
    // The function receives the component as well as the graphics context, so it can ask for the
    // size at the time of painting; when it is created, component() has not yet set one.
    explicit Painted(std::function<void(juce::Graphics&, juce::Component&)> paint) : m_paint(std::move(paint)) {}
    void paint(juce::Graphics& g) override { m_paint(g, *this); }

private:
    std::function<void(juce::Graphics&, juce::Component&)> m_paint;
};

// Menu bar items: plain, under the mouse, with the menu open.
class MenuBarItems : public juce::Component
{
public:
    void paint(juce::Graphics& g) override
    {
        // The bar is not a child of this component, so disabling this component does not reach it.
        // The state is copied here, before the theme is given the bar to draw from.
        m_bar.setEnabled(isEnabled());
        theme().drawMenuBarBackground(g, getWidth(), getHeight(), false, m_bar);
        const char* items[] = {"File", "Edit", "View"};
        for (int i = 0; i < 3; ++i)
        {
            // Restores the origin and clip at the end of each pass. Without it the offsets would
            // add up: the third item would start at 0 + 80 + 160 = 240, outside the row's 240
            // pixels, instead of at 160.
            juce::Graphics::ScopedSaveState save(g);
            g.setOrigin(i * 80, 0);
            // Set after the origin, so it is in the item's own coordinates and keeps a long text
            // from running into the next 80 pixel cell.
            g.reduceClipRegion(0, 0, 80, getHeight());
            // The index picks the state: item 0 is plain, item 1 has the mouse over it and item 2
            // has its menu open. The last true says that the mouse is somewhere over the bar.
            theme().drawMenuBarItem(g, 80, getHeight(), i, items[i], i == 1, i == 2, true, m_bar);
        }
    }

private:
    // Not shown itself; it is only the menu bar that the theme's drawing methods ask for.
    juce::MenuBarComponent m_bar;
};

// The demonstration wizard on its middle page, with the host's Help and Menu buttons shown.
class GalleryWizard : public DemoWizard
{
public:
    GalleryWizard() : m_pages(*this)
    {
        getHelpButton().setVisible(true);
        getMenuButton().setVisible(true);
        // Calls the click handler directly, as if Next had been pressed, so no mouse event or
        // message loop is needed. The pages exist by now, because m_pages is initialised before
        // the constructor's body runs.
        buttonClicked(&getNextButton());
    }

private:
    ThreePages m_pages;
};

// The demonstration editor panel with the processor it edits, which must outlive it.
class GalleryDemoPanel : public juce::Component
{
public:
    // The panel takes the processor's address, which is valid because m_processor is declared
    // first and so is built first.
    GalleryDemoPanel() : m_panel(&m_processor)
    {
        m_processor.setParameterValue(0, 0.35f, nullptr, false);
        m_processor.setParameterValue(1, 1.5f, nullptr, false);
        // The panel was built before the two values were set, so its controls are told to read the
        // processor again.
        m_panel.m_dry->updateFromProcessor();
        m_panel.m_processed->updateFromProcessor();
        addAndMakeVisible(m_panel);
    }
    void resized() override { m_panel.setBounds(getLocalBounds()); }

private:
    // Keep this above m_panel: members are destroyed in reverse order, so the panel goes while its
    // processor still exists.
    DemoFilteringProcessor m_processor;
    DemoFilteringUI m_panel;
};

// A processor's own panel with the processor it edits, which must outlive it; the values set
// before the panel opens, as a chain file would leave them.
template <typename Processor, typename Panel> class GalleryProcessorPanel : public juce::Component
{
public:
    // Prepares the processor completely before the panel is made, so the panel opens on the values
    // setUp has left and needs no refresh afterwards, unlike GalleryDemoPanel.
    explicit GalleryProcessorPanel(const std::function<void(Processor&)>& setUp = {})
    {
        m_processor.initializePresetHandling(&m_processor);
        // The default argument is an empty function, and calling one throws, so a row that wants
        // the default values skips this step.
        if (setUp)
            setUp(m_processor);
        m_panel = std::make_unique<Panel>(&m_processor);
        addAndMakeVisible(*m_panel);
    }
    // Ends the panel while the processor is still whole. The order of the members would do the
    // same; the explicit reset keeps this true if they are ever rearranged.
    ~GalleryProcessorPanel() override { m_panel.reset(); }
    // The panel pointer is set by the end of the constructor, and the size comes only after that,
    // from component(), so it is not null here.
    void resized() override { m_panel->setBounds(getLocalBounds()); }

private:
    Processor m_processor;
    std::unique_ptr<Panel> m_panel;
};
using GalleryVolumePanel = GalleryProcessorPanel<velmor::audio::VolumeProcessor, velmor::audio::VolumeUI>;
using GalleryChannelMixerPanel =
    GalleryProcessorPanel<velmor::audio::ChannelMixerProcessor, velmor::audio::ChannelMixerUI>;

// A header bar narrower than any panel, to show how it gives way: the preset name at its
// smallest, the lesser buttons hidden.
class GalleryHeaderBar : public juce::Component
{
public:
    // Only the bar is made visible. The panel is not added as a child; it is here to give the bar
    // something to attach to.
    GalleryHeaderBar() : m_panel(&m_processor)
    {
        addAndMakeVisible(m_bar);
        m_bar.attach(&m_panel);
    }
    void resized() override { m_bar.setBounds(getLocalBounds()); }

private:
    // The three members depend on each other in this order: the panel points to the processor and
    // the bar is attached to the panel. Destruction runs backwards, so the bar goes first.
    DemoFilteringProcessor m_processor;
    DemoFilteringUI m_panel;
    ProcessorHeaderComponent m_bar;
};

// The five panels of the main window docked as by default; with the drop targets of a panel
// dragged over the document, the centre target lit.
class GalleryDock : public juce::Component
{
public:
    explicit GalleryDock(bool targets)
    {
        // One colour for each panel, taken in the order panels() gives them. A further panel needs
        // a further colour here, or the loop reads past the end of the array.
        const juce::uint32 colours[] = {0xff2a2d34, 0xff24403a, 0xff3b2f45, 0xff403a24, 0xff243a4a};
        int i = 0;
        for (auto* panel : m_panels.panels())
            panel->m_colour = juce::Colour(colours[i++]);
        // Passing a plain pointer makes the root a child without handing it over; m_panels remains
        // its owner.
        addAndMakeVisible(m_panels.root.get());
        m_targets = targets;
    }
    // The drop targets are set up here and not in the constructor, because they depend on where
    // the panels are, and that is known only once the root has its bounds.
    void resized() override
    {
        m_panels.root->setBounds(getLocalBounds());
        if (!m_targets)
            return;
        auto* wizard = m_panels.root->findDockWithContent("Wizard");
        // The position is given in screen coordinates and is the centre of the dock holding
        // "Wizard", as if the mouse had dragged the panel there. It must be read after setBounds
        // above, or it would come from the old layout.
        m_panels.root->updateDockOptions(&m_panels.level, wizard->getScreenBounds().getCentre());
        m_panels.root->updateDockOptions(&m_panels.level, wizard->getScreenBounds().getCentre());
    }

private:
    zelvane::test::FivePanels m_panels;
    bool m_targets = false;
};

// A floating window on the desktop drawn as a person sees it: a title bar over the window itself.
class GalleryFloatingWindow : public juce::Component
{
public:
    GalleryFloatingWindow()
        : m_window(
              FloatingDesktopWindow::showWindow(new ApplyProcessorComponent(std::make_shared<StandInProcessor>(),
                                                                            std::make_shared<StandInEditor>(360, 160)),
                                                nullptr, "Processor", true)),
          m_frame("Processor", theme().findColour(juce::ResizableWindow::backgroundColourId),
                  juce::DocumentWindow::closeButton, false)
    {
        // The size follows the window's own, plus the strip for the title bar, which is why this
        // row is not wrapped in component(): a fixed size would cut the window off or leave a gap.
        setSize(m_window->getWidth(), m_window->getHeight() + titleHeight);
    }
    // Closes the window the way its close button would. The check covers a window that has already
    // gone, in which case the SafePointer is null.
    ~GalleryFloatingWindow() override
    {
        if (m_window != nullptr)
            m_window->userTriedToCloseWindow();
    }
    // The window is not added as a child, so a change of the enabled state does not reach it and
    // is passed on to its content by hand. Without this the disabled picture would look like the
    // normal one.
    void enablementChanged() override
    {
        if (m_window != nullptr)
            m_window->getContent()->setEnabled(isEnabled());
    }
    void paint(juce::Graphics& g) override
    {
        // The title may use the width from x = 8 to 8 pixels before the right edge. The null
        // pointer means no icon, and the final false asks for the title not to be placed at the
        // left.
        theme().drawDocumentWindowTitleBar(m_frame, g, getWidth(), titleHeight, 8, getWidth() - 16, nullptr, false);
        // The snapshot holds only what the window component paints, starting below the strip drawn
        // above, so the two parts meet without overlapping.
        g.drawImageAt(m_window->createComponentSnapshot(m_window->getLocalBounds()), 0, titleHeight);
    }

private:
    // Used for both the total height and the place of the snapshot; the two must agree, or the
    // bottom of the window would be cut off.
    static constexpr int titleHeight = 26;
    // Becomes null by itself when the window is deleted elsewhere, so each use after the
    // constructor that may come late checks it first.
    juce::Component::SafePointer<FloatingDesktopWindow> m_window;
    juce::DocumentWindow m_frame; // only lends the title bar its name and colours
};

// Builds the table of everything the gallery shows. The order here is the order of the rows on the
// contact sheet. No component is made yet: each maker runs later, once for each state drawn, so
// makers must give the same result when called again.
std::vector<Row> rows()
{
    // Returns a maker, not a button, so that the icon button rows differ only in glyph, flags and
    // text.
    const auto iconButton = [](juce::CharPointer_UTF8 glyph, int flags, juce::String const& text)
    {
        // Copying matters most for text, which arrives as a reference to a temporary string that
        // is gone by the time the button is made.
        return [=]
        {
            auto b = std::make_unique<IconButton>("icon", juce::String());
            b->setIconText(juce::String(glyph));
            b->setFlags(flags);
            b->setButtonText(text);
            // The on and off text colours are set alike, so a toggled button differs in the
            // picture by its background and not by its text.
            b->setColour(juce::TextButton::textColourOffId, juce::Colour(0xff000000));
            b->setColour(juce::TextButton::textColourOnId, juce::Colour(0xff000000));
            return b;
        };
    };
    return {
        {"text-button", component(120, 30, [] { return std::make_unique<juce::TextButton>("Button"); }), true},
        {"icon-button",
         component(120, 30,
                   iconButton(FontAwesomeIcons::COGS, IconButton::styleIcon | IconButton::styleText, "Settings")),
         true},
        {"icon-button-drop-down",
         component(80, 30, iconButton(FontAwesomeIcons::FOLDER, IconButton::styleIcon | IconButton::styleDropDown, {})),
         true},
        {"icon-button-no-background",
         component(30, 30,
                   []
                   {
                       // The theme hands back a plain pointer that the caller must delete, so it
                       // goes into a unique_ptr at once.
                       std::unique_ptr<juce::Button> b(
                           theme().createDocumentWindowButton(juce::DocumentWindow::closeButton));
                       return b;
                   }),
         true},
        {"tile-button",
         component(160, 120,
                   []
                   {
                       auto t = std::make_unique<TileButton>("tile", juce::String());
                       t->setButtonText("Import audio files");
                       t->m_image = picture(160, 120);
                       return t;
                   }),
         true},
        {"toggle-button", component(140, 24, [] { return std::make_unique<juce::ToggleButton>("Tick box"); }), true},
        {"radio-button",
         component(140, 24,
                   []
                   {
                       auto t = std::make_unique<juce::ToggleButton>("Radio");
                       // A group id other than zero is what turns a toggle button into a radio
                       // button; being alone in its group is enough for the drawing.
                       t->setRadioGroupId(1);
                       return t;
                   }),
         true},
        {"power-toggle", component(30, 24, [] { return std::make_unique<juce::ToggleButton>(); }), true},
        {"progress-bar",
         component(160, 20,
                   []
                   {
                       // Static because the progress bar keeps a reference to this number and
                       // reads it while it is shown, after the maker has returned.
                       static double progress = 0.4;
                       return std::make_unique<juce::ProgressBar>(progress);
                   }),
         false},
        {"progress-bar-empty-total",
         component(160, 20,
                   []
                   {
                       // This is what 0.0 / 0.0 gives, the progress of a task with nothing to do.
                       // Comparisons with it are false, so a test for below 0 or above 1 does not
                       // catch it, and the drawing has to cope. Static for the same reason as
                       // above.
                       static double progress = std::numeric_limits<double>::quiet_NaN();
                       return std::make_unique<juce::ProgressBar>(progress);
                   }),
         false},
        {"combo-box",
         component(140, 24,
                   []
                   {
                       auto c = std::make_unique<juce::ComboBox>();
                       c->addItem("Choice", 1);
                       // Selects by item id, not by position. Ids start at 1 because 0 means that
                       // nothing is selected.
                       c->setSelectedId(1, juce::dontSendNotification);
                       return c;
                   }),
         false},
        {"label", component(140, 24, [] { return std::make_unique<juce::Label>(juce::String(), "Label text"); }),
         false},
        {"slider-horizontal", component(200, 24, [] { return slider(juce::Slider::LinearHorizontal, 0, 1, 0.6); }),
         false},
        {"slider-vertical", component(30, 160, [] { return slider(juce::Slider::LinearVertical, 0, 1, 0.6); }), false},
        {"slider-rotary", component(60, 60, [] { return slider(juce::Slider::RotaryVerticalDrag, 0, 1, 0.6); }), false},
        {"slider-two-value", component(200, 30, [] { return slider(juce::Slider::TwoValueHorizontal, 0, 1, 0); }),
         false},
        {"slider-empty-range", component(200, 24, [] { return slider(juce::Slider::LinearHorizontal, 5, 5, 5); }),
         false},
        {"slider-rotary-empty-range",
         component(60, 60, [] { return slider(juce::Slider::RotaryVerticalDrag, 5, 5, 5); }), false},
        {"scroll-bar",
         component(20, 160,
                   []
                   {
                       auto s = std::make_unique<juce::ScrollBar>(true);
                       // The limits come first, as the current range is kept inside them. The
                       // second number of the current range is a length, so the thumb covers 20 to
                       // 60 of 0 to 100.
                       s->setRangeLimits(0, 100);
                       s->setCurrentRange(20, 40);
                       return s;
                   }),
         false},
        {"group", component(200, 100, [] { return std::make_unique<juce::GroupComponent>(juce::String(), "Group"); }),
         false},
        {"table-header",
         component(300, 24,
                   []
                   {
                       auto h = std::make_unique<juce::TableHeaderComponent>();
                       // The two columns take 150 + 100 = 250 of the row's 300 pixels, so the
                       // picture also shows the empty end of the header.
                       h->addColumn("Name", 1, 150);
                       h->addColumn("Length", 2, 100);
                       // Sorting by a column makes its header show the sort arrow; the number is
                       // the column's id and not its position.
                       h->setSortColumnId(1, true);
                       return h;
                   }),
         false},
        {"menu-bar-items", component(240, 24, [] { return std::make_unique<MenuBarItems>(); }), false},
        {"page-background",
         component(200, 100,
                   []
                   {
                       return std::make_unique<Painted>([](juce::Graphics& g, juce::Component& c)
                                                        { theme().paintBackground(g, c.getWidth(), c.getHeight()); });
                   }),
         false},
        {"header-strip",
         component(480, 40,
                   []
                   {
                       return std::make_unique<Painted>(
                           [](juce::Graphics& g, juce::Component& c) {
                               theme().paintHeaderBackground(g, c.getWidth(), 40, 360, "De-noise", "Restoration",
                                                             juce::Colour());
                           });
                   }),
         false},
        {"save-panel",
         component(640, 420,
                   []
                   {
                       // The suggested name ends in "aif", which belongs to the second filter and
                       // is not that filter's first extension, so the panel is shown with a name
                       // that does not fit the first choice in the list.
                       velmor::ui::NativeFileChooser chooser(
                           "Save", velmor::files::File("take.aif"),
                           {velmor::files::FileFilter("WAV", "wav"),
                            velmor::files::FileFilter("AIFF", std::vector<std::string>{"aiff", "aif", "aifc"})});
                       return std::make_unique<velmor::ui::FilePanelComponent>(
                           chooser.makeRequest(velmor::ui::FileChooserMode::saveFile));
                   }),
         false},
        {"wizard-frame", component(640, 160, [] { return std::make_unique<GalleryWizard>(); }), false},
        {"axis-frequency",
         component(480, 40,
                   []
                   {
                       auto a = std::make_unique<Axis>();
                       a->setSide(Axis::bottom);
                       a->setSize(480, 40);
                       // 20 to 20000 spans three decades, which a logarithmic scale shows as equal
                       // steps: 20 to 200 takes as much room as 2000 to 20000.
                       a->setValueMapping(std::make_shared<velmor::LogarithmicValueMapping>());
                       a->setRange(20, 20000);
                       a->setTitle("Frequency (Hz)");
                       return a;
                   }),
         false},
        {"curve-editor",
         component(400, 200,
                   []
                   {
                       auto e = std::make_unique<CurveEditor>();
                       e->setSize(400, 200);
                       e->xGridPositions = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f};
                       e->yGridPositions = {0.25f, 0.5f, 0.75f};
                       juce::Array<float> bell;
                       // A bell that rests on 0.5 and peaks at point 40 with 0.5 + 0.3 = 0.8.
                       // Twelve points to either side it has fallen to about 0.5 + 0.3 * 0.37 =
                       // 0.61.
                       for (auto i = 0; i < 100; ++i)
                           bell.add(0.5f + 0.3f * std::exp(-std::pow((i - 40) / 12.0f, 2.0f)));
                       Curve response(bell, juce::Colour(0xffeeac18), juce::Colour(0x40eeac18), 1.5f);
                       // The same 0.5 the bell rests on, so the fill has no height at the ends and
                       // is thickest under the peak.
                       response.fillBase = 0.5f;
                       e->setCurve(1, response);
                       auto peak = CurveEditor::Handle();
                       // Puts the handle on top of the bell, whose highest point is number 40 of
                       // 100 at 0.8. Change both together.
                       peak.x = 0.4f;
                       peak.y = 0.8f;
                       peak.size = 12.0f;
                       peak.colour = juce::Colour(0xffeeac18);
                       e->handles[1] = peak;
                       auto cut = CurveEditor::Handle();
                       cut.x = 0.85f;
                       cut.y = 1.0f;
                       cut.size = 24.0f;
                       cut.shape = CurveEditor::triangle;
                       cut.orientation = 0;
                       cut.guideLines = CurveEditor::verticalGuide;
                       cut.colour = juce::Colour(0xff4682b4);
                       // Handles are stored by number, so this one needs a number other than the
                       // first one's, or it would replace it.
                       e->handles[2] = cut;
                       return e;
                   }),
         false},
        {"axis-decibel",
         component(60, 240,
                   []
                   {
                       auto a = std::make_unique<Axis>();
                       a->setSize(60, 240);
                       a->setMarkerMode(Axis::decibelMarkers);
                       a->setRange(-1, 1);
                       a->setTitle("Signal level (dB)");
                       return a;
                   }),
         false},
        {"undo-drop-down",
         component(200, 200,
                   []
                   {
                       auto popup = std::make_unique<UndoRedoSelection>(
                           UndoRedoSelection::undoMode,
                           juce::StringArray{"Amplify", "De-click", "Cut", "Fade in", "Normalize"});
                       auto& rows = popup->getRowList();
                       // Has to fall in the third entry. If the rows start at the top of the list,
                       // y = 45 does so for row heights above 15 and up to 22.5 pixels; a theme
                       // with other rows needs another point.
                       const juce::Point<float> third(10.0f, 45.0f);
                       // Gives the list a mouse move directly, so that entries are highlighted as
                       // under a real pointer without one being there.
                       rows.mouseMove(mouseEvent(rows, third, third, {}));
                       return popup;
                   }),
         false},
        {"gauge",
         component(24, 120,
                   []
                   {
                       auto gauge = std::make_unique<GaugeComponent>();
                       // The range is 54 wide. The value -23 lies 36 above the lower end, two
                       // thirds of the way, and the marker at -14 lies 45 above it, five sixths of
                       // the way.
                       gauge->setRange({-59.0, -5.0});
                       gauge->setValue(-23.0);
                       gauge->setMarker(-14.0f);
                       return gauge;
                   }),
         false},
        {"option-group",
         component(240, 80,
                   []
                   {
                       auto group = std::make_unique<OptionGroupComponent>();
                       group->setName("Adaptive mode");
                       group->setState(true);
                       return group;
                   }),
         false},
        {"progress-status-bar",
         component(800, 32,
                   []
                   {
                       auto bar = std::make_unique<ProgressStatusBar>();
                       bar->getStatusLabel().setText("Removing clicks", juce::dontSendNotification);
                       bar->setProgress(0.6);
                       return bar;
                   }),
         false},
        {"property-editor",
         component(600, 220,
                   []
                   {
                       // Static because the editor is given its address and lives on after the
                       // maker returns. The maker runs once for each state and sets the same
                       // values again, so the second picture starts from the same content.
                       static velmor::PropertyContainer properties;
                       properties.setProperty(1, 25, false);
                       properties.setProperty(2, 1, false);
                       properties.setProperty(3, std::string("Side A"), false);
                       auto editor =
                           std::make_unique<PropertyEditor>("Settings", &properties, PropertyEditor::pageMode);
                       // The first number of each entry is the property it shows: 1 shows 25, 2
                       // shows the choice "Mono" and 3 shows "Side A". The header, 0, and the
                       // button, 4, have no property set.
                       editor->addRepresentations(
                           {std::make_shared<velmor::HeaderRepresentation>(0, "Recording"),
                            std::make_shared<velmor::TextEditorRepresentation>(1, "Gap length"),
                            std::make_shared<velmor::MultipleChoiceRepresentation<int>>(
                                2, "Channels", std::vector<std::tuple<int, std::string>>{{1, "Mono"}, {2, "Stereo"}}),
                            std::make_shared<velmor::TextEditorRepresentation>(3, "Title"),
                            std::make_shared<velmor::ButtonRepresentation>(
                                4, juce::String(FontAwesomeIcons::FOLDER).toStdString(), [] {})});
                       return editor;
                   }),
         false},
        {"tabbed-property-editor",
         component(720, 300,
                   []
                   {
                       // Each page has its own container, so both can use key 1 without one
                       // overwriting the other. Static because the pages keep working after the
                       // maker has returned.
                       static velmor::PropertyContainer general, audio;
                       general.setProperty(1, std::string("English"), false);
                       audio.setProperty(1, 44100, false);
                       auto dialog = std::make_unique<TabbedPropertyEditor>();
                       dialog->addPage("General", &general,
                                       {std::make_shared<velmor::TextEditorRepresentation>(1, "Language")});
                       dialog->addPage("Audio", &audio,
                                       {std::make_shared<velmor::TextEditorRepresentation>(1, "Sample rate")});
                       return dialog;
                   }),
         false},
        {"equalizer-editor",
         component(600, 260,
                   []
                   {
                       auto e = std::make_unique<EqualizerCurveEditor>();
                       e->setSize(600, 260);
                       e->frequencyRange = {20.0f, 20000.0f};
                       e->gainRange = {-15.0f, 15.0f};
                       // Half of this rate is 16000 Hz, inside the 20 to 20000 Hz shown, so the
                       // Nyquist indicator falls within the picture and not beyond its right edge.
                       e->sampleRate = 32000.0;
                       e->showKeyboard = true;
                       const std::tuple<int, float, float, float, juce::uint32> bands[] = {
                           {EqualizerCurveEditor::lowCut, 40.0f, 0.0f, 1.0f, 0xff4682b4},
                           {EqualizerCurveEditor::lowShelf, 150.0f, 4.0f, 1.0f, 0xff6fbf73},
                           {EqualizerCurveEditor::peak, 1200.0f, -6.0f, 1.2f, 0xffeeac18},
                           {EqualizerCurveEditor::highShelf, 6000.0f, 3.0f, 1.0f, 0xffd2691e},
                           {EqualizerCurveEditor::notch, 3000.0f, 0.0f, 0.3f, 0xffc060c0}};
                       int id = 0;
                       // The bands get the ids 0 to 4 in the order of the array, so activeBand = 2
                       // below means the peak at 1200 Hz. Inserting a band before it moves that
                       // number.
                       for (const auto& [type, frequency, gain, bandwidth, colour] : bands)
                       {
                           EqualizerCurveEditor::BandDefinition b;
                           b.type = type;
                           b.frequency = frequency;
                           b.gain = gain;
                           b.bandwidth = bandwidth;
                           b.colour = juce::Colour(colour);
                           e->setBand(id++, b);
                       }
                       e->activeBand = 2;
                       // The ranges, the rate and the active band are assigned directly, so the
                       // updates come last, when everything they draw from is in place.
                       e->updateGrid();
                       e->updateNyquistIndicator();
                       e->updateHandles();
                       e->updateCurves();
                       // A falling pink-ish spectrum with a hum line, 1024 bins up to 16 kHz.
                       velmor::audio::Signal32 spectrum(velmor::audio::Signal<float>(1, 1024, 0.0f));
                       // Falls with the square root of the bin: 0.3 at bin 0, 0.15 at bin 3 and
                       // about 0.009 at bin 1023, before a ripple of up to 30 percent either way.
                       for (int b = 0; b < 1024; ++b)
                           spectrum.getWritePointer(0)[b] =
                               0.3f / std::sqrt(1.0f + float(b)) * (1.0f + 0.3f * std::sin(float(b) * 0.37f));
                       // Must follow the loop, which would overwrite it. With 1024 bins up to
                       // 16000 Hz a bin is 15.6 Hz wide, so bin 4 lies near 62.5 Hz. Its 0.5
                       // stands well above the roughly 0.17 the loop gave it.
                       spectrum.getWritePointer(0)[4] = 0.5f;
                       e->setMagnitudesCurve(100, spectrum, {-90.0f, 0.0f}, 32000.0, juce::Colour(0x80a0a0a0),
                                             juce::Colour(0x30a0a0a0), 1.0f);
                       return e;
                   }),
         false},
        {"processor-window",
         []
         {
             // Not wrapped in component(), so the window appears at the size it takes by itself
             // around an editor of 360 by 160.
             return std::make_unique<ApplyProcessorComponent>(std::make_shared<StandInProcessor>(),
                                                              std::make_shared<StandInEditor>(360, 160));
         },
         false},
        {"processor-window-plugin",
         []
         {
             return std::make_unique<ApplyProcessorComponent>(
                 std::make_shared<HostedStandIn>(velmor::audio::HostedPlugin::vst3),
                 std::make_shared<StandInEditor>(360, 160));
         },
         false},
        {"about-box",
         component(400, 240,
                   []
                   {
                       auto about = std::make_unique<AboutDialog>();
                       about->getNameLabel().setText("Dynamic Filter", juce::dontSendNotification);
                       return about;
                   }),
         false},
        {"demo-filtering-panel",
         component(DemoFilteringUI::minimumWidth, 300, [] { return std::make_unique<GalleryDemoPanel>(); }), false},
        {"demo-filtering-panel-1000", component(1000, 300, [] { return std::make_unique<GalleryDemoPanel>(); }), false},
        {"volume-panel",
         component(velmor::audio::VolumeUI::defaultWidth, velmor::audio::VolumeUI::defaultHeight,
                   [] { return std::make_unique<GalleryVolumePanel>(); }),
         false},
        {"volume-panel-set",
         component(velmor::audio::VolumeUI::defaultWidth, velmor::audio::VolumeUI::defaultHeight,
                   []
                   {
                       return std::make_unique<GalleryVolumePanel>(
                           [](velmor::audio::VolumeProcessor& p)
                           {
                               p.setParameterValue(velmor::audio::VolumeProcessor::levelIndex, -18.5f, nullptr, false);
                               p.setParameterValue(velmor::audio::VolumeProcessor::invertIndex, 1.0f, nullptr, false);
                           });
                   }),
         false},
        {"channel-mixer-panel",
         component(velmor::audio::ChannelMixerUI::defaultWidth, velmor::audio::ChannelMixerUI::defaultHeight,
                   []
                   {
                       return std::make_unique<GalleryChannelMixerPanel>(
                           [](velmor::audio::ChannelMixerProcessor& p)
                           {
                               using M = velmor::audio::ChannelMixerProcessor;
                               velmor::audio::AudioFormat f;
                               // The format is made complete before it is given to the processor,
                               // as both input and output. Four channels make 3 the highest
                               // channel index, which the last setting below uses.
                               f.setSampleRate(48000.0);
                               f.createDefaultChannelMapping(4);
                               p.setFormat(f, f);
                               p.setParameterValue(M::levelIndex(0, 1), 50.0f, nullptr, false);
                               p.setParameterValue(M::invertIndex(0, 1), 1.0f, nullptr, false);
                               p.setParameterValue(M::levelIndex(0, 3), 25.0f, nullptr, false);
                           });
                   }),
         false},
        {"header-bar-400", component(400, 48, [] { return std::make_unique<GalleryHeaderBar>(); }), false},
        {"processor-window-demo-panel",
         []
         {
             auto processor = std::make_shared<DemoFilteringProcessor>();
             // The pointer is copied and not moved, so processor-> is valid whichever of the two
             // arguments is evaluated first.
             return std::make_unique<ApplyProcessorComponent>(processor, processor->createUserInterface());
         },
         false},
        {"dock-five-panels", component(720, 480, [] { return std::make_unique<GalleryDock>(false); }), false},
        {"dock-drop-targets", component(720, 480, [] { return std::make_unique<GalleryDock>(true); }), false},
        {"floating-window", [] { return std::make_unique<GalleryFloatingWindow>(); }, false},
    };
}

// The component over the page background, so that translucent parts show as on screen.
juce::Image onPage(juce::Component& c)
{
    // Leaves 8 pixels of page on every side: a component of 120 by 30 gives an image of 136 by 46.
    // The snapshot is taken first and then laid over the background, so its transparent parts let
    // the page show through.
    const auto shot = snapshot(c);
    return render(c.getWidth() + 16, c.getHeight() + 16,
                  [&](juce::Graphics& g)
                  {
                      theme().paintBackground(g, c.getWidth() + 16, c.getHeight() + 16);
                      g.drawImageAt(shot, 8, 8);
                  });
}

bool writePng(juce::Image const& image, juce::File const& file)
{
    // An output stream on an existing file writes after its present end, so without this a second
    // run would append the new picture behind the old one.
    file.deleteFile();
    juce::FileOutputStream out(file);
    // If the file could not be opened, the write is skipped and the result is false.
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}
} // namespace

// Works in two passes. The first makes, draws and saves each widget in each state and keeps the
// images; the second measures them and places them on one sheet. The sheet's size depends on every
// image, so it cannot be drawn along the way. Nothing is compared with a stored picture: the test
// fails only when the folder or a file cannot be written.
TEST(Gallery, WritesEveryWidgetInItsStates)
{
    const juce::File folder(ZELVANE_GALLERY_DIR);
    // Stops the test here, as no file could be written without the folder. A folder left by an
    // earlier run counts as success.
    ASSERT_TRUE(folder.createDirectory());

    // Remembers which row an image belongs to, since rows have different numbers of cells. Copying
    // an image shares its pixels, so keeping them all costs no second copy.
    struct Cell
    {
        juce::Image image;
        int row;
    };
    std::vector<Cell> cells;
    int rowIndex = 0;
    for (const auto& row : rows())
    {
        for (const auto state : allStates)
        {
            // These three states would only repeat the normal picture for anything but a button,
            // so such rows get two cells instead of five.
            if (!row.buttonStates &&
                (state == WidgetState::over || state == WidgetState::down || state == WidgetState::on))
                continue;
            // Made anew for each state and destroyed at the end of the pass, after its picture has
            // been taken.
            auto c = row.make();
            applyState(*c, state);
            const auto image = onPage(*c);
            const auto file = folder.getChildFile(juce::String(row.name) + "-" + stateName(state) + ".png");
            // Reports a failure and goes on, so one bad file does not hide the others; its image
            // still takes its place on the sheet.
            EXPECT_TRUE(writePng(image, file)) << file.getFullPathName();
            cells.push_back({image, rowIndex});
        }
        ++rowIndex;
    }

    // The contact sheet: one row per widget, its states from left to right.
    std::vector<int> rowHeights(static_cast<size_t>(rowIndex), 0), rowWidths(static_cast<size_t>(rowIndex), 0);
    // A row is as high as its tallest image and as wide as all its images with 4 pixels after
    // each. For the text button that is 46 high and 5 * (136 + 4) = 700 wide.
    for (const auto& cell : cells)
    {
        rowHeights[size_t(cell.row)] = std::max(rowHeights[size_t(cell.row)], cell.image.getHeight());
        rowWidths[size_t(cell.row)] += cell.image.getWidth() + 4;
    }
    // Needs at least one row, as the result is read straight away; the table in rows() sees to
    // that.
    const auto width = *std::max_element(rowWidths.begin(), rowWidths.end());
    auto height = 0;
    for (const auto h : rowHeights)
        height += h + 4;
    juce::Image sheet(juce::Image::RGB, width, height, true);
    {
        // The block around the drawing ends the graphics context before the sheet is saved, so
        // that everything drawn has reached the image.
        juce::Graphics g(sheet);
        g.fillAll(juce::Colour(0xff202020));
        // For each row, where its next image goes; it moves right as images are placed.
        std::vector<int> x(rowHeights.size(), 0);
        std::vector<int> y(rowHeights.size(), 0);
        // A row starts below the one before it plus the gap. Row 0 stays at 0, and with a first
        // row 46 high the next begins at 0 + 46 + 4 = 50.
        for (size_t r = 1; r < rowHeights.size(); ++r)
            y[r] = y[r - 1] + rowHeights[r - 1] + 4;
        // The cells were collected in the order of the states, so drawing them in turn puts each
        // row's states from left to right.
        for (const auto& cell : cells)
        {
            g.drawImageAt(cell.image, x[size_t(cell.row)], y[size_t(cell.row)]);
            x[size_t(cell.row)] += cell.image.getWidth() + 4;
        }
    }
    EXPECT_TRUE(writePng(sheet, folder.getChildFile("gallery.png")));
}
