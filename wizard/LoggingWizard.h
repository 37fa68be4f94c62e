#pragma once

#include "gui/wizard/Wizard.h"

#include <mutex>
#include <vector>

namespace velmor::wizard
{

/** The wizard frame with a task log: typed messages that the progress page shows as the rows
    of a table, with the wizard as the table's model. Entries may be logged from any thread. */
class LoggingWizard : public Wizard, public juce::TableListBoxModel
{
public:
    enum LogMessageType
    {
        error = 0,
        warning = 1,
        information = 2
    };

    struct LogEntry
    {
        int type = information;
        juce::String text;
        juce::String detail;
    };

    /** The table's column ids. */
    enum ColumnIds
    {
        iconColumn = 1,
        textColumn = 2,
        detailColumn = 3
    };

    LoggingWizard();
    ~LoggingWizard() override;

    /** Any thread; appends without repainting (the table refreshes itself). */
    void logMessage(int type, const juce::String& text, const juce::String& detail);
    /** Empties the log; an export starts a fresh one. */
    void clearLog();
    std::vector<LogEntry> getLogEntries() const;

    /** Adds the three columns to a table that shows this log. */
    static void addLogColumns(juce::TableHeaderComponent& header);

    int getNumRows() override;
    void paintRowBackground(juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics&, int row, int columnId, int width, int height, bool selected) override;

private:
    mutable std::mutex m_logMutex;
    std::vector<LogEntry> m_messages;
    juce::Font m_iconFont;
};

} // namespace velmor::wizard
