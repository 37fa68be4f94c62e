#pragma once

#include "gui/wizard/WizardPage.h"

/** Holds a page's place in the wizard's page graph until the page itself is built: it has the
    page's id, its row of the graph and a heading, and nothing else. */
class CleaningWizardPendingPage : public WizardPage
{
public:
    struct Row
    {
        int id;
        const char* title; ///< English; translated here
        int back;
        int next;
        std::set<int> reachable;
        int nextStyle = nextStyleNormal;
    };

    CleaningWizardPendingPage(Wizard* wizard, Row row);

    int getNextPageId() override { return m_row.next; }
    int getBackPageId() override { return m_row.back; }
    std::set<int> getIdsOfAvailablePages() override { return m_row.reachable; }
    int getNextButtonStyle() override { return m_row.nextStyle; }
    void resized() override;

private:
    Row m_row;
    juce::Label m_heading;
};
