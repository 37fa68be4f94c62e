#pragma once

#include "gui/wizard/WizardPage.h"

#include <memory>

namespace velmor::wizard
{
class CleaningWizard;

/** Writes the tracks as files when it is shown: one export per track of the clip, read through
    the restoration chain, into the album folder; shows the task log and the progress. "Finish"
    closes the wizard. */
class CleaningWizardProgressPage : public WizardPage, private juce::Timer
{
public:
    explicit CleaningWizardProgressPage(CleaningWizard* wizard);
    ~CleaningWizardProgressPage() override;

    void resized() override;
    /** Starts the export run. */
    void activated() override;
    int getBackPageId() override;
    std::set<int> getIdsOfAvailablePages() override;
    int getNextButtonStyle() override;

    juce::TableListBox& getLogTable() { return *m_logTable; }
    juce::Label& getCurrentTrackIndicator() { return *m_currentTrackIndicator; }
    /** What the timer does: refreshes the table and the current track. */
    void refresh();

private:
    void timerCallback() override { refresh(); }
    /** An export of this or an earlier run has ended; written when its file is complete. */
    void exportEnded(int run, const juce::File& target, bool written);
    /** Every export of the run has ended: the summary, and what was not written. */
    void finishRun();

    CleaningWizard& m_owner;
    std::unique_ptr<juce::Label> m_heading;
    std::unique_ptr<juce::Label> m_totalProgressLabel;
    std::unique_ptr<juce::Label> m_trackProgressLabel;
    std::unique_ptr<juce::TableListBox> m_logTable;
    std::unique_ptr<juce::ProgressBar> m_totalProgressBar;
    std::unique_ptr<juce::Label> m_currentTrackLabel;
    std::unique_ptr<juce::Label> m_currentTrackIndicator;
    std::unique_ptr<juce::ProgressBar> m_trackProgressBar;
    /** Counts the runs; exports of an earlier run neither count in nor end a later one. */
    int m_run = 0;
    /** This run's files that have not been written (yet). */
    juce::StringArray m_notWritten;
    int m_written = 0;
};

} // namespace velmor::wizard
