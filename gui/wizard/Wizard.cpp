/*
 * Steps the user through a set of pages under a header of arrow tabs and buttons. A click on Back,
 * Next or another reachable tab first asks the current page through onNextPage or onBackPage; if
 * it agrees, showPage checks the target against getSwitchableIds and makes the switch, otherwise
 * the page's message appears in a label. Painting rebuilds the tab outlines that the mouse
 * handlers test against. A running task holds back closing: queryClose cancels it with the user's
 * consent, and taskEnded takes the close up again through finish.
 */
#include "gui/wizard/Wizard.h"

#include "core/localization/TranslatedText.h"
#include "gui/themes/FontAwesome.h"
#include "gui/themes/Palette.h"

#include <cmath>

using velmor::ui::IconButton;

namespace velmor::wizard
{

namespace
{
// Three rows of a square and a bar, drawn in the button's icon colour.
const char* const menuPicture = R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="96" viewBox="0 0 128 96">
<rect x="12" y="0" width="24" height="24" fill="#000000"/><rect x="48" y="0" width="72" height="24" fill="#000000"/>
<rect x="12" y="36" width="24" height="24" fill="#000000"/><rect x="48" y="36" width="72" height="24" fill="#000000"/>
<rect x="12" y="72" width="24" height="24" fill="#000000"/><rect x="48" y="72" width="72" height="24" fill="#000000"/>
</svg>)";

const juce::Colour headerColour(0xff454954);
const juce::Colour currentStepColour(palette::highlight);
const juce::Colour otherStepColour(0xffc3c6cc);

std::unique_ptr<IconButton> makeButton(const char* text, const char* tooltip, int flags)
{
    auto button = std::make_unique<IconButton>(translatedText(text), translatedText(tooltip));
    button->setFlags(flags);
    button->setWantsKeyboardFocus(false);
    return button;
}
} // namespace

// The four buttons must exist before setSize, because the size change calls resized, which
// dereferences every one of them.
Wizard::Wizard()
{
    m_backButton =
        makeButton("Back", "Move back to the previous wizard page", IconButton::styleIcon | IconButton::styleText);
    m_backButton->setIconText(juce::String(FontAwesomeIcons::CHEVRON_CIRCLE_LEFT));
    m_nextButton =
        makeButton("Next", "Move forward to the next wizard page", IconButton::styleIcon | IconButton::styleText);
    m_nextButton->setIconText(juce::String(FontAwesomeIcons::CHEVRON_CIRCLE_RIGHT));
    m_helpButton = makeButton("Help", "Show online help for this page", IconButton::styleIcon);
    m_helpButton->setIconText(juce::String(FontAwesomeIcons::QUESTION));
    m_menuButton = makeButton("Menu", "Show the application menu", IconButton::styleIcon);
    if (auto svg = juce::parseXML(menuPicture))
        m_menuButton->setIconDrawable(juce::Drawable::createFromSVG(*svg));

    // All four start hidden and only Back and Next are shown here; Help and Menu take up no header
    // space until someone makes them visible.
    for (auto* button : {m_backButton.get(), m_nextButton.get(), m_helpButton.get(), m_menuButton.get()})
    {
        button->addListener(this);
        addChildComponent(button);
    }
    m_backButton->setVisible(true);
    m_nextButton->setVisible(true);

    m_message.setColour(juce::Label::backgroundColourId, currentStepColour);
    m_message.setColour(juce::Label::textColourId, juce::Colours::black);
    m_message.setJustificationType(juce::Justification::centred);
    addChildComponent(m_message);

    setSize(640, 480);
}

// m_currentPage and m_steps only point at pages that m_pages owns, so they are emptied first.
// Deleting the pages here rather than in member destruction lets their destructors run while the
// buttons, label and other members still exist; m_pages is declared first and would otherwise go
// last.
Wizard::~Wizard()
{
    m_currentPage = nullptr;
    m_steps.clear();
    m_pages.clear(true);
}

void Wizard::addWizardPage(WizardPage* page, bool showAsStep)
{
    // A page added twice is ignored entirely, so a second call cannot turn a plain page into a
    // step.
    if (page == nullptr || m_pages.contains(page))
        return;
    m_pages.add(page);
    page->setBounds(0, m_headerHeight, getWidth(), juce::jmax(0, getHeight() - m_headerHeight));
    addChildComponent(page);
    // The new page is the topmost child now and would cover the refusal message.
    m_message.toFront(false);
    if (showAsStep)
        m_steps.add(page);
    // Must follow m_pages.add, since showPage rejects pages it does not own. With no current page
    // there is no reachability check, so the first page is accepted.
    if (m_currentPage == nullptr)
        showPage(page);
    rebuildStepShapes();
}

// Searches in the order of adding, so of two pages with the same id the earlier one wins.
WizardPage* Wizard::findPage(int id) const
{
    for (auto* page : m_pages)
        if (page->getPageId() == id)
            return page;
    return nullptr;
}

// Checks everything before it touches the old page, so a false return leaves the display as it
// was. It does not ask onNextPage or onBackPage; callers do that beforehand. Showing the current
// page again counts as a switch too and fails unless the page lists its own id.
bool Wizard::showPage(WizardPage* page)
{
    if (page == nullptr || !m_pages.contains(page))
        return false;
    if (m_currentPage != nullptr)
    {
        const auto ids = getSwitchableIds(*m_currentPage);
        if (ids.count(page->getPageId()) == 0)
            return false;
        m_currentPage->setVisible(false);
        m_currentPage->deactivated();
    }
    showRefusal({});
    // Set before activated and pageShown run, so that code called from them already finds the new
    // page through getCurrentPage.
    m_currentPage = page;
    page->activated();
    page->setVisible(true);
    pageShown(*page);
    updateButtons();
    repaintHeader();
    return true;
}

// Needs a current page; showPage calls it right after setting one. Back, and Next in normal style,
// are enabled only if their target id is switchable, so the default id of -1 disables them unless
// the set contains -1. Finish and Process stay enabled because their click need not lead to
// another page.
void Wizard::updateButtons()
{
    const auto ids = getSwitchableIds(*m_currentPage);
    m_backButton->setEnabled(ids.count(m_currentPage->getBackPageId()) != 0);
    const auto setNext = [this](juce::CharPointer_UTF8 glyph, const char* text, bool enabled)
    {
        m_nextButton->setIconText(juce::String(glyph));
        const auto translated = translatedText(text);
        if (m_nextButton->getButtonText() != translated)
            m_nextButton->setButtonText(translated);
        m_nextButton->setEnabled(enabled);
    };
    switch (m_currentPage->getNextButtonStyle())
    {
    case WizardPage::nextStyleNormal:
        setNext(FontAwesomeIcons::CHEVRON_CIRCLE_RIGHT, "Next", ids.count(m_currentPage->getNextPageId()) != 0);
        break;
    case WizardPage::nextStyleFinish:
        setNext(FontAwesomeIcons::FLAG, "Finish", true);
        break;
    case WizardPage::nextStyleProcess:
        setNext(FontAwesomeIcons::COFFEE, "Process", true);
        break;
    default:
        break;
    }
}

// Used for tab clicks; target serves only to recognise the current page, which needs no consent,
// while forward selects the hook to ask.
bool Wizard::mayLeaveTowards(WizardPage* target, bool forward)
{
    if (m_currentPage == nullptr || target == m_currentPage)
        return true;
    if (forward ? m_currentPage->onNextPage() : m_currentPage->onBackPage())
        return true;
    showRefusal(m_currentPage->takeRefusalMessage());
    return false;
}

// An empty message hides the label, which is how showPage removes an old refusal and how a page
// that refuses without a reason shows none.
void Wizard::showRefusal(juce::String const& message)
{
    m_message.setText(message, juce::dontSendNotification);
    m_message.setVisible(message.isNotEmpty());
    if (message.isNotEmpty())
        m_message.toFront(false);
}

// Help and Menu come before the check for a current page, so they work in a wizard without pages.
// The page's hook runs before its target is looked up, so it may still change the id it names.
void Wizard::buttonClicked(juce::Button* button)
{
    if (button == m_helpButton.get())
    {
        m_listeners.call([this, button](Listener& listener) { listener.helpButtonClicked(this, button); });
        return;
    }
    if (button == m_menuButton.get())
    {
        m_listeners.call([this, button](Listener& listener) { listener.menuButtonClicked(this, button); });
        return;
    }
    if (m_currentPage == nullptr)
        return;
    if (button == m_backButton.get())
    {
        if (!m_currentPage->onBackPage())
        {
            showRefusal(m_currentPage->takeRefusalMessage());
            return;
        }
        if (auto* target = findPage(m_currentPage->getBackPageId()))
            showPage(target);
    }
    else if (button == m_nextButton.get())
    {
        if (!m_currentPage->onNextPage())
        {
            showRefusal(m_currentPage->takeRefusalMessage());
            return;
        }
        // Process has no branch of its own: onNextPage has already run, and if the next id matches
        // no page the user simply stays where they are.
        if (m_currentPage->getNextButtonStyle() == WizardPage::nextStyleFinish)
            finish();
        else if (auto* target = findPage(m_currentPage->getNextPageId()))
            showPage(target);
    }
}

void Wizard::finish()
{
    // Without a host there is nothing that could close the wizard, so nobody is asked.
    auto* container = getContainer();
    // With a task running queryClose returns false, so this does nothing now; if the user agreed
    // to cancel, taskEnded calls finish again.
    if (container != nullptr && queryClose())
        container->closeDocument(this);
}

bool Wizard::queryClose()
{
    if (!m_taskRunning)
        return BaseDocumentView::queryClose();
    // The user has already agreed and the task is still winding down, so a further attempt to
    // close neither asks nor cancels again.
    if (m_closeWhenTaskEnds)
        return false;
    if (!askOkCancel(translatedText("A task is still running"), translatedText("Cancel the running task and close?")))
        return false;
    // The task's end still reaches the pages; only then does the wizard close.
    m_closeWhenTaskEnds = true;
    // The cancel function may report the end at once, and taskEnded then resets m_cancelTask. The
    // local copy keeps the function alive while it runs, and no member is touched after it. The
    // closing flag has to be set before the call for the same reason.
    auto cancel = m_cancelTask;
    if (cancel)
        cancel();
    return false;
}

void Wizard::taskStarted(juce::String const& text, std::function<void()> cancel)
{
    m_taskRunning = true;
    m_cancelTask = std::move(cancel);
    for (auto* page : m_pages)
        page->taskStarted(text);
}

void Wizard::taskProgressChanged(juce::String const& text, float progress)
{
    for (auto* page : m_pages)
        page->taskProgressChanged(text, progress);
}

// The running flag is cleared first so that finish gets past the task question in queryClose to
// the base class's own check. The closing flag is reset before finish, so a close declined there
// does not linger until the next task ends. Closing comes last, after every page has heard of the
// end.
void Wizard::taskEnded()
{
    m_taskRunning = false;
    m_cancelTask = nullptr;
    for (auto* page : m_pages)
        page->taskEnded();
    if (m_closeWhenTaskEnds)
    {
        m_closeWhenTaskEnds = false;
        finish();
    }
}

void Wizard::resized()
{
    const auto pageArea =
        juce::Rectangle<int>(0, m_headerHeight, getWidth(), juce::jmax(0, getHeight() - m_headerHeight));
    for (auto* page : m_pages)
        page->setBounds(pageArea);
    m_message.setBounds(pageArea.withHeight(juce::jmin(24, pageArea.getHeight())));

    const auto top = 6;
    const auto height = juce::jmax(0, m_headerHeight - 12);
    const auto left = 8;
    // At width 640 and header height 40 with all buttons visible, right starts at 632 and the left
    // edges become Menu 600, Help 560, Next 456 and Back 352. At width 100 with only Back and
    // Next, Next shrinks to 84 and Back to 0.
    auto right = juce::jmax(left, getWidth() - 8);
    // Widths and gaps are taken from the right and never exceed what is left.
    const auto take = [&](int wanted)
    {
        const auto width = juce::jmin(wanted, juce::jmax(0, right - left));
        right -= width;
        return width;
    };
    const auto place = [&](juce::Button& button, int wanted)
    {
        const auto width = take(wanted);
        button.setBounds(right, top, width, height);
    };
    if (m_menuButton->isVisible())
    {
        place(*m_menuButton, 32);
        take(8);
    }
    if (m_helpButton->isVisible())
    {
        place(*m_helpButton, 32);
        take(8);
    }
    place(*m_nextButton, 96);
    take(8);
    place(*m_backButton, 96);
}

// Each tab is its text width plus the header height, with a point half that height long. For
// height 40 and text width 50 the first tab runs to 90 with its tip at 110; the second starts at
// 91 with its notch at 111, so the tip fits into it with a gap of one pixel.
void Wizard::rebuildStepShapes()
{
    m_stepShapes.clearQuick();
    const auto h = static_cast<float>(m_headerHeight);
    auto x = 0.0f;
    for (auto i = 0; i < m_steps.size(); ++i)
    {
        const auto w = std::ceil(m_stepFont.getStringWidthFloat(m_steps[i]->getName()));
        const auto t = h + w;
        juce::Path shape;
        shape.startNewSubPath(x, 0.0f);
        shape.lineTo(x + t, 0.0f);
        shape.lineTo(x + t + h / 2.0f, h / 2.0f);
        shape.lineTo(x + t, h);
        shape.lineTo(x, h);
        if (i > 0)
            shape.lineTo(x + h / 2.0f, h / 2.0f);
        shape.closeSubPath();
        m_stepShapes.add(shape);
        x += t + 1.0f;
    }
}

void Wizard::paint(juce::Graphics& g)
{
    const auto h = static_cast<float>(m_headerHeight);
    g.setGradientFill(juce::ColourGradient(headerColour.withMultipliedBrightness(1.4f), 0.0f, 0.0f,
                                           headerColour.withMultipliedBrightness(1.1f), 0.0f, h, false));
    g.fillRect(0, 0, getWidth(), m_headerHeight);

    // Page names may have changed since the last paint, and the mouse handlers hit-test these same
    // outlines.
    rebuildStepShapes();
    // Asked on every header repaint, which includes each mouse move, so overrides of
    // getSwitchableIds should be quick and free of side effects.
    const auto ids = m_currentPage != nullptr ? getSwitchableIds(*m_currentPage) : std::set<int>();
    g.setFont(m_stepFont);
    for (auto i = 0; i < m_steps.size(); ++i)
    {
        auto* page = m_steps[i];
        const auto current = page == m_currentPage;
        auto colour = current ? currentStepColour : otherStepColour;
        auto offset = 0;
        // Pressed takes precedence over hovered; the offset of 1 moves only the text, not the
        // outline.
        if (i == m_pressedStep)
        {
            colour = colour.withMultipliedBrightness(0.8f);
            offset = 1;
        }
        else if (i == m_hoveredStep)
        {
            colour = colour.withMultipliedBrightness(0.9f);
        }
        auto const& shape = m_stepShapes.getReference(i);
        g.setGradientFill(juce::ColourGradient(colour.withMultipliedBrightness(1.2f), 0.0f, 0.0f,
                                               colour.withMultipliedBrightness(0.8f), 0.0f, h, false));
        g.fillPath(shape);
        // The current tab is drawn as reachable even if its page does not list itself; unreachable
        // names are half transparent.
        const auto reachable = current || ids.count(page->getPageId()) != 0;
        g.setColour(juce::Colour(reachable ? 0xff000000 : 0x80000000));
        const auto bounds = shape.getBounds();
        g.drawText(page->getName(),
                   juce::Rectangle<float>(bounds.getX() + offset, static_cast<float>(offset), bounds.getWidth(), h),
                   juce::Justification::centred, true);
    }
    g.setColour(juce::Colour(0x4c454954));
    g.fillRect(0, 0, getWidth(), 1);
}

int Wizard::stepAt(juce::Point<int> position) const
{
    auto found = -1;
    for (auto i = 0; i < m_stepShapes.size(); ++i)
        if (m_stepShapes.getReference(i).contains(position.toFloat()))
            found = i;
    return found;
}

void Wizard::repaintHeader()
{
    repaint(0, 0, getWidth(), juce::jmin(getHeight(), m_headerHeight));
}

void Wizard::mouseMove(juce::MouseEvent const& event)
{
    m_hoveredStep = stepAt(event.getPosition());
    repaintHeader();
}

void Wizard::mouseExit(juce::MouseEvent const&)
{
    m_hoveredStep = -1;
    repaintHeader();
}

void Wizard::mouseDown(juce::MouseEvent const& event)
{
    m_pressedStep = stepAt(event.getPosition());
    repaintHeader();
}

// The tab under the release point counts, wherever the press began.
void Wizard::mouseUp(juce::MouseEvent const& event)
{
    m_pressedStep = -1;
    // Page hooks and pageShown run inside showPage and could delete the wizard, so this is checked
    // before any member is used again.
    juce::Component::SafePointer<Wizard> self(this);
    const auto position = event.getPosition().toFloat();
    for (auto i = 0; i < m_stepShapes.size(); ++i)
    {
        if (!m_stepShapes.getReference(i).contains(position))
            continue;
        // Relies on m_stepShapes and m_steps sharing one order, which rebuildStepShapes
        // establishes.
        auto* page = m_steps[i];
        if (page != m_currentPage && m_currentPage != nullptr)
        {
            // An unreachable tab is ignored without bothering the page; a reachable one is left
            // like Back or Next, depending on where the target stands.
            if (getSwitchableIds(*m_currentPage).count(page->getPageId()) == 0)
                continue;
            // Direction follows the order of adding, not the tab order: from index 1, a target at
            // index 2 asks onNextPage and one at index 0 asks onBackPage.
            if (!mayLeaveTowards(page, m_pages.indexOf(page) > m_pages.indexOf(m_currentPage)))
                continue;
        }
        showPage(page);
        if (self == nullptr)
            return;
    }
    repaint();
}

} // namespace velmor::wizard
