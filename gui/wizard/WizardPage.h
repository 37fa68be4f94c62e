#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>

namespace velmor::wizard
{

class Wizard;

/** The base of every page of a Wizard. A page decides which pages can be reached from it, and
    whether it may be left. */
class WizardPage : public juce::Component
{
public:
    /** Styles of the Next button while the page is shown. */
    enum NextButtonStyle
    {
        nextStyleNormal = 0,
        nextStyleFinish = 1,
        nextStyleProcess = 2
    };

    /** The id is not taken from the argument: every concrete page assigns its own before it is
        added. */
    WizardPage(Wizard* wizard, int id);

    void paint(juce::Graphics&) override;

    virtual void activated() {}
    virtual void deactivated() {}
    /** Whether the page may be left forward; a page that refuses says why with refuse(). */
    virtual bool onNextPage() { return true; }
    /** Whether the page may be left backward; a page that refuses says why with refuse(). */
    virtual bool onBackPage() { return true; }
    virtual int getNextPageId() { return -1; }
    virtual int getBackPageId() { return -1; }
    virtual std::set<int> getIdsOfAvailablePages() { return {}; }
    virtual void taskStarted(juce::String const&) {}
    virtual void taskProgressChanged(juce::String const&, float) {}
    virtual void taskEnded() {}
    virtual int getNextButtonStyle() { return nextStyleNormal; }

    int getPageId() const { return m_pageId; }
    Wizard* getWizard() const { return m_wizard; }

    /** The message of the last refusal to be left, taken (and cleared) by the wizard. */
    juce::String takeRefusalMessage();

protected:
    /** For onNextPage and onBackPage: keeps the user on the page and shows the message.
        Returns false. */
    bool refuse(juce::String const& message);

    int m_pageId = -1;
    Wizard* m_wizard = nullptr;

private:
    juce::String m_refusalMessage;
};

} // namespace velmor::wizard
