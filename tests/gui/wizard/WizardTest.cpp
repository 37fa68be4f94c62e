/*
 * Drives a wizard of three pages by calling its button and mouse handlers directly, then compares
 * the page log, the current page and the button states with what is expected. A move depends on
 * the reachable set of the page being left, and Next and Back also ask that page first. Finish
 * goes on through the close query to the host. Tab tests paint the wizard before they click, since
 * the step shapes are taken from a paint. Further tests cover layout, the look of a pressed tab
 * and the listeners.
 */
#include "gui/themes/FontAwesome.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/wizard/DemoWizard.h"

using velmor::ui::IconButton;
using velmor::wizard::BaseDocumentView;
using velmor::wizard::Wizard;
using velmor::wizard::WizardPage;

namespace wizardTest
{
using namespace zelvane::test;

namespace
{
class WizardTest : public ::testing::Test
{
protected:
    // Adding the pages already activates Start, so the log is not empty when a test begins; tests
    // either clear it or expect that first entry.
    WizardTest() : pages(wizard) { wizard.setContainer(&host); }

    // Goes straight to the wizard's handler and so past the enabled state of the button, which
    // lets tests press a disabled one.
    void clickButton(juce::Button& button) { wizard.buttonClicked(&button); }

    /** A point inside the tab of step i, from the shapes of a paint. */
    juce::Point<float> insideStep(int i)
    {
        snapshot(wizard);
        auto const bounds = wizard.getStepShapes()[i].getBounds();
        // One header height to the right of the left edge lies beyond the notch that is cut into
        // the tab there.
        return {bounds.getX() + wizard.defaultHeaderHeight, bounds.getCentreY()};
    }

    void clickStep(int i)
    {
        const auto at = insideStep(i);
        click(wizard, at, at);
    }

    struct Buttons
    {
        bool backEnabled;
        bool nextEnabled;
        std::string nextText;
        juce::String nextIcon;
    };
    Buttons buttons()
    {
        return {wizard.getBackButton().isEnabled(), wizard.getNextButton().isEnabled(),
                wizard.getNextButton().getButtonText().toStdString(), wizard.getNextButton().getIconText()};
    }

    DemoHost host;
    DemoWizard wizard;
    ThreePages pages;
};
} // namespace

TEST_F(WizardTest, FirstPageAddedIsShownAndTheOthersAreNot)
{
    EXPECT_EQ(pages.log, Log{"Start activated"});
    EXPECT_EQ(wizard.getCurrentPage(), pages.start);
    EXPECT_TRUE(pages.start->isVisible());
    EXPECT_FALSE(pages.settings->isVisible());
    EXPECT_FALSE(pages.finish->isVisible());
    EXPECT_EQ(wizard.getWidth(), 640);
    EXPECT_EQ(wizard.getHeight(), 480);
}

TEST_F(WizardTest, NextBackAndFinishStepThroughThePages)
{
    clickButton(wizard.getNextButton());
    clickButton(wizard.getNextButton());
    clickButton(wizard.getBackButton());
    // Each move logs the question to the old page, then its deactivation, then the activation of
    // the new page.
    const Log expected{"Start activated",     "Start onNextPage",     "Start deactivated", "Settings activated",
                       "Settings onNextPage", "Settings deactivated", "Export activated",  "Export onBackPage",
                       "Export deactivated",  "Settings activated"};
    EXPECT_EQ(pages.log, expected);
    EXPECT_EQ(wizard.getCurrentPage(), pages.settings);
    EXPECT_TRUE(host.closed.empty());
}

TEST_F(WizardTest, ButtonsEnableAsThePagesSay)
{
    const juce::String next(FontAwesomeIcons::CHEVRON_CIRCLE_RIGHT), flag(FontAwesomeIcons::FLAG);
    struct Case
    {
        DemoPage* page;
        bool back, nextEnabled;
        const char* text;
        juce::String icon;
    };
    const Case cases[] = {{pages.start, false, true, "Next", next},
                          {pages.settings, true, true, "Next", next},
                          {pages.finish, true, true, "Finish", flag}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.page->getName());
        if (wizard.getCurrentPage() != c.page)
            clickButton(wizard.getNextButton());
        ASSERT_EQ(wizard.getCurrentPage(), c.page);
        const auto b = buttons();
        EXPECT_EQ(b.backEnabled, c.back);
        EXPECT_EQ(b.nextEnabled, c.nextEnabled);
        EXPECT_EQ(b.nextText, c.text);
        EXPECT_EQ(b.nextIcon, c.icon);
    }
    // Going back from the finish page restores the plain Next button.
    clickButton(wizard.getBackButton());
    EXPECT_EQ(buttons().nextText, "Next");
    EXPECT_EQ(buttons().nextIcon, next);
}

TEST_F(WizardTest, ProcessStyleShowsTheCoffeeCupAndStaysEnabled)
{
    auto* process = new DemoPage(&wizard, pages.log, 4, "Process", {}, 2, 9, WizardPage::nextStyleProcess);
    wizard.addWizardPage(process, false);
    // showPage goes by the set of the page on show, so Start must list id 4 first. The new page's
    // own set is empty, which disables Back but leaves a Process button enabled.
    pages.start->m_reachable = {4};
    ASSERT_TRUE(wizard.showPage(process));
    EXPECT_EQ(buttons().nextText, "Process");
    EXPECT_EQ(buttons().nextIcon, juce::String(FontAwesomeIcons::COFFEE));
    EXPECT_TRUE(buttons().nextEnabled);
    EXPECT_FALSE(buttons().backEnabled);
}

TEST_F(WizardTest, FinishAsksTheCloseQueryAndHonoursIt)
{
    struct Case
    {
        const char* name;
        bool modified;
        BaseDocumentView::Answer answer;
        bool saves;
        Log questions;
        bool closes;
    };
    const std::string question = "You might lose some changes! | Save changes to Demo?";
    // The unmodified case holds answerCancel to show that no question is asked at all. After yes,
    // only a successful save closes the wizard; no closes it without saving.
    const Case cases[] = {
        {"unmodified", false, BaseDocumentView::answerCancel, true, {}, true},
        {"yes and saved", true, BaseDocumentView::answerYes, true, {question, "save"}, true},
        {"yes, save failed", true, BaseDocumentView::answerYes, false, {question, "save"}, false},
        {"no", true, BaseDocumentView::answerNo, true, {question}, true},
        {"cancel", true, BaseDocumentView::answerCancel, true, {question}, false},
    };
    wizard.setName("Demo");
    clickButton(wizard.getNextButton());
    clickButton(wizard.getNextButton());
    ASSERT_EQ(wizard.getCurrentPage(), pages.finish);
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        wizard.questions.clear();
        host.closed.clear();
        wizard.m_modified = c.modified;
        wizard.m_answer = c.answer;
        wizard.m_saves = c.saves;
        clickButton(wizard.getNextButton());
        EXPECT_EQ(wizard.questions, c.questions);
        EXPECT_EQ(host.closed, c.closes ? std::vector<BaseDocumentView*>{&wizard} : std::vector<BaseDocumentView*>{});
        EXPECT_EQ(wizard.getCurrentPage(), pages.finish);
    }
}

TEST_F(WizardTest, FinishWithoutHostAsksNothingAndStays)
{
    wizard.setContainer(nullptr);
    wizard.m_modified = true;
    clickButton(wizard.getNextButton());
    clickButton(wizard.getNextButton());
    // The third click is Finish. Without a container to close it, the wizard does not even ask
    // about the unsaved changes.
    clickButton(wizard.getNextButton());
    EXPECT_TRUE(wizard.questions.empty());
    EXPECT_EQ(wizard.getCurrentPage(), pages.finish);
}

TEST_F(WizardTest, BackOrNextToAMissingPageDoesNothing)
{
    // No page has the id 77 or 78, though 77 is listed as reachable: being in the set is not
    // enough, the page must exist too. Lost is still asked, but neither deactivated nor replaced.
    auto* lost = new DemoPage(&wizard, pages.log, 5, "Lost", {5, 77}, 77, 78);
    wizard.addWizardPage(lost, false);
    pages.start->m_reachable = {2, 5};
    ASSERT_TRUE(wizard.showPage(lost));
    pages.log.clear();
    clickButton(wizard.getBackButton());
    clickButton(wizard.getNextButton());
    EXPECT_EQ(pages.log, (Log{"Lost onBackPage", "Lost onNextPage"}));
    EXPECT_EQ(wizard.getCurrentPage(), lost);
}

TEST_F(WizardTest, StepTabsShowReachablePagesOnly)
{
    struct Case
    {
        int step;
        DemoPage* expected;
    };
    // Export cannot be reached from Start; Settings can, and from there both neighbours.
    const Case cases[] = {{2, pages.start},  {1, pages.settings}, {2, pages.finish},
                          {0, pages.finish}, {1, pages.settings}, {0, pages.start}};
    for (auto const& c : cases)
    {
        clickStep(c.step);
        EXPECT_EQ(wizard.getCurrentPage(), c.expected) << "after step " << c.step;
    }
    EXPECT_EQ(wizard.getPressedStep(), -1);
}

TEST_F(WizardTest, StepTabOfTheCurrentPageReentersOnlyWhenItListsItself)
{
    pages.log.clear();
    clickStep(0);
    EXPECT_TRUE(pages.log.empty());
    // With its own id 1 in the set, Start can be entered again. Neither onNextPage nor onBackPage
    // is called, as the move leads neither forward nor back.
    pages.start->m_reachable = {1, 2};
    clickStep(0);
    EXPECT_EQ(pages.log, (Log{"Start deactivated", "Start activated"}));
    EXPECT_TRUE(pages.start->isVisible());
}

TEST_F(WizardTest, APageWithoutReachablePagesCannotBeLeft)
{
    pages.start->m_reachable = {};
    wizard.showPage(pages.start); // refused as well: the set does not hold the page itself
    auto* trap = pages.settings;
    pages.start->m_reachable = {2};
    ASSERT_TRUE(wizard.showPage(trap));
    // The set is emptied after Settings was entered, so the refusal rests on the set at the time
    // of the move, not on entry.
    trap->m_reachable = {};
    wizard.showPage(pages.finish);
    EXPECT_EQ(wizard.getCurrentPage(), trap);
    // Re-enter through another route to refresh the buttons for the empty set.
    trap->m_reachable = {2};
    ASSERT_TRUE(wizard.showPage(trap));
    trap->m_reachable = {};
    clickButton(wizard.getBackButton());
    clickButton(wizard.getNextButton());
    clickStep(0);
    clickStep(2);
    EXPECT_FALSE(wizard.showPage(pages.start));
    EXPECT_EQ(wizard.getCurrentPage(), trap);
}

TEST_F(WizardTest, EmptyReachableSetDisablesBackAndNormalNextButNotFinish)
{
    struct Case
    {
        int style;
        bool nextEnabled;
        bool closes;
    };
    // The page names itself, id 1, as its neighbour on both sides, but its set is empty. Normal
    // therefore has nowhere to go and is disabled; Finish and Process stay enabled, and of these
    // only Finish closes.
    const Case cases[] = {{WizardPage::nextStyleNormal, false, false},
                          {WizardPage::nextStyleFinish, true, true},
                          {WizardPage::nextStyleProcess, true, false}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.style);
        DemoHost host2;
        DemoWizard w;
        Log log;
        auto* only = new DemoPage(&w, log, 1, "Only", {}, 1, 1, c.style);
        w.addWizardPage(only, true);
        w.setContainer(&host2);
        EXPECT_FALSE(w.getBackButton().isEnabled());
        EXPECT_EQ(w.getNextButton().isEnabled(), c.nextEnabled);
        w.buttonClicked(&w.getNextButton());
        EXPECT_EQ(host2.closed.size(), c.closes ? 1u : 0u);
    }
}

TEST_F(WizardTest, HelpAndMenuTellEveryListenerInOrder)
{
    struct Recorder : Wizard::Listener
    {
        Recorder(Log& l, std::string n) : log(l), name(std::move(n)) {}
        void helpButtonClicked(Wizard*, juce::Button*) override { log.push_back(name + " help"); }
        void menuButtonClicked(Wizard*, juce::Button*) override { log.push_back(name + " menu"); }
        Log& log;
        std::string name;
    };
    Log log;
    Recorder first(log, "first"), second(log, "second");
    wizard.addListener(&first);
    wizard.addListener(&second);
    // Help and Menu are hidden by default, but the direct call reaches the listeners all the same.
    clickButton(wizard.getHelpButton());
    clickButton(wizard.getMenuButton());
    EXPECT_EQ(log, (Log{"first help", "second help", "first menu", "second menu"}));
    EXPECT_EQ(wizard.getCurrentPage(), pages.start);
}

TEST_F(WizardTest, ButtonsLookAsTheyShould)
{
    struct Case
    {
        IconButton* button;
        const char* text;
        const char* tooltip;
        int flags;
        bool visible;
    };
    const Case cases[] = {
        {&wizard.getBackButton(), "Back", "Move back to the previous wizard page",
         IconButton::styleIcon | IconButton::styleText, true},
        {&wizard.getNextButton(), "Next", "Move forward to the next wizard page",
         IconButton::styleIcon | IconButton::styleText, true},
        {&wizard.getHelpButton(), "Help", "Show online help for this page", IconButton::styleIcon, false},
        {&wizard.getMenuButton(), "Menu", "Show the application menu", IconButton::styleIcon, false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.button->getButtonText(), c.text);
        EXPECT_EQ(c.button->getTooltip(), c.tooltip);
        EXPECT_EQ(c.button->getFlags(), c.flags);
        EXPECT_EQ(c.button->isVisible(), c.visible);
        EXPECT_FALSE(c.button->getWantsKeyboardFocus());
    }
    EXPECT_EQ(wizard.getBackButton().getIconText(), juce::String(FontAwesomeIcons::CHEVRON_CIRCLE_LEFT));
    EXPECT_EQ(wizard.getHelpButton().getIconText(), juce::String(FontAwesomeIcons::QUESTION));
}

TEST_F(WizardTest, LayoutPlacesTheButtonsFromTheRight)
{
    struct Case
    {
        int width;
        bool extras;
        juce::Rectangle<int> menu, help, next, back;
    };
    // Buttons are laid out from 8 pixels inside the right edge with gaps of 8: at width 640 Menu
    // spans 600 to 632, Help 560 to 592, Next 456 to 552 and Back 352 to 448. Hidden buttons take
    // no room, so Next moves to 536. At width 200 Back would have to end at 8, where the left
    // margin is, and shrinks to nothing.
    const Case cases[] = {
        {640, true, {600, 6, 32, 28}, {560, 6, 32, 28}, {456, 6, 96, 28}, {352, 6, 96, 28}},
        {640, false, {}, {}, {536, 6, 96, 28}, {432, 6, 96, 28}},
        // Too narrow: the left-most buttons get what is left, down to nothing.
        {200, true, {160, 6, 32, 28}, {120, 6, 32, 28}, {16, 6, 96, 28}, {8, 6, 0, 28}},
        {10, true, {8, 6, 0, 28}, {8, 6, 0, 28}, {8, 6, 0, 28}, {8, 6, 0, 28}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + (c.extras ? " with help and menu" : ""));
        wizard.getHelpButton().setVisible(c.extras);
        wizard.getMenuButton().setVisible(c.extras);
        wizard.setSize(c.width, 300);
        // JUCE calls resized only when the size changes, and the first two cases have the same
        // size, so the layout is requested explicitly after the visibility changed.
        wizard.resized();
        if (c.extras)
        {
            EXPECT_EQ(wizard.getMenuButton().getBounds(), c.menu);
            EXPECT_EQ(wizard.getHelpButton().getBounds(), c.help);
        }
        EXPECT_EQ(wizard.getNextButton().getBounds(), c.next);
        EXPECT_EQ(wizard.getBackButton().getBounds(), c.back);
        EXPECT_EQ(pages.start->getBounds(), juce::Rectangle<int>(0, 40, c.width, 260));
    }
}

TEST_F(WizardTest, StepTabsAreArrowsThatInterlock)
{
    snapshot(wizard);
    auto const& shapes = wizard.getStepShapes();
    ASSERT_EQ(shapes.size(), 3);
    for (auto i = 0; i < shapes.size(); ++i)
    {
        SCOPED_TRACE(i);
        const auto b = shapes[i].getBounds();
        EXPECT_FLOAT_EQ(b.getY(), 0.0f);
        EXPECT_FLOAT_EQ(b.getHeight(), 40.0f);
        if (i > 0)
        {
            // The point of the previous arrow reaches into this step's notch, one pixel apart.
            const auto previous = shapes[i - 1].getBounds();
            // An arrow's point is 20 pixels long. If the previous arrow ends at x 200, this one
            // starts at 181, and the point (191, 20) lies in the previous arrow but in this one's
            // notch.
            EXPECT_FLOAT_EQ(b.getX(), previous.getRight() - 20.0f + 1.0f);
            EXPECT_FALSE(shapes[i].contains(b.getX() + 10.0f, 20.0f));
            EXPECT_TRUE(shapes[i - 1].contains(b.getX() + 10.0f, 20.0f));
        }
    }
}

TEST_F(WizardTest, PressedStepIsDarkerUntilReleasedEvenOutsideTheTab)
{
    const auto at = insideStep(1);
    const auto before = snapshot(wizard).getPixelAt(static_cast<int>(at.x), 5);
    wizard.mouseDown(mouseEvent(wizard, at, at));
    EXPECT_EQ(wizard.getPressedStep(), 1);
    // The pointer leaves the header before the release; the step has to stay pressed, drawn more
    // than 15 percent darker than before.
    wizard.mouseMove(mouseEvent(wizard, {600.0f, 300.0f}, at, {}));
    const auto pressed = snapshot(wizard).getPixelAt(static_cast<int>(at.x), 5);
    EXPECT_LT(pressed.getBrightness(), before.getBrightness() * 0.85f);
    wizard.mouseUp(mouseEvent(wizard, {600.0f, 300.0f}, at, {}));
    EXPECT_EQ(wizard.getPressedStep(), -1);
    // Settings is reachable from Start, so staying on Start is due to the release outside the tab.
    EXPECT_EQ(wizard.getCurrentPage(), pages.start);
    EXPECT_TRUE(coloursNear(snapshot(wizard).getPixelAt(static_cast<int>(at.x), 5), before, 1));
}

TEST_F(WizardTest, HoveredStepFollowsTheMouse)
{
    // Hovering does not depend on reachability: Export cannot be reached from Start, yet its tab
    // counts as hovered.
    const auto at = insideStep(2);
    wizard.mouseMove(mouseEvent(wizard, at, at, {}));
    EXPECT_EQ(wizard.getHoveredStep(), 2);
    // This point is still at header height but past the last arrow, so no step is hovered.
    wizard.mouseMove(mouseEvent(wizard, {600.0f, 20.0f}, at, {}));
    EXPECT_EQ(wizard.getHoveredStep(), -1);
    wizard.mouseMove(mouseEvent(wizard, at, at, {}));
    // The event still carries a point inside the tab; leaving the wizard clears the hover whatever
    // the position says.
    wizard.mouseExit(mouseEvent(wizard, at, at, {}));
    EXPECT_EQ(wizard.getHoveredStep(), -1);
}

TEST_F(WizardTest, ContentListenersAreToldInOrder)
{
    struct Recorder : BaseDocumentView::Listener
    {
        Recorder(Log& l, std::string n) : log(l), name(std::move(n)) {}
        void documentContentChanged(BaseDocumentView* view) override
        {
            log.push_back(name + " " + view->getName().toStdString());
        }
        Log& log;
        std::string name;
    };
    Log log;
    Recorder a(log, "a"), b(log, "b");
    wizard.setName("Demo");
    wizard.addContentListener(&a);
    wizard.addContentListener(&b);
    wizard.notifyContentChanged();
    wizard.removeContentListener(&a);
    wizard.notifyContentChanged();
    // Only b appears a second time, as a was removed before the second notice.
    EXPECT_EQ(log, (Log{"a Demo", "b Demo", "b Demo"}));
}

TEST_F(WizardTest, DocumentViewDefaults)
{
    EXPECT_EQ(wizard.createMenu(), nullptr);
    EXPECT_EQ(wizard.getSourceFile(), juce::File());
    EXPECT_TRUE(wizard.getToolbarItems().isEmpty());
    EXPECT_FALSE(wizard.createDynamicItems(nullptr, "any"));
    // A plain Wizard shows the base behaviour of saving, modified state and close query, which the
    // tests steer in DemoWizard through m_saves and m_modified.
    Wizard plain;
    EXPECT_FALSE(plain.saveToDefault());
    EXPECT_FALSE(plain.isContentModified());
    EXPECT_TRUE(plain.queryClose());
}

TEST_F(WizardTest, PagesOfAnotherWizardAreRefused)
{
    DemoWizard other;
    Log log;
    // The stranger has the same id 2 as Settings, which Start can reach. A check by id alone would
    // let it through, so the wizard has to tell whose page it is.
    auto* stranger = new DemoPage(&other, log, 2, "Stranger", {}, -1, -1);
    other.addWizardPage(stranger, false);
    EXPECT_FALSE(wizard.showPage(stranger));
    EXPECT_FALSE(wizard.showPage(nullptr));
    EXPECT_EQ(wizard.getCurrentPage(), pages.start);
}
} // namespace wizardTest
