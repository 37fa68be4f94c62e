/*
 * Presents one table over two lists, the known plug-ins first and the blacklisted files after
 * them, and drives a scanner that fills both. Scanner events arrive on the scanner's thread and
 * are posted to the message thread, where the status, buttons and alerts are updated. Changes to
 * the shared list come back as change messages, which sort and refresh the table and are passed on
 * to this component's own listeners. Search folders are read from the settings on construction and
 * written back on destruction.
 */
#include "chain/plugins/PlugInManager.h"

#include "core/editing/EditingProperties.h"
#include "core/localization/TranslatedText.h"
#include "gui/themes/BaseTheme.h"
#include "gui/widgets/FloatingDesktopWindow.h"

using velmor::ui::BaseTheme;
using velmor::ui::FloatingDesktopWindow;

namespace velmor
{
namespace
{
constexpr int buttonWidth = 140;

// Works on the text alone, so the file need not exist: "/plugins/Foo.vst3" gives "Foo.vst3", and
// an identifier without a path separator comes back unchanged.
juce::String blacklistName(const juce::String& identifier)
{
    return juce::File::createFileWithoutCheckingPath(identifier).getFileName();
}
} // namespace

PlugInManager::PlugInManager(juce::AudioPluginFormatManager& formats, juce::KnownPluginList& knownList,
                             juce::PropertySet& settings, juce::File validator)
    : m_formats(formats), m_knownList(knownList), m_settings(settings)
{
    m_table = std::make_unique<juce::TableListBox>();
    m_closeButton = std::make_unique<juce::TextButton>(translatedText("Close"));
    m_scanButton = std::make_unique<juce::TextButton>(translatedText("Scan for changes"));
    m_rescanButton = std::make_unique<juce::TextButton>(translatedText("Rescan all"));
    m_foldersButton = std::make_unique<juce::TextButton>(translatedText("Folders..."));
    for (auto* button : {m_closeButton.get(), m_scanButton.get(), m_rescanButton.get(), m_foldersButton.get()})
    {
        addAndMakeVisible(*button);
        button->addListener(this);
    }
    m_status = std::make_unique<juce::Label>();
    addAndMakeVisible(*m_status);
    m_sortingLabel = std::make_unique<juce::Label>(juce::String(), translatedText("Menu sorting:"));
    m_sortingBox = std::make_unique<juce::ComboBox>();

    using H = juce::TableHeaderComponent;
    const int sortable = H::visible | H::resizable | H::draggable | H::appearsOnColumnMenu | H::sortable;
    auto& header = m_table->getHeader();
    // The column ids 1 to 5 are a contract with getCellText and sortOrderChanged, so renumbering a
    // column means changing all three places. Name starts as the sorted column.
    header.addColumn(translatedText("Name"), 1, 200, 100, 700, sortable | H::sortedForwards);
    header.addColumn(translatedText("Format"), 2, 60, 40, 200, sortable);
    header.addColumn(translatedText("Category"), 3, 80, 80, 200, sortable);
    header.addColumn(translatedText("Manufacturer"), 4, 160, 100, 300, sortable);
    // Description lacks the sortable flag because sortOrderChanged has no sort method for column
    // 5.
    header.addColumn(translatedText("Description"), 5, 220, 100, 500,
                     H::visible | H::resizable | H::draggable | H::appearsOnColumnMenu);
    m_table->setModel(this);
    m_table->setMultipleSelectionEnabled(true);
    addAndMakeVisible(*m_table);
    setSize(800, 600);

    // Made here, on the message thread, before the scan thread copies it.
    m_self = this;
    m_knownList.addChangeListener(this);
    refreshTable();
    sendChangeMessage();
    // Applies the initial order by Name, which ends in sortOrderChanged and so reorders the shared
    // list itself.
    header.reSortTable();

    m_scanner = std::make_unique<PlugInScanner>(m_formats, m_knownList, std::move(validator));
    m_scanner->addListener(this);
    for (int i = 0; i < m_formats.getNumFormats(); ++i)
    {
        auto* format = m_formats.getFormat(i);
        // A format without a stored path starts from its own default locations.
        const auto stored = m_settings.getValue(searchPathKeyPrefix + format->getName(),
                                                format->getDefaultLocationsToSearch().toString());
        // Settings are outside input: only sound absolute folders are taken from them.
        m_scanner->setSearchPath(i, PlugInScanner::searchPathFromText(stored));
    }

    addAndMakeVisible(*m_sortingLabel);
    m_sortingBox->addItem(translatedText("Format > Category > Manufacturer > Plug-in"), 1);
    m_sortingBox->addItem(translatedText("Format > Manufacturer > Plug-in"), 2);
    m_sortingBox->addItem(translatedText("Format > Category > Plug-in"), 3);
    addAndMakeVisible(*m_sortingBox);
    using namespace editing::properties;
    int sorting = editing::formatManufacturer;
    const auto stored = _gPropertiesContainer.getVariant(pluginMenuSorting);
    // The setting may be held as the enum or as a plain int; any other type leaves the default in
    // place.
    if (stored.holds<editing::PlugInMenuSorting>())
        sorting = stored.get<editing::PlugInMenuSorting>();
    else if (stored.holds<int>())
        sorting = stored.get<int>();
    // Only the three item ids of the box are valid, so a stored 0 or 4 falls back to the default
    // instead of leaving the box without a selection.
    if (sorting < 1 || sorting > 3)
        sorting = editing::formatManufacturer;
    // The notification is delivered later, so the listener added on the next line still receives
    // it, and comboBoxChanged then writes the selection back to the properties.
    m_sortingBox->setSelectedId(sorting, juce::sendNotificationAsync);
    m_sortingBox->addListener(this);
}

PlugInManager::~PlugInManager()
{
    // The paths live in the scanner, so they have to be stored before it is destroyed below.
    for (int i = 0; i < m_formats.getNumFormats(); ++i)
        m_settings.setValue(searchPathKeyPrefix + m_formats.getFormat(i)->getName(),
                            m_scanner->getSearchPath(i).toString());
    m_scanner.reset();
    // The known list is only referenced and may outlive this dialog, so it must not keep a pointer
    // to it.
    m_knownList.removeChangeListener(this);
    m_sortingBox->removeListener(this);
    m_folderEditor.reset();
}

void PlugInManager::paint(juce::Graphics& g)
{
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, getWidth(), getHeight());
}

void PlugInManager::resized()
{
    // The area is cut from the bottom up, and the table gets what remains. At 800 by 600 the inset
    // leaves 768 by 568; buttons take 28, status 32, sorting 32 and the gap 8, so the table is 468
    // high. The minimums let parts shrink to nothing in a small window.
    auto area = getLocalBounds().reduced(16);
    auto buttons = area.removeFromBottom(std::min(28, area.getHeight()));
    m_closeButton->setBounds(buttons.removeFromLeft(std::min(buttonWidth, buttons.getWidth())));
    // Placed from the right edge inwards, so the array order is the reverse of what is seen: scan,
    // rescan, folders from left to right.
    for (auto* button : {m_foldersButton.get(), m_rescanButton.get(), m_scanButton.get()})
    {
        button->setBounds(buttons.removeFromRight(std::min(buttonWidth, buttons.getWidth())));
        buttons.removeFromRight(std::min(8, buttons.getWidth()));
    }
    m_status->setBounds(area.removeFromBottom(std::min(32, area.getHeight())));
    auto sorting = area.removeFromBottom(std::min(32, area.getHeight())).reduced(0, 4);
    m_sortingLabel->setBounds(sorting.removeFromLeft(std::min(132, sorting.getWidth())));
    m_sortingBox->setBounds(sorting);
    area.removeFromBottom(std::min(8, area.getHeight()));
    m_table->setBounds(area);
}

int PlugInManager::getNumRows()
{
    return m_knownList.getNumTypes() + m_knownList.getBlacklistedFiles().size();
}

void PlugInManager::paintRowBackground(juce::Graphics& g, int, int, int, bool selected)
{
    if (selected)
        g.fillAll(findColour(juce::TextEditor::highlightColourId));
}

juce::String PlugInManager::getCellText(int row, int columnId) const
{
    // Rows below this count are plug-ins and the rest index the blacklist after subtracting it.
    // With 10 plug-ins and 3 blacklisted files, row 12 shows blacklist entry 2, while row 13 is
    // past the end and gives an empty text.
    const int types = m_knownList.getNumTypes();
    if (row < 0)
        return {};
    if (row < types)
    {
        const auto d = m_knownList.getTypes()[row];
        switch (columnId)
        {
        case 1:
            return d.name;
        case 2:
            return d.pluginFormatName;
        case 3:
            return d.category.isNotEmpty() ? d.category : "-";
        case 4:
            return d.manufacturerName;
        case 5:
        {
            juce::StringArray parts;
            // The descriptive name is left out when it merely repeats the name. Name and version
            // are joined only if both are present, so no stray dash appears.
            if (d.descriptiveName != d.name && d.descriptiveName.trim().isNotEmpty())
                parts.add(d.descriptiveName);
            if (d.version.trim().isNotEmpty())
                parts.add(d.version);
            return parts.joinIntoString(" - ");
        }
        default:
            return {};
        }
    }
    const auto blacklist = m_knownList.getBlacklistedFiles();
    if (row - types >= blacklist.size())
        return {};
    if (columnId == 1)
        return blacklistName(blacklist[row - types]);
    if (columnId == 5)
        return translatedText("Deactivated (virtual instrument or failed to validate)");
    return {};
}

void PlugInManager::paintCell(juce::Graphics& g, int row, int columnId, int width, int height, bool)
{
    const auto text = getCellText(row, columnId);
    if (text.isEmpty())
        return;
    // Rows past the end have already returned with an empty text, so red marks real blacklist rows
    // only.
    g.setColour(isDeactivatedRow(row) ? juce::Colours::red : juce::Colours::white);
    g.setFont(juce::Font(static_cast<float>(height) * 0.7f));
    g.drawText(text, 4, 0, std::max(0, width - 6), height, juce::Justification::centredLeft, true);
}

void PlugInManager::sortOrderChanged(int columnId, bool forwards)
{
    using K = juce::KnownPluginList;
    // Indexed by column id minus one, so the order must follow the columns: id 3 picks entry 2,
    // the category sort. Other ids are ignored. The sort changes the shared known list, not a copy
    // for display, so other users of that list see the new order as well.
    const K::SortMethod methods[] = {K::sortAlphabetically, K::sortByFormat, K::sortByCategory, K::sortByManufacturer};
    if (columnId >= 1 && columnId <= 4)
        m_knownList.sort(methods[columnId - 1], forwards);
}

void PlugInManager::deleteKeyPressed(int)
{
    removeSelectedPlugins();
}

void PlugInManager::removeSelectedPlugins()
{
    const auto selected = m_table->getSelectedRows();
    if (getNumRows() == 0 || selected.isEmpty())
        return;
    // The count and both copies are taken before anything is removed. Rows are looked up in these
    // snapshots, so the indices stay right while the live list shrinks.
    const int types = m_knownList.getNumTypes();
    const auto descriptions = m_knownList.getTypes();
    const auto blacklist = m_knownList.getBlacklistedFiles();
    for (int row = types + blacklist.size() - 1; row >= 0; --row)
    {
        if (!selected.contains(row))
            continue;
        if (row < types)
            m_knownList.removeType(descriptions[row]);
        else
            m_knownList.removeFromBlacklist(blacklist[row - types]);
    }
    // The selected row numbers would otherwise now point at different entries.
    m_table->deselectAllRows();
}

void PlugInManager::filesDropped(const juce::StringArray& files, int, int)
{
    // Dropped files are untrusted code too: they go through the validator like any other.
    m_status->setText(translatedText("Starting scan..."), juce::dontSendNotification);
    m_scanner->scanFiles(files);
}

void PlugInManager::startScan(bool everything)
{
    m_status->setText(translatedText("Starting scan..."), juce::dontSendNotification);
    // Both kinds of scan end in the same scanner call. A full rescan differs only in forgetting
    // the known plug-ins and the blacklist first, which also gives deactivated files another
    // chance.
    if (everything)
    {
        m_knownList.clear();
        m_knownList.clearBlacklistedFiles();
    }
    m_scanner->scanForChanges();
}

int PlugInManager::vst3FormatIndex() const
{
    for (int i = 0; i < m_formats.getNumFormats(); ++i)
        if (m_formats.getFormat(i)->getName() == "VST3")
            return i;
    // The folders button then opens the editor with an empty list.
    return -1;
}

void PlugInManager::buttonClicked(juce::Button* button)
{
    if (button == m_scanButton.get())
        startScan(false);
    else if (button == m_rescanButton.get())
        startScan(true);
    else if (button == m_closeButton.get())
        setVisible(false);
    else if (button == m_foldersButton.get())
    {
        juce::String text;
        const int index = vst3FormatIndex();
        if (index >= 0)
        {
            const auto path = m_scanner->getSearchPath(index);
            // This leaves a trailing semicolon, which the editor drops as an empty piece.
            for (int i = 0; i < path.getNumPaths(); ++i)
                text << path[i].getFullPathName() << ";";
        }
        // Assigning here destroys the editor of an earlier click, along with edits not confirmed
        // there. The new one reports through pathListChanged when its OK button is pressed.
        m_folderEditor = std::make_unique<PathListEditor>(text);
        m_folderEditor->setSize(600, 400);
        m_folderEditor->addListener(this);
        FloatingDesktopWindow::showWindow(m_folderEditor.get(), this, translatedText("VST3 Folders"), false);
    }
}

void PlugInManager::comboBoxChanged(juce::ComboBox* box)
{
    using namespace editing::properties;
    // The item ids are cast straight to the enum, so the ids given in the constructor and the
    // enum's values must stay equal.
    _gPropertiesContainer.setProperty(pluginMenuSorting, static_cast<editing::PlugInMenuSorting>(box->getSelectedId()),
                                      true);
}

void PlugInManager::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // Sorting may change the known list and so bring another change message. This settles because
    // KnownPluginList broadcasts after a sort only if the order really changed.
    m_table->getHeader().reSortTable();
    refreshTable();
    sendChangeMessage();
}

void PlugInManager::refreshTable()
{
    // Updating picks up a new row count; the repaint is also needed for cells whose text changed
    // while the count stayed the same.
    m_table->updateContent();
    m_table->repaint();
}

// The scanner's events arrive on its thread; the manager only posts them to itself.
void PlugInManager::post(int command)
{
    // The lambda holds a copy of the safe pointer instead of a raw this. If the dialog is
    // destroyed before the message runs, the pointer is null and the event is dropped.
    juce::MessageManager::callAsync(
        [safe = m_self, command]
        {
            if (safe != nullptr)
                safe->handleCommandMessage(command);
        });
}

void PlugInManager::scanStarted()
{
    post(commandScanStarted);
}
void PlugInManager::plugInDiscovered(const juce::String&)
{
    // The name is not passed along, since a command is just an int. The handler asks the scanner
    // for its current name instead, so after a delay the status may show a later plug-in than the
    // one that caused the event.
    post(commandPlugInDiscovered);
}
void PlugInManager::scanCompleted(const juce::StringArray&)
{
    post(commandScanCompleted);
}

void PlugInManager::scanProblem(const juce::String& message)
{
    // Does not use post(), because the message text has to travel with the event; it is captured
    // by value.
    juce::MessageManager::callAsync(
        [safe = m_self, message]
        {
            if (safe != nullptr)
                safe->showAlert(juce::MessageBoxIconType::WarningIcon, translatedText("Sorry, an error occurred :("),
                                message);
        });
}

void PlugInManager::handleCommandMessage(int command)
{
    switch (command)
    {
    case commandScanStarted:
        // Both scan buttons stay disabled until the completed command enables them again, so the
        // two cases must remain a pair.
        m_scanButton->setEnabled(false);
        m_rescanButton->setEnabled(false);
        break;
    case commandPlugInDiscovered:
        m_status->setText(translatedText("Found #NAME#", {{"#NAME#", m_scanner->getCurrentName()}}),
                          juce::dontSendNotification);
        break;
    case commandScanCompleted:
    {
        m_status->setText({}, juce::dontSendNotification);
        // The failures come from the scanner, not from the event's argument. The alert is shown
        // only if there are some, one line each with the bare file name and the reason.
        const auto failures = m_scanner->getFailures();
        if (!failures.empty())
        {
            juce::StringArray lines;
            for (const auto& failure : failures)
                lines.add(blacklistName(failure.name) + ": " + failure.reason);
            showAlert(juce::MessageBoxIconType::InfoIcon, translatedText("Scan complete"),
                      translatedText("Note that the following files appeared to be plugin files, but failed to load "
                                     "correctly") +
                          ":\n\n" + lines.joinIntoString("\n"));
        }
        refreshTable();
        sendChangeMessage();
        m_scanButton->setEnabled(true);
        m_rescanButton->setEnabled(true);
        break;
    }
    default:
        break;
    }
}

void PlugInManager::showAlert(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message)
{
    // Kept because the message box is asynchronous: the call below returns at once and leaves
    // nothing to read the text from.
    m_lastAlert = message;
    juce::AlertWindow::showMessageBoxAsync(icon, title, message);
}

void PlugInManager::pathListChanged(const juce::String& folders)
{
    // Edited folders pass through the same text check as stored ones. They reach the settings only
    // when the dialog is destroyed.
    m_scanner->setVstFileSearchPath(PlugInScanner::searchPathFromText(folders));
}
} // namespace velmor
