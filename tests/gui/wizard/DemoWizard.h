/*
 * Pages, wizard and host work together as test doubles that record the frame's calls and answer it
 * from public fields. ThreePages builds the pages, links them by id and hands them to a
 * DemoWizard, and all three write to its one log in call order. A test changes the fields to steer
 * the answers, then compares the recorded lines.
 */
#pragma once

// A three-page wizard for the tests and the gallery: pages that log what the frame does to them,
// a wizard whose questions are answered from a script, and a host that records closes.

#include "gui/wizard/Wizard.h"

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zelvane::test
{
using Log = std::vector<std::string>;

class DemoPage : public velmor::wizard::WizardPage
{
public:
    DemoPage(velmor::wizard::Wizard* wizard, Log& log, int id, juce::String const& name, std::set<int> reachable,
             int back, int next, int style = nextStyleNormal)
        : velmor::wizard::WizardPage(wizard, id), m_reachable(std::move(reachable)), m_log(log), m_back(back),
          m_next(next), m_style(style)
    {
        m_pageId = id;
        setName(name);
    }

    void activated() override { note("activated"); }
    void deactivated() override { note("deactivated"); }
    bool onNextPage() override
    {
        note("onNextPage");
        // An empty m_refusal lets the user leave; otherwise refuse() gets the message and its
        // result decides. The call is logged first, so a refused attempt appears in the log too.
        return m_refusal.isEmpty() || refuse(m_refusal);
    }
    bool onBackPage() override
    {
        note("onBackPage");
        return m_refusal.isEmpty() || refuse(m_refusal);
    }
    int getNextPageId() override { return m_next; }
    int getBackPageId() override { return m_back; }
    std::set<int> getIdsOfAvailablePages() override { return m_reachable; }
    void taskStarted(juce::String const& text) override { note("taskStarted " + text.toStdString()); }
    // Left out of the log, so its contents do not depend on how many progress reports a task
    // sends.
    void taskProgressChanged(juce::String const&, float) override {}
    void taskEnded() override { note("taskEnded"); }
    int getNextButtonStyle() override { return m_style; }

    std::set<int> m_reachable;
    juce::String m_refusal; ///< when set, the page refuses to be left with this message

private:
    void note(std::string const& what) { m_log.push_back(getName().toStdString() + " " + what); }

    // Held by reference, so the log must outlive every call made to the page.
    Log& m_log;
    int m_back;
    int m_next;
    int m_style;
};

class DemoWizard : public velmor::wizard::Wizard
{
public:
    bool isContentModified() override { return m_modified; }
    bool saveToDefault() override
    {
        // Goes into the same list as the questions, so a test can see whether saving came after
        // the question that led to it.
        questions.push_back("save");
        return m_saves;
    }

    // Returns at once with the preset answer and keeps the wording as "title | message", so no
    // dialog blocks the test.
    Answer askYesNoCancel(juce::String const& title, juce::String const& message) override
    {
        questions.push_back(title.toStdString() + " | " + message.toStdString());
        return m_answer;
    }
    bool askOkCancel(juce::String const& title, juce::String const& message) override
    {
        questions.push_back(title.toStdString() + " | " + message.toStdString());
        return m_ok;
    }

    bool m_modified = false;
    bool m_saves = true;
    Answer m_answer = answerYes;
    bool m_ok = true;
    Log questions;
};

class DemoHost : public velmor::wizard::BaseDocumentViewContainer
{
public:
    // Only notes the view and agrees; the view is not deleted here, so whoever created it still
    // has to deal with it.
    bool closeDocument(velmor::wizard::BaseDocumentView* view) override
    {
        closed.push_back(view);
        return true;
    }
    std::list<velmor::wizard::BaseDocumentView*> getDocumentViews() override { return {}; }
    std::vector<velmor::wizard::BaseDocumentView*> closed;
};

/** Start (1) → Settings (2) → Export (3, finishes); each page reaches its neighbours. */
struct ThreePages
{
    explicit ThreePages(DemoWizard& wizard)
    {
        // The arguments after the name are the reachable ids, the page back and the page next. -1
        // stands where there is no neighbour: before Start and after Export.
        start = new DemoPage(&wizard, log, 1, "Start", {2}, -1, 2);
        settings = new DemoPage(&wizard, log, 2, "Settings", {1, 3}, 1, 3);
        finish = new DemoPage(&wizard, log, 3, "Export", {2}, 2, -1, velmor::wizard::WizardPage::nextStyleFinish);
        wizard.addWizardPage(start, true);
        wizard.addWizardPage(settings, true);
        wizard.addWizardPage(finish, true);
    }
    Log log;
    DemoPage* start;
    DemoPage* settings;
    DemoPage* finish;
};
} // namespace zelvane::test
