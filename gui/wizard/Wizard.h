#pragma once

#include "core/types/ListenerList.h"
#include "gui/widgets/IconButton.h"
#include "gui/wizard/BaseDocumentView.h"
#include "gui/wizard/WizardPage.h"

#include <functional>
#include <memory>
#include <set>

namespace velmor::wizard
{

/** A document that steps the user through pages: a header strip with the steps as arrow-shaped
    tabs and the Back, Next, Help and Menu buttons, and the current page below it.

    Pages decide which pages can be reached from them; every change of page goes through
    showPage, which enforces that. Leaving by Back, Next or a step tab first asks the page, and a
    page that refuses keeps the user on it with its message. */
class Wizard : public BaseDocumentView, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void helpButtonClicked(Wizard*, juce::Button*) = 0;
        virtual void menuButtonClicked(Wizard*, juce::Button*) = 0;
    };

    static constexpr int defaultHeaderHeight = 40;

    Wizard();
    ~Wizard() override;

    /** Takes ownership. The first page added becomes current. */
    void addWizardPage(WizardPage* page, bool showAsStep);
    /** Shows page when the current page lists it as reachable; false otherwise, with nothing
        changed. */
    bool showPage(WizardPage* page);
    WizardPage* getCurrentPage() const { return m_currentPage; }
    WizardPage* findPage(int id) const;

    void addListener(Listener* listener) { m_listeners.add(listener); }
    void removeListener(Listener* listener) { m_listeners.remove(listener); }

    ui::IconButton& getBackButton() { return *m_backButton; }
    ui::IconButton& getNextButton() { return *m_nextButton; }
    ui::IconButton& getHelpButton() { return *m_helpButton; }
    ui::IconButton& getMenuButton() { return *m_menuButton; }
    /** Where a page's refusal to be left is shown. */
    juce::Label& getMessageLabel() { return m_message; }

    /** Background-task events, handed over to the message thread by the wizard's owner and
        passed on to every page. cancel stops the task; its end must still be reported. */
    void taskStarted(juce::String const& text, std::function<void()> cancel);
    void taskProgressChanged(juce::String const& text, float progress);
    void taskEnded();
    bool isTaskRunning() const { return m_taskRunning; }

    /** While a task runs, asks whether to cancel it; when the user agrees the task is cancelled
        and the wizard closes itself through its container once the task has ended. */
    bool queryClose() override;
    bool saveToDefault() override { return false; }

    void mouseMove(juce::MouseEvent const&) override;
    void mouseExit(juce::MouseEvent const&) override;
    void mouseDown(juce::MouseEvent const&) override;
    void mouseUp(juce::MouseEvent const&) override;
    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;

    /** The ids that can be switched to from page: the page's own choice, widened by a subclass
        (the steps the user has reached already, say). */
    virtual std::set<int> getSwitchableIds(WizardPage& page) { return page.getIdsOfAvailablePages(); }

    /** The tab outlines of the last paint, in step order. */
    juce::Array<juce::Path> const& getStepShapes() const { return m_stepShapes; }
    int getHoveredStep() const { return m_hoveredStep; }
    int getPressedStep() const { return m_pressedStep; }

protected:
    /** A page has become the current one. */
    virtual void pageShown(WizardPage&) {}
    bool isStep(const WizardPage* page) const { return m_steps.contains(const_cast<WizardPage*>(page)); }

private:
    /** Asks the current page to let the user leave towards target; shows its refusal. */
    bool mayLeaveTowards(WizardPage* target, bool forward);
    void showRefusal(juce::String const& message);
    void updateButtons();
    void finish();
    void rebuildStepShapes();
    int stepAt(juce::Point<int> position) const;
    void repaintHeader();

    juce::OwnedArray<WizardPage> m_pages;
    juce::Array<juce::Path> m_stepShapes;
    juce::Array<WizardPage*> m_steps;
    WizardPage* m_currentPage = nullptr;
    velmor::ListenerList<Listener> m_listeners;
    std::unique_ptr<ui::IconButton> m_nextButton;
    std::unique_ptr<ui::IconButton> m_backButton;
    std::unique_ptr<ui::IconButton> m_helpButton;
    std::unique_ptr<ui::IconButton> m_menuButton;
    int m_headerHeight = defaultHeaderHeight;
    juce::Font m_stepFont{16.0f};
    int m_hoveredStep = -1;
    int m_pressedStep = -1;

    juce::Label m_message;
    bool m_taskRunning = false;
    bool m_closeWhenTaskEnds = false;
    std::function<void()> m_cancelTask;
};

} // namespace velmor::wizard
