/*
 * Collects typed messages from several threads and draws them as table rows. The list is reached
 * only under m_logMutex, which is held just long enough to append, clear, count or copy; drawing
 * works on a copy, so a slow paint does not hold up a thread that logs. Adding a message triggers
 * no repaint, so a new row shows once the table asks for its rows again.
 */
#include "wizard/LoggingWizard.h"

#include "core/localization/TranslatedText.h"
#include "gui/themes/FontAwesome.h"

using velmor::ui::FontAwesome_ptr;

namespace velmor::wizard
{

LoggingWizard::LoggingWizard() : m_iconFont(juce::Font(FontAwesome_ptr).withHeight(13.0f)) {}

LoggingWizard::~LoggingWizard() = default;

void LoggingWizard::logMessage(int type, const juce::String& text, const juce::String& detail)
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_messages.push_back({type, text, detail});
}

void LoggingWizard::clearLog()
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_messages.clear();
}

// Returns a copy made under the lock, so the caller can walk it while logging goes on.
std::vector<LoggingWizard::LogEntry> LoggingWizard::getLogEntries() const
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_messages;
}

void LoggingWizard::addLogColumns(juce::TableHeaderComponent& header)
{
    // The sortable flag is left out: a row number is used directly as an index into the log, so
    // rows stay in logged order.
    const int flags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable |
                      juce::TableHeaderComponent::draggable | juce::TableHeaderComponent::appearsOnColumnMenu;
    // The icon column starts at its minimum width of 40; the -1 sets no maximum.
    header.addColumn({}, iconColumn, 40, 40, -1, flags);
    header.addColumn(translatedText("Target file"), textColumn, 400, 200, -1, flags);
    header.addColumn(translatedText("Message"), detailColumn, 400, 200, -1, flags);
}

int LoggingWizard::getNumRows()
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    return static_cast<int>(m_messages.size());
}

void LoggingWizard::paintRowBackground(juce::Graphics& g, int, int, int, bool selected)
{
    const auto colour = findColour(juce::ListBox::backgroundColourId);
    g.fillAll(selected ? colour.contrasting(0.1f) : colour);
}

void LoggingWizard::paintCell(juce::Graphics& g, int row, int columnId, int width, int height, bool)
{
    // A table may ask for rows past the end. getNumRows takes the mutex itself, so it must be
    // called before the lock below, as std::mutex is not recursive.
    if (row < 0 || row >= getNumRows())
        return;
    LogEntry entry;
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        // The log may have been emptied since the count was read.
        if (row >= static_cast<int>(m_messages.size()))
            return;
        entry = m_messages[static_cast<size_t>(row)];
    }
    // Leaves 4 pixels free on each side: a cell of 40 by 22 gives 32 by 14.
    const juce::Rectangle<int> area(4, 4, width - 8, height - 8);
    if (columnId == iconColumn)
    {
        juce::String glyph;
        switch (entry.type)
        {
        case error:
            g.setColour(juce::Colours::red);
            glyph = juce::String(FontAwesomeIcons::EXCLAMATION_CIRCLE);
            break;
        case warning:
            g.setColour(juce::Colours::orange);
            glyph = juce::String(FontAwesomeIcons::WARNING);
            break;
        case information:
            g.setColour(juce::Colours::steelblue);
            glyph = juce::String(FontAwesomeIcons::INFO);
            break;
        // logMessage takes a plain int, so other values can arrive; their icon cell stays blank
        // while the text columns are still drawn.
        default:
            return;
        }
        g.setFont(m_iconFont);
        g.drawText(glyph, area, juce::Justification::centred, true);
        return;
    }
    g.setFont(juce::Font(13.0f));
    g.setColour(juce::Colours::white);
    // An unknown column id draws an empty text.
    const auto text = columnId == textColumn ? entry.text : columnId == detailColumn ? entry.detail : juce::String();
    g.drawText(text, area, juce::Justification::centredLeft, true);
}

} // namespace velmor::wizard
