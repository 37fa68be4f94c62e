/*
 * Keeps rows, buttons and open windows in step with a chain of audio processors, and turns mouse,
 * key, button and menu input into edits of that chain. An edit opens a scoped history step and
 * changes the chain; edits that add, move, remove or replace processors then call updateElements,
 * which rebuilds the rows from the chain and matches windows to processors again. Bypass and solo
 * only switch the existing buttons. One index stands for the same position in the chain,
 * m_elements and m_editorWindows, so updateElements has to run after a structural change before an
 * index is used again. Windows are hidden at once but released by a later message.
 */
#include "chain/editor/ChainEditor.h"

#include "chain/editor/AddProcessorMenu.h"
#include "chain/editor/ChainFile.h"
#include "chain/editor/RecentPlugInsList.h"
#include "core/editing/EditingProperties.h"
#include "core/files/File.h"
#include "core/files/FileFilter.h"
#include "core/localization/TranslatedText.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "gui/dialogs/NativeFileChooser.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/themes/BaseTheme.h"
#include "gui/themes/FontAwesome.h"
#include "gui/widgets/FloatingDesktopWindow.h"
#include "neural/separation/RandomAccessAudioProcessor.h"
#include "processors/external/JuceProcessorFactory.h"
#include "processors/external/JuceProcessorWrapper.h"

#include <algorithm>
#include <mutex>

using velmor::translatedText;

using velmor::ui::ApplyProcessorComponent;
using velmor::ui::BaseTheme;
using velmor::ui::FloatingDesktopWindow;
using velmor::ui::IconButton;

namespace velmor::audio
{

namespace
{
namespace properties = velmor::editing::properties;

// Builds the icon makeButton uses when it gets no glyph. The caller owns the drawable.
std::unique_ptr<juce::Drawable> makeHeadphones()
{
    // Headphones on a 128 x 96 canvas: a band and two ear cups.
    juce::Path path;
    path.addCentredArc(64.0f, 60.0f, 48.0f, 48.0f, 0.0f, -juce::MathConstants<float>::halfPi * 1.15f,
                       juce::MathConstants<float>::halfPi * 1.15f, true);
    // Replaces the arc's centre line by its 9-unit-wide outline, which JUCE allows in place. This
    // must come before the ear cups are added, or they would be stroked as well instead of staying
    // solid.
    juce::PathStrokeType(9.0f).createStrokedPath(path, path);
    path.addRoundedRectangle(10.0f, 54.0f, 22.0f, 38.0f, 6.0f);
    path.addRoundedRectangle(96.0f, 54.0f, 22.0f, 38.0f, 6.0f);
    auto drawable = std::make_unique<juce::DrawablePath>();
    drawable->setPath(path);
    drawable->setFill(juce::Colours::black);
    return drawable;
}

// Processor names are UTF-8 std::strings; converting them explicitly keeps non-ASCII names intact
// on screen.
juce::String nameOf(const velmor::audio::BaseAudioProcessor& processor)
{
    return juce::String::fromUTF8(processor.getName().c_str());
}

std::string stepName(const char* english, const velmor::audio::BaseAudioProcessor* processor)
{
    // A translated prefix and the untranslated processor name, as the other editors name steps.
    auto name = velmor::localization::translate(english);
    // A null processor leaves just the prefix; otherwise a prefix "Moved" and a processor named
    // "Gate" give "Moved Gate".
    if (processor != nullptr)
        name += " " + processor->getName();
    return name;
}

/** One history step around an edit: recorded at the start, closed at the end of the scope. */
class Step
{
public:
    Step(velmor::ChangeManager& history, const std::string& name) : m_history(history)
    {
        m_history.initChange(true, name);
    }
    // Runs on each way out of the scope, early returns included, so a change that was opened
    // cannot stay open.
    ~Step() { m_history.endChange(); }
    // A copy would call endChange a second time for the same initChange.
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

private:
    velmor::ChangeManager& m_history;
};
} // namespace

// userChain must not be null, because the history is bound to *m_userChain in the initializer
// list. That also needs m_userChain to be declared before m_history in the class, since members
// are initialized in declaration order. The callback rebuilds the rows when the history calls it.
ChainEditor::ChainEditor(juce::AudioPluginFormatManager* formatManager, juce::KnownPluginList* knownPluginList,
                         std::shared_ptr<velmor::audio::CompositeAudioProcessor> userChain)
    : m_factory(formatManager, knownPluginList), m_formatManager(formatManager), m_knownPluginList(knownPluginList),
      m_userChain(std::move(userChain)), m_history(*m_userChain, [this] { updateElements(); })
{
    const std::pair<int, juce::Colour> defaults[] = {{backgroundColourId, juce::Colour(0xff16161c)},
                                                     {outlineColourId, juce::Colours::white.withBrightness(0.3f)},
                                                     {elementColourId, juce::Colour(0xff454954)},
                                                     {textColourId, juce::Colours::white},
                                                     {highlightColourId, juce::Colour(0xffeeac18)}};
    // A default is set only where neither this component nor its look-and-feel has the colour, so
    // a theme's own choice wins.
    for (const auto& [id, colour] : defaults)
        if (!isColourSpecified(id) && !getLookAndFeel().isColourSpecified(id))
            setColour(id, colour);

    // The call blocks until the menu closes and returns 0 when it is dismissed. With a null target
    // the menu opens at the mouse position.
    showMenu = [](juce::PopupMenu& menu, juce::Component* target)
    { return menu.showMenu(juce::PopupMenu::Options().withTargetComponent(target)); };
    showWarning = [](const juce::String& title, const juce::String& message)
    { juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, title, message, translatedText("OK")); };

    m_scrollBar = std::make_unique<juce::ScrollBar>(true);
    // Added without being shown; updateLayout decides whether the bar is needed.
    addChildComponent(*m_scrollBar);
    m_scrollBar->setSingleStepSize(rowHeight);
    m_scrollBar->addListener(this);

    setWantsKeyboardFocus(true);
    m_addNewButton = makeButton(translatedText("Add new processor"), FontAwesomeIcons::PLUS);
    // Comes last because the layout it triggers uses both the scroll bar and the add button.
    updateElements();
}

// Delegates all the set-up and then overwrites the default tool selection, which is only stored
// and handed back by getToolSelection.
ChainEditor::ChainEditor(juce::AudioPluginFormatManager* formatManager, juce::KnownPluginList* knownPluginList,
                         int toolSelection, std::shared_ptr<velmor::audio::CompositeAudioProcessor> userChain)
    : ChainEditor(formatManager, knownPluginList, std::move(userChain))
{
    m_toolSelection = toolSelection;
}

ChainEditor::~ChainEditor()
{
    // The chain is shared and may outlive this editor, while m_factory is a member and dies with
    // it. The pointer is cleared only if it is still ours, so a factory set by someone else stays.
    if (m_userChain->getProcessorFactory() == &m_factory)
        m_userChain->setProcessorFactory(nullptr);
    m_scrollBar->removeListener(this);
    m_scrollBar.reset();
    m_addNewButton.reset();
    // Takes this editor off the windows' listener lists before they are released by a later
    // message, when the editor no longer exists.
    closeAllEditors();
    m_elements.clear();
}

// Makes a child button with this editor as its listener. An empty glyph selects the headphones
// drawable. Clicks arrive in buttonClicked, which recognizes a button by its address.
std::unique_ptr<IconButton> ChainEditor::makeButton(const juce::String& tooltip, const juce::String& glyph)
{
    auto button = std::make_unique<IconButton>(juce::String(), tooltip);
    if (glyph.isNotEmpty())
        button->setIconText(glyph);
    else
        button->setIconDrawable(makeHeadphones());
    button->setColour(juce::TextButton::textColourOffId, juce::Colour(0xffc3c6cc));
    button->setColour(juce::TextButton::textColourOnId, juce::Colour(0xffeeac18));
    button->setMarginRatio(0.1f);
    button->setFlags(IconButton::styleIcon | IconButton::styleNoBackground);
    button->setVisible(true);
    addAndMakeVisible(*button);
    button->addListener(this);
    return button;
}

// Rebuilds the rows from the chain's present state and carries open windows over by processor
// identity, not by index. With a window open for A, a change from A, B, C to B, A, C moves that
// window from slot 0 to slot 1. All row buttons are destroyed and made anew, so this must not run
// inside the click of a row button.
void ChainEditor::updateElements()
{
    const auto processors = m_userChain->getProcessors();

    // Each open window follows its processor to wherever the processor now is; the windows of
    // processors that left the chain close.
    std::vector<std::shared_ptr<ApplyProcessorComponent>> slots(processors.size());
    std::vector<std::shared_ptr<ApplyProcessorComponent>> orphans;
    for (auto& window : m_editorWindows)
    {
        if (window == nullptr)
            continue;
        const auto found = std::find(processors.begin(), processors.end(), window->getProcessor());
        const auto index = static_cast<std::size_t>(found - processors.begin());
        // For a processor not found, index equals the size, so the end test must come before the
        // slot is read. A second window for the same processor finds its slot taken and is closed
        // as an orphan.
        if (found != processors.end() && slots[index] == nullptr)
            slots[index] = std::move(window);
        else
            orphans.push_back(std::move(window));
    }
    m_editorWindows = std::move(slots);
    for (auto& window : orphans)
    {
        // The listener goes first so that hiding the window does not come back through
        // componentVisibilityChanged; its release is handled here.
        window->removeComponentListener(this);
        window->setVisible(false);
        releaseWindow(std::move(window));
    }

    for (auto& element : m_elements)
        for (auto* button : {element.bypassButton.get(), element.soloButton.get(), element.addButton.get(),
                             element.removeButton.get()})
            button->removeListener(this);
    m_elements.clear();

    const int solo = m_userChain->getSoloIndex();
    for (std::size_t i = 0; i < processors.size(); ++i)
    {
        ElementData element;
        element.addButton = makeButton(translatedText("Add new processor"), FontAwesomeIcons::PLUS);
        element.removeButton = makeButton(translatedText("Remove this processor"), FontAwesomeIcons::REMOVE);
        element.removeButton->setColour(juce::TextButton::textColourOffId, juce::Colour(0xffcf4040));
        element.bypassButton = makeButton(translatedText("Bypass this processor"), FontAwesomeIcons::POWER_OFF);
        element.soloButton = makeButton(translatedText("Solo this processor"), {});
        // The button is lit while the processor is active, the reverse of the bypass flag. No
        // notification is sent, as this only mirrors the chain.
        element.bypassButton->setToggleState(!m_userChain->getBypass(static_cast<int>(i)), juce::dontSendNotification);
        element.soloButton->setToggleState(solo == static_cast<int>(i), juce::dontSendNotification);
        element.processor = processors[i];
        m_elements.push_back(std::move(element));
    }
    updateLayout();
    repaint();
}

// Places the rows, their buttons and the scroll bar from the current size and scroll position. It
// changes only geometry, so callers that need the rows redrawn also call repaint.
void ChainEditor::updateLayout()
{
    const int w = getWidth();
    const int h = getHeight();
    const int n = static_cast<int>(m_elements.size());
    // One extra row holds the trailing add button: five processors need 6 * 28 = 168 pixels, so a
    // height of 150 shows the bar.
    const int contentHeight = (n + 1) * rowHeight;
    const bool barVisible = contentHeight > h;
    m_scrollBar->setVisible(barVisible);

    // The usable row width: a component 300 wide gives 294, or 274 once the 20-pixel scroll bar is
    // taken off below.
    int d = w >= 7 ? w - 6 : 0;
    if (barVisible)
    {
        // Changing the range can notify scrollBarMoved, which calls this method again; setting
        // only lengths that differ lets that settle.
        if (m_scrollBar->getRangeLimit().getLength() != contentHeight)
            m_scrollBar->setRangeLimits(0.0, contentHeight);
        if (m_scrollBar->getCurrentRange().getLength() != h)
            m_scrollBar->setCurrentRange(m_scrollBar->getCurrentRangeStart(), std::max(0, h));
        const int barWidth = std::min(w, 20);
        m_scrollBar->setBounds(w - barWidth, 0, barWidth, h);
        d -= 20;
    }
    else
    {
        // Without a bar everything fits, so the start returns to 0; paint and mouseDrag subtract
        // it whether or not the bar is visible.
        m_scrollBar->setCurrentRangeStart(0.0);
    }

    // With rowHeight 28 the buttons are 21 pixels square and sit (28 - 21) / 2 = 3 pixels below
    // the row's top.
    const int b = juce::roundToInt(rowHeight * 0.75);
    const int o = (rowHeight - b) / 2;
    // The top of the first row, moved up by the scroll offset. Unscrolled it is 3; scrolled by one
    // row it is -25.
    int t = 3 - (barVisible ? static_cast<int>(m_scrollBar->getCurrentRangeStart()) : 0);
    for (auto& element : m_elements)
    {
        // Rows are 28 apart but only 26 high, which leaves a 2-pixel gap. Unscrolled, the first
        // spans y 4 to 30 and the second starts at 32. These bounds serve both painting and hit
        // tests.
        element.bounds = {3, t + 1, std::max(d, 0), std::max(rowHeight - 2, 0)};
        element.bypassButton->setBounds(20, t + o, b, b);
        element.soloButton->setBounds(20 + b, t + o, b, b);
        element.addButton->setBounds(d - b - 5, t + o, b, b);
        element.removeButton->setBounds(d - 2 * b - 5, t + o, b, b);
        t += rowHeight;
    }
    // The loop has moved t one row past the last processor, so this button lands in the extra row
    // counted in contentHeight.
    m_addNewButton->setBounds(d - b - 5, t + o, b, b);
}

void ChainEditor::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.fillAll(findColour(backgroundColourId));
    g.setColour(findColour(outlineColourId));
    g.drawRect(getLocalBounds(), 1);

    // Only a BaseTheme supplies a shadow colour; under another look-and-feel the 6-pixel shadows
    // along the top and left edges are left out.
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
    {
        const auto shadow = theme->getShadowColour();
        if (!shadow.isTransparent())
        {
            g.setGradientFill(
                juce::ColourGradient(shadow, 0.0f, 0.0f, juce::Colours::transparentBlack, 0.0f, 6.0f, false));
            g.fillRect(0, 0, w, 6);
            g.setGradientFill(
                juce::ColourGradient(shadow, 0.0f, 0.0f, juce::Colours::transparentBlack, 6.0f, 0.0f, false));
            g.fillRect(0, 0, 6, h);
        }
    }

    g.setFont(15.0f);
    const auto element = findColour(elementColourId);
    // Lightens a channel by dividing its distance from 255 by 1.4, or darkens it by dividing the
    // value itself, so the result stays within 0 to 255. A channel of 69 becomes 122 or 49. Alpha
    // is kept.
    const auto scale = [](juce::Colour c, bool brighter)
    {
        const auto f = [brighter](juce::uint8 v)
        { return static_cast<juce::uint8>(brighter ? 255 - (255 - v) / 1.4 : v / 1.4); };
        return juce::Colour(f(c.getRed()), f(c.getGreen()), f(c.getBlue()), c.getAlpha());
    };
    // Comes to 68, which is 6 pixels right of the solo button's edge at 62.
    const int nameX = 2 * rowHeight + 12;
    for (std::size_t i = 0; i < m_elements.size(); ++i)
    {
        const auto& r = m_elements[i].bounds;
        g.setColour(element);
        g.fillRect(r);
        // The edge lines run from x = 4 to width + 2, so a row of width 2 or less has no line to
        // draw.
        if (r.getWidth() + 2 > 4)
        {
            g.setColour(scale(element, true));
            g.drawHorizontalLine(r.getY(), 4.0f, static_cast<float>(r.getWidth() + 2));
            g.setColour(scale(element, false));
            g.drawHorizontalLine(r.getBottom(), 4.0f, static_cast<float>(r.getWidth() + 2));
        }
        g.setColour(findColour(static_cast<int>(i) == m_dragSource ? highlightColourId : textColourId));
        // The 56 pixels held back at the right keep a long name clear of the remove and add
        // buttons; it is cut off with an ellipsis.
        g.drawText(nameOf(*m_elements[i].processor), nameX, r.getY(), std::max(0, r.getRight() - nameX - 56),
                   r.getHeight(), juce::Justification::centredLeft, true);

        g.setColour(findColour(textColourId).withAlpha(static_cast<juce::uint8>(0x80)));
        // Three bars mark the drag grip. A row 26 high gives bars of 2.6 pixels, 5.2 apart, at x 8
        // to 14, inside the gripWidth zone.
        const float bar = r.getHeight() / 10.0f;
        for (int k = 0; k < 3; ++k)
            g.fillRect(8.0f, r.getY() + rowHeight * 0.25f + 2.0f * bar * k, 6.0f, bar);
    }

    // Dropping just before or just after the dragged row leaves the order unchanged, so no line is
    // shown there. For target 2 unscrolled the line fills y 58 to 60, the gap between the second
    // and third rows. A target of -1 puts it above the visible area.
    if (m_dragging && m_dropTarget != m_dragSource && m_dropTarget != m_dragSource + 1)
    {
        g.setColour(findColour(highlightColourId));
        g.fillRect(0, m_dropTarget * rowHeight - juce::roundToInt(m_scrollBar->getCurrentRangeStart()) + 2, w, 2);
    }
}

void ChainEditor::resized()
{
    updateLayout();
}

void ChainEditor::scrollBarMoved(juce::ScrollBar*, double)
{
    // Scrolling moves no child component by itself: the row bounds are computed again from the
    // bar's new start and then painted.
    updateLayout();
    repaint();
}

// Returns -1 for the gaps between rows and the add-button row. The bounds already include the
// scroll offset, so the position needs no correction.
int ChainEditor::getRowAt(juce::Point<int> position) const
{
    for (std::size_t i = 0; i < m_elements.size(); ++i)
        if (m_elements[i].bounds.contains(position))
            return static_cast<int>(i);
    return -1;
}

void ChainEditor::mouseDown(const juce::MouseEvent& event)
{
    const auto position = event.getPosition();
    // Kept for mouseUp, which opens a window only if the release is on the row that was pressed.
    m_pressedIndex = getRowAt(position);
    if (!m_dragging && m_pressedIndex >= 0 && position.x < gripWidth && !event.mods.isPopupMenu())
    {
        m_dragging = true;
        m_dragSource = m_dropTarget = m_pressedIndex;
        repaint();
    }
}

void ChainEditor::mouseDrag(const juce::MouseEvent& event)
{
    if (!m_dragging)
        return;
    const auto position = event.getPosition();
    const int n = static_cast<int>(m_elements.size());
    int target = getRowAt(position);
    // The target is an insertion position: over row k it means before row k, and below the last
    // row it is n, which appends. Elsewhere, such as in a gap or outside the strip, it stays -1
    // and a release there moves nothing.
    if (target < 0 && getLocalBounds().contains(position) &&
        position.y > n * rowHeight - juce::roundToInt(m_scrollBar->getCurrentRangeStart()))
        target = n;
    if (target != m_dropTarget)
    {
        m_dropTarget = target;
        repaint();
    }
}

void ChainEditor::mouseUp(const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
    {
        // A right click during a drag abandons the drag before the menu blocks.
        finishDrag();
        showChainFileMenu();
        m_pressedIndex = -1;
        return;
    }
    if (m_dragging)
    {
        // Copied first because finishDrag sets both members back to -1.
        const int source = m_dragSource;
        const int target = m_dropTarget;
        finishDrag();
        if (target >= 0 && source >= 0 && target != source && target != source + 1)
            moveProcessor(source, target);
        m_pressedIndex = -1;
        return;
    }
    const int row = getRowAt(event.getPosition());
    const int pressed = m_pressedIndex;
    m_pressedIndex = -1;
    if (row >= 0 && row == pressed && event.getPosition().x > openEditorFromX)
        openProcessorEditor(row);
}

bool ChainEditor::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // JUCE's command modifier is Control on Windows and Linux. Returning false lets a key that is
    // not handled here travel on to parent components.
    if (!mods.isCommandDown() || mods.isAltDown())
        return false;
    const auto code = juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(key.getKeyCode()));
    if (code == 'z' && !mods.isShiftDown())
        m_history.undo(1);
    else if ((code == 'z' && mods.isShiftDown()) || (code == 'y' && !mods.isShiftDown()))
        m_history.redo(1);
    else
        return false;
    return true;
}

void ChainEditor::finishDrag()
{
    m_dragging = false;
    m_dragSource = m_dropTarget = -1;
    repaint();
}

// target is an insertion position counted before the processor is taken out, in the range 0 to the
// row count.
void ChainEditor::moveProcessor(int source, int target)
{
    std::shared_ptr<velmor::audio::BaseAudioProcessor> processor;
    {
        std::lock_guard<std::recursive_mutex> lock(m_userChain->getLock());
        const auto processors = m_userChain->getProcessors();
        // The row may no longer exist in the chain; leaving here avoids recording an empty step.
        if (source >= static_cast<int>(processors.size()))
            return;
        processor = processors[static_cast<std::size_t>(source)];
    }
    {
        // Declared before the lock, so the step is opened before the chain is locked and closed
        // after it is unlocked.
        Step step(m_history, stepName("Moved", processor.get()));
        // One lock around both, so no block runs on a chain that lacks the processor.
        std::lock_guard<std::recursive_mutex> lock(m_userChain->getLock());
        m_userChain->removeProcessor(source);
        // Taking the processor out shifts later positions down by one. In A, B, C, D, moving 0 to
        // target 3 inserts at 2 and gives B, C, A, D; moving 3 to target 1 inserts at 1 and gives
        // A, D, B, C.
        m_userChain->addProcessor(target > source ? target - 1 : target, processor);
    }
    updateElements();
}

void ChainEditor::buttonClicked(juce::Button* button)
{
    if (button == m_addNewButton.get())
    {
        // Can run directly inside the click, since this button survives the rebuilding of the
        // rows.
        addProcessor(static_cast<int>(m_elements.size()));
        return;
    }
    for (std::size_t row = 0; row < m_elements.size(); ++row)
    {
        auto& element = m_elements[row];
        const int i = static_cast<int>(row);
        if (button == element.bypassButton.get())
        {
            // The lit state means active, so a click asks for the opposite. A lit button gives
            // active = false, a "Bypassed" step and a bypass flag of true.
            const bool active = !element.bypassButton->getToggleState();
            Step step(m_history, stepName(active ? "Activated" : "Bypassed", element.processor.get()));
            element.bypassButton->setToggleState(active, juce::dontSendNotification);
            m_userChain->setBypass(i, !active);
            return;
        }
        if (button == element.soloButton.get())
        {
            const bool wasOn = element.soloButton->getToggleState();
            Step step(m_history, stepName(wasOn ? "Unsoloed" : "Soloed", element.processor.get()));
            // At most one row is solo: all solo buttons go out, then this one lights unless it was
            // already on. Switching it off stores -1, meaning no solo.
            for (auto& other : m_elements)
                other.soloButton->setToggleState(false, juce::dontSendNotification);
            element.soloButton->setToggleState(!wasOn, juce::dontSendNotification);
            m_userChain->setSoloIndex(wasOn ? -1 : i);
            return;
        }
        if (button == element.removeButton.get())
        {
            // The button goes with its row: leave the click before the rows are rebuilt.
            juce::Component::SafePointer<ChainEditor> self(this);
            // SafePointer turns null if the editor is deleted before the message runs. The row
            // index is captured by value and removeRow checks its range again.
            juce::MessageManager::callAsync(
                [self, i]
                {
                    if (self != nullptr)
                        self->removeRow(i);
                });
            return;
        }
        if (button == element.addButton.get())
        {
            juce::Component::SafePointer<ChainEditor> self(this);
            // Adding rebuilds the rows and would destroy the button that is still delivering this
            // click, so it also waits for a later message.
            juce::MessageManager::callAsync(
                [self, i]
                {
                    if (self != nullptr)
                        self->addProcessor(i);
                });
            return;
        }
    }
}

void ChainEditor::removeRow(int index)
{
    if (index < 0 || index >= static_cast<int>(m_elements.size()))
        return;
    // A copy of the shared pointer keeps the processor alive after the chain and the row have let
    // go of it.
    const auto processor = m_elements[static_cast<std::size_t>(index)].processor;
    {
        Step step(m_history, stepName("Removed", processor.get()));
        m_userChain->removeProcessor(index);
    }
    // The window of the removed processor closes as the rows are rebuilt.
    updateElements();
}

void ChainEditor::setBypassState(const std::shared_ptr<velmor::audio::BaseAudioProcessor>& processor, bool bypass)
{
    // A first pass only looks for a flag that differs, so that a request for the present state
    // leaves no step in the history.
    bool changes = false;
    for (std::size_t i = 0; i < m_elements.size(); ++i)
        changes =
            changes || (m_elements[i].processor == processor && m_userChain->getBypass(static_cast<int>(i)) != bypass);
    // Held by pointer because the step is conditional yet has to stay open across the loop below;
    // it closes when the method returns.
    std::unique_ptr<Step> step;
    if (changes)
        step = std::make_unique<Step>(m_history, stepName(bypass ? "Bypassed" : "Activated", processor.get()));
    for (std::size_t i = 0; i < m_elements.size(); ++i)
    {
        if (m_elements[i].processor != processor)
            continue;
        m_userChain->setBypass(static_cast<int>(i), bypass);
        m_elements[i].bypassButton->setToggleState(!bypass, juce::dontSendNotification);
    }
}

void ChainEditor::addProcessor(int position)
{
    AddProcessorMenu menu(m_factory, m_knownPluginList,
                          properties::_gPropertiesContainer.getProperty<velmor::editing::PlugInMenuSorting>(
                              properties::pluginMenuSorting, velmor::editing::formatManufacturer));
    m_insertPosition = position;
    // The menu opens at the trailing add button whichever row asked for it; only m_insertPosition
    // tells the rows apart.
    const auto choice = menu.getChoice(showMenu(menu.getMenu(), m_addNewButton.get()));

    std::shared_ptr<velmor::audio::BaseAudioProcessor> processor;
    if (choice.kind == AddProcessorMenu::Choice::builtIn)
    {
        processor = m_factory.createProcessor(choice.type);
    }
    else if (choice.kind == AddProcessorMenu::Choice::plugin)
    {
        velmor::g_recentPlugInsList.add(choice.description);
        // A plug-in that cannot be loaded still gets a processor, which shows itself unavailable.
        processor = std::make_shared<velmor::audio::JuceProcessorWrapper>(
            std::make_shared<velmor::audio::JuceProcessorFactory>(m_knownPluginList, m_formatManager),
            choice.description.createIdentifierString());
    }
    // Nothing was chosen, or the factory made no processor; the chain and history stay as they
    // were.
    if (processor == nullptr)
        return;

    const auto& input = m_userChain->getInputFormat();
    const auto& output = m_userChain->getOutputFormat();
    // The chain's formats are passed on only when both have channels and a sample rate, so a chain
    // not yet configured does not hand over an empty format. This happens before the processor
    // joins the chain.
    if (input.getNumChannels() > 0 && input.getSampleRate() > 0.0 && output.getNumChannels() > 0 &&
        output.getSampleRate() > 0.0)
        processor->setFormat(input, output);
    {
        Step step(m_history, stepName("Added", processor.get()));
        m_userChain->addProcessor(m_insertPosition, processor);
    }
    // Has to run before the window is opened, because openProcessorEditor accepts only indexes for
    // which m_editorWindows has a slot. The processor is then looked up by identity instead of
    // relying on the requested position.
    updateElements();
    const auto processors = m_userChain->getProcessors();
    const auto found = std::find(processors.begin(), processors.end(), processor);
    if (found != processors.end())
        openProcessorEditor(static_cast<int>(found - processors.begin()));
}

ApplyProcessorComponent* ChainEditor::getEditorWindow(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_editorWindows.size()))
        return nullptr;
    return m_editorWindows[static_cast<std::size_t>(index)].get();
}

// Opens at most one window per slot; a second request brings the open one to the front. Processors
// without a user interface are passed over silently.
void ChainEditor::openProcessorEditor(int index)
{
    if (index < 0 || index >= static_cast<int>(m_editorWindows.size()))
        return;
    if (auto& open = m_editorWindows[static_cast<std::size_t>(index)])
    {
        open->getTopLevelComponent()->toFront(true);
        return;
    }

    // The lock covers only the lookup. The shared pointer keeps the processor alive while its
    // interface is created with the chain unlocked.
    std::shared_ptr<velmor::audio::BaseAudioProcessor> processor;
    {
        std::lock_guard<std::recursive_mutex> lock(m_userChain->getLock());
        const auto processors = m_userChain->getProcessors();
        if (index >= static_cast<int>(processors.size()))
            return;
        processor = processors[static_cast<std::size_t>(index)];
    }
    if (!processor->hasUserInterface())
        return;

    std::shared_ptr<juce::Component> panel = processor->createUserInterface();
    if (panel == nullptr)
        return;

    auto window = std::make_shared<ApplyProcessorComponent>(processor, panel);
    window->setApplyMode(false);
    if (auto* randomAccess = dynamic_cast<velmor::audio::RandomAccessAudioProcessor*>(processor.get()))
        randomAccess->startBackgroundProcessing();
    window->setTarget(m_targetListener);
    // When the window is hidden later, componentVisibilityChanged empties the slot, so the next
    // click on the row creates a new window.
    window->addComponentListener(this);
    m_editorWindows[static_cast<std::size_t>(index)] = window;
    FloatingDesktopWindow::showWindow(window.get(), m_windowAnchor, nameOf(*processor), false);
}

void ChainEditor::releaseWindow(std::shared_ptr<ApplyProcessorComponent> window)
{
    // The message owns the reference until it runs; the lambda is mutable so that it can reset its
    // captured pointer.
    juce::MessageManager::callAsync([window = std::move(window)]() mutable { window.reset(); });
}

// Handles windows that are hidden from outside this class. The closing paths here remove the
// listener before hiding, so they do not arrive in this method.
void ChainEditor::componentVisibilityChanged(juce::Component& component)
{
    if (component.isVisible())
        return;
    for (auto& slot : m_editorWindows)
    {
        if (slot.get() == &component)
        {
            slot->removeComponentListener(this);
            releaseWindow(std::move(slot));
            slot = nullptr;
            return;
        }
    }
}

void ChainEditor::closeAllEditors()
{
    // The slots are emptied before the windows are hidden. They stay empty until updateElements
    // sizes them again, and until then openProcessorEditor does nothing.
    auto windows = std::move(m_editorWindows);
    m_editorWindows.clear();
    for (auto& window : windows)
    {
        if (window == nullptr)
            continue;
        window->removeComponentListener(this);
        window->setVisible(false);
        releaseWindow(std::move(window));
    }
}

bool ChainEditor::loadChainFile(const velmor::files::File& file)
{
    // Gives the chain a factory before loading if it has none; one already set is kept.
    if (m_userChain->getProcessorFactory() == nullptr)
        m_userChain->setProcessorFactory(&m_factory);
    auto loaded = velmor::audio::ChainFile::load(file, m_factory, *m_userChain);
    if (loaded.chain == nullptr)
    {
        showWarning(translatedText("Sorry, an error occurred :("), juce::String::fromUTF8(loaded.error.c_str()));
        return false;
    }
    // Comes after the error return, so a failed load leaves the windows open.
    closeAllEditors();
    {
        Step step(m_history, velmor::localization::translate("Loaded processing chain"));
        // The loaded chain's contents are copied into the existing chain object, so others sharing
        // m_userChain keep a valid chain, and the replacement is a single history step.
        velmor::audio::ChainSnapshot::capture(*loaded.chain).restoreInto(*m_userChain);
    }
    updateElements();
    setChainFolder(file);
    return true;
}

// Returns false after showing the error; the remembered folder changes only when saving succeeds.
bool ChainEditor::saveChainFile(const velmor::files::File& file)
{
    std::string error;
    if (!velmor::audio::ChainFile::save(file, *m_userChain, error))
    {
        showWarning(translatedText("Sorry, an error occurred :("), juce::String::fromUTF8(error.c_str()));
        return false;
    }
    setChainFolder(file);
    return true;
}

// Remembers the folder for the next file dialog. "/music/chains/a" gives "/music/chains"; a path
// without a slash, or a file directly in the root, gives an empty string.
void ChainEditor::setChainFolder(const velmor::files::File& file)
{
    const auto& path = file.getPath();
    const auto slash = path.find_last_of('/');
    properties::_gPropertiesContainer.setProperty(
        properties::chainFileFolder, slash == std::string::npos ? std::string() : path.substr(0, slash), true);
}

void ChainEditor::clearChain()
{
    closeAllEditors();
    {
        Step step(m_history, velmor::localization::translate("Cleared processing chain"));
        // An empty snapshot replaces the chain's contents within one step, so clearing can be
        // undone like other edits.
        velmor::audio::ChainSnapshot().restoreInto(*m_userChain);
    }
    updateElements();
}

void ChainEditor::showChainFileMenu()
{
    juce::PopupMenu menu;
    menu.addItem(loadChainItem, translatedText("Load Processing Chain File..."));
    menu.addItem(saveChainItem, translatedText("Save Processing Chain File..."));
    menu.addSeparator();
    menu.addItem(clearChainItem, translatedText("Clear Processing Chain"));
    // With no target component the default showMenu opens at the mouse. Dismissing the menu gives
    // 0, which the handler ignores.
    handleChainFileMenuResult(showMenu(menu, nullptr));
}

void ChainEditor::handleChainFileMenuResult(int result)
{
    if (result == clearChainItem)
    {
        clearChain();
        return;
    }
    if (result != loadChainItem && result != saveChainItem)
        return;

    const bool save = result == saveChainItem;
    const velmor::files::FileFilter filter(save ? velmor::localization::translate("Processing Chain File")
                                                : std::string("Processing Chain File"),
                                           velmor::audio::ChainFile::extension);
    velmor::ui::NativeFileChooser chooser(
        translatedText(save ? "Save Processing Chain File" : "Open Processing Chain File"), velmor::files::File(),
        filter);
    // Starts in the folder of the last chain file loaded or saved, or with an empty path if none
    // was stored.
    chooser.setDirectory(juce::String::fromUTF8(
        properties::_gPropertiesContainer.getProperty<std::string>(properties::chainFileFolder, std::string())
            .c_str()));
    if (!save && m_userChain->getProcessorFactory() == nullptr)
        m_userChain->setProcessorFactory(&m_factory);
    // Cancelling the dialog, or getting no file from it, leaves the chain and the stored folder
    // unchanged.
    if (!chooser.show(save ? velmor::ui::FileChooserMode::saveFile : velmor::ui::FileChooserMode::openFile) ||
        chooser.getResults().isEmpty())
        return;
    const velmor::files::File file(chooser.getResults()[0].toStdString());
    if (save)
        saveChainFile(file);
    else
        loadChainFile(file);
}

} // namespace velmor::audio
