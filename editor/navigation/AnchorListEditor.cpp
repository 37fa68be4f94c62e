/*
 * Lists the anchors of chosen types in a sortable table where they can be renamed, retimed,
 * deleted and exported. The shared state is rows, which updateSortedList fills from the editor's
 * AnchorSupport; painting, clicks, deletion and export all read it. A double-click opens the text
 * field over a cell, and Return sends its text to applyCellEdit. Cell edits, deletion and clearing
 * all go through editAnchors, which changes the anchor list as a named step and then rebuilds
 * rows. Export runs from exportCsvWithPanel through exportCsv, which encodes the text of
 * createCsvText. Without an editor the table is empty, and edits and exports are refused.
 */
#include "editor/navigation/AnchorListEditor.h"

#include "core/files/FileFilter.h"
#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "core/streams/AtomicFileWriter.h"
#include "core/text/TimeString.h"
#include "core/undo/ChangeManager.h"
#include "dsp/signal/AudioFormat.h"
#include "editor/base/BaseEditor.h"
#include "editor/overlays/AnchorOverlay.h"
#include "gui/dialogs/NativeFileChooser.h"
#include "model/clip/AudioClip.h"
#include "model/content/AnchorSupport.h"

#include <algorithm>

namespace velmor
{
namespace
{

// The clock format the table and the file use.
const TimeFormatSettings listTimeFormat{0, 120.0, 4};

// The pattern is translated before its placeholder is filled, so a translation can put the type
// name wherever its grammar needs it.
std::string stepName(const char* pattern, AnchorType type)
{
    return juce::String::fromUTF8(localization::translate(pattern).c_str())
        .replace("#ANCHORTYPE#", juce::String::fromUTF8(AnchorOverlay::getTypeName(static_cast<int>(type)).c_str()))
        .toStdString();
}

// Gives an empty string for an anchor without a name. Names are stored as UTF-8, so they are
// decoded explicitly rather than through the plain char constructor.
juce::String anchorName(const Anchor& anchor)
{
    return juce::String::fromUTF8(anchor.getProperty<std::string>(Anchor::nameProperty, std::string()).c_str());
}
} // namespace

// The set of types is fixed here and decides the columns, the rows, what clearAll removes and the
// layout of the export.
AnchorListEditor::AnchorListEditor(std::set<AnchorType> types) : shownTypes(std::move(types))
{
    addChildComponent(cellEditor);
    cellEditor.addListener(this);

    table = std::make_unique<juce::TableListBox>("Anchors", this);
    addAndMakeVisible(*table);
    table->setMultipleSelectionEnabled(true);
    // Listening to the nested children too brings right-clicks on rows and header to mouseDown;
    // without it they would end in the table's own components.
    table->addMouseListener(this, true);
    table->addKeyListener(this);

    auto& header = table->getHeader();
    const auto flags = juce::TableHeaderComponent::defaultFlags;
    header.addColumn(translatedText("Name"), nameColumn, 180, 30, -1, flags);
    // Types with a length get begin, end and duration. The first time column has the id
    // positionColumn in both layouts, so sorting and editing need no second case.
    if (shownTypes.count(AnchorType::regionMarker) != 0 || shownTypes.count(AnchorType::samplerLoop) != 0)
    {
        header.addColumn(translatedText("Begin"), positionColumn, 80, 30, -1, flags);
        header.addColumn(translatedText("End"), endColumn, 80, 30, -1, flags);
        header.addColumn(translatedText("Duration"), durationColumn, 80, 30, -1, flags);
    }
    else
    {
        header.addColumn(translatedText("Position"), positionColumn, 80, 30, -1, flags);
    }
    header.setSortColumnId(positionColumn, true);

    // The dialogs are held as replaceable callables, and callers check that they are set. This one
    // blocks until the menu closes and returns the chosen item id, or 0 when it is dismissed.
    showMenu = [](juce::PopupMenu& menu, juce::Component* target)
    { return menu.showMenu(juce::PopupMenu::Options().withTargetComponent(target)); };
    showWarning = [](const juce::String& title, const juce::String& message)
    { juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, title, message); };
}

AnchorListEditor::~AnchorListEditor()
{
    table->removeMouseListener(this);
    table->removeKeyListener(this);
    cellEditor.removeListener(this);
    // The table points back to this object as its model, so it is destroyed here, while the
    // model's methods can still be called.
    table.reset();
}

void AnchorListEditor::resized()
{
    table->setBounds(getLocalBounds());
}

double AnchorListEditor::sampleRate() const
{
    return editor != nullptr ? editor->getAudioFormat().getSampleRate() : 0.0;
}

void AnchorListEditor::updateSortedList()
{
    // Cleared before the early return, so losing the editor or its anchor support empties the
    // table instead of leaving old anchors in it.
    rows.clear();
    auto& header = table->getHeader();
    const int column = header.getSortColumnId();
    // Column 0 means that the header has no sort column. The key is then 0 for each row, and the
    // position order stays.
    const bool forwards = column == 0 || header.isSortedForwards();
    AnchorSupport* support = editor != nullptr ? editor->getAnchorSupport() : nullptr;
    if (support == nullptr)
        return;
    // Position order first, so that equal keys keep a stable, readable order.
    rows = support->getAnchorsByPosition(shownTypes);
    // Sort key of the time columns, in samples. The end is derived: position 100 with length 50
    // gives 150. Names are compared as text in the sort itself.
    const auto key = [column](const Anchor& a) -> long long
    {
        switch (column)
        {
        case positionColumn:
            return a.m_position;
        case endColumn:
            return a.m_position + a.m_length;
        case durationColumn:
            return a.m_length;
        default:
            return 0;
        }
    };
    // Descending order swaps the operands instead of reversing the result, so ties keep their
    // position order. Lengths 100 at 10, 300 at 20 and 100 at 50 sort descending to the anchors at
    // 20, 10, 50. Names compare byte by byte, so "Zoo" comes before "apple".
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const std::shared_ptr<Anchor>& a, const std::shared_ptr<Anchor>& b)
                     {
                         const auto& x = forwards ? *a : *b;
                         const auto& y = forwards ? *b : *a;
                         if (column == nameColumn)
                             return x.getProperty<std::string>(Anchor::nameProperty, std::string()) <
                                    y.getProperty<std::string>(Anchor::nameProperty, std::string());
                         return key(x) < key(y);
                     });
}

void AnchorListEditor::refresh()
{
    // The rows must be rebuilt first, because updateContent asks getNumRows for the new count. The
    // repaint shows changed texts even when the count is the same.
    updateSortedList();
    table->updateContent();
    table->repaint();
}

int AnchorListEditor::getNumRows()
{
    return static_cast<int>(rows.size());
}

juce::String AnchorListEditor::getCellText(int row, int columnId) const
{
    // A table may ask for rows past the end, so an unknown row gives empty text.
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return {};
    const auto& anchor = *rows[size_t(row)];
    const auto time = [this](long long samples) { return TimeString::format(samples, sampleRate(), listTimeFormat); };
    switch (columnId)
    {
    case nameColumn:
        return anchorName(anchor);
    case positionColumn:
        return time(anchor.m_position);
    case endColumn:
        return time(anchor.m_position + anchor.m_length);
    case durationColumn:
        return time(anchor.m_length);
    default:
        return {};
    }
}

void AnchorListEditor::paintRowBackground(juce::Graphics& g, int, int, int, bool selected)
{
    g.fillAll(selected ? findColour(0x2001002) : getLookAndFeel().findColour(juce::ListBox::backgroundColourId));
}

void AnchorListEditor::paintCell(juce::Graphics& g, int row, int columnId, int width, int height, bool selected)
{
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return;
    g.setColour(selected ? juce::Colours::black : juce::Colours::white);
    // Leaves 4 pixels free on each side and shortens text that does not fit with an ellipsis.
    g.drawText(getCellText(row, columnId), 4, 4, width - 8, height - 8, juce::Justification::centredLeft, true);
}

void AnchorListEditor::closeCellEditor()
{
    cellEditor.setVisible(false);
}

// A click drops an open cell edit without applying it, then selects the anchor's time range and
// moves the cursor to its start. An anchor of length 0 gives an empty range.
void AnchorListEditor::cellClicked(int row, int, const juce::MouseEvent&)
{
    closeCellEditor();
    if (editor == nullptr || row < 0 || row >= static_cast<int>(rows.size()))
        return;
    const auto& anchor = *rows[size_t(row)];
    Selection selection;
    selection.m_hasTimeRange = true;
    selection.m_timeRange = {anchor.m_position, anchor.m_position + anchor.m_length};
    editor->setSelection(selection);
    editor->setCursorPosition(anchor.m_position, true);
}

void AnchorListEditor::cellDoubleClicked(int row, int columnId, const juce::MouseEvent&)
{
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return;
    // Keeps the anchor itself, not its row number, so re-sorting the rows during the edit does not
    // change which anchor is meant.
    editedAnchor = rows[size_t(row)];
    editedColumn = columnId;
    const auto cell = table->getCellPosition(columnId, row, true);
    // The cell position is relative to the table, while the field is a child of this component, so
    // the table's offset is added.
    cellEditor.setBounds(cell.translated(table->getX(), table->getY()).withWidth(std::max(0, cell.getWidth())));
    cellEditor.setVisible(true);
    cellEditor.setText(getCellText(row, columnId), true);
    cellEditor.grabKeyboardFocus();
    cellEditor.selectAll();
}

void AnchorListEditor::backgroundClicked(const juce::MouseEvent&)
{
    closeCellEditor();
}

void AnchorListEditor::sortOrderChanged(int, bool)
{
    updateSortedList();
}

bool AnchorListEditor::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto mods = key.getModifiers();
    // Only the plain key deletes. The result tells whether anything was removed, so with no
    // selection the key press passes on to other handlers.
    if (key.getKeyCode() == juce::KeyPress::deleteKey && !mods.isShiftDown() && !mods.isCtrlDown() &&
        !mods.isAltDown() && !mods.isCommandDown())
        return deleteCurrentSelection();
    return false;
}

void AnchorListEditor::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    closeCellEditor();
    editedColumn = -1;
}

void AnchorListEditor::textEditorReturnKeyPressed(juce::TextEditor& field)
{
    // Applied before the reset below, because applyCellEdit reads editedColumn to know which value
    // the text stands for.
    applyCellEdit(field.getText());
    closeCellEditor();
    editedColumn = -1;
}

// Runs the edit on the anchor list as one undoable step and refreshes the table. Returns false,
// with the edit not applied, when there is no anchor support, the clip refuses or its content lock
// is taken.
bool AnchorListEditor::editAnchors(const std::string& name,
                                   const std::function<void(std::vector<std::shared_ptr<Anchor>>&)>& edit)
{
    AnchorSupport* support = editor != nullptr ? editor->getAnchorSupport() : nullptr;
    if (support == nullptr)
        return false;
    auto* clip = dynamic_cast<audio::AudioClip*>(support);
    // A clip that is its own change manager makes the whole step itself. Otherwise the step is
    // opened and closed here around the change, or left out when there is no change manager.
    if (clip != nullptr && clip == changeManager)
    {
        if (!clip->editAnchors(name, edit, false))
            return false;
    }
    else
    {
        // A task or an undo that changes the clip meanwhile must not interleave with the edit.
        std::unique_lock<std::recursive_mutex> lock;
        if (clip != nullptr)
        {
            // Only tries the lock, so the caller gets a refusal instead of waiting for a running
            // task. The lock is held until the step is closed and released before the refresh.
            lock = clip->tryLockContent();
            if (!lock.owns_lock())
                return false;
        }
        if (changeManager != nullptr)
            changeManager->initChange(true, name);
        auto list = support->getAnchorList();
        edit(list);
        support->setAnchorList(std::move(list));
        if (changeManager != nullptr)
            changeManager->endChange();
    }
    refresh();
    return true;
}

void AnchorListEditor::applyCellEdit(const juce::String& text)
{
    if (editor == nullptr || editedAnchor == nullptr)
        return;
    // Works on a copy, so the listed anchor stays untouched if the text cannot be parsed. A
    // hand-edited anchor no longer counts as automatic.
    auto changed = std::make_shared<Anchor>(*editedAnchor);
    changed->m_automatic = false;
    const char* pattern = nullptr;
    if (editedColumn == nameColumn)
    {
        changed->setProperty(Anchor::nameProperty, text.toStdString(), true);
        pattern = "Renamed #ANCHORTYPE#";
    }
    else
    {
        std::int64_t time = 0;
        // Times are typed in the format the table shows, and blanks are ignored. Text that does
        // not parse ends the edit without a change or an undo step.
        if (!TimeString::parse(text.removeCharacters(" "), sampleRate(), listTimeFormat, time))
            return;
        switch (editedColumn)
        {
        case positionColumn:
            // The length is kept, so the end moves along: position 100 with length 50, moved to
            // 300, now ends at 350.
            changed->m_position = time;
            pattern = "Moved #ANCHORTYPE#";
            break;
        case endColumn:
            // The start stays fixed. With position 100, an end of 180 gives length 80, and an end
            // of 60 gives 0 rather than -40.
            changed->m_length = std::max<long long>(0, time - changed->m_position);
            pattern = "Moved end of #ANCHORTYPE#";
            break;
        case durationColumn:
            changed->m_length = time;
            pattern = "Changed duration of #ANCHORTYPE#";
            break;
        default:
            return;
        }
    }
    const auto original = editedAnchor;
    // Matches by pointer, so only the edited anchor is replaced, even if another has the same
    // values, and the copy takes its place in the list.
    editAnchors(stepName(pattern, original->m_type),
                [&](auto& list) { std::replace(list.begin(), list.end(), original, changed); });
}

bool AnchorListEditor::deleteCurrentSelection()
{
    AnchorSupport* support = editor != nullptr ? editor->getAnchorSupport() : nullptr;
    const auto selected = table->getSelectedRows();
    if (support == nullptr || selected.isEmpty())
        return false;
    // Collected as pointers before the edit, because editAnchors rebuilds rows and the selected
    // row numbers then no longer fit.
    std::vector<std::shared_ptr<Anchor>> removed;
    for (int i = 0; i < selected.size(); ++i)
        if (const int row = selected[i]; row >= 0 && row < static_cast<int>(rows.size()))
            removed.push_back(rows[size_t(row)]);
    const bool done = editAnchors(localization::translate("Remove anchor(s)"),
                                  [&](auto& list) { AnchorSupport::removeFrom(list, removed); });
    // A refused edit keeps the selection, so the user can try again.
    if (done)
        table->deselectAllRows();
    return done;
}

// Removes only the types this table shows; other anchors stay in the list.
void AnchorListEditor::clearAll()
{
    editAnchors(localization::translate("Remove all anchors"),
                [this](auto& list)
                {
                    list.erase(std::remove_if(list.begin(), list.end(),
                                              [this](const auto& a) { return shownTypes.count(a->m_type) != 0; }),
                               list.end());
                });
}

void AnchorListEditor::mouseDown(const juce::MouseEvent& event)
{
    if (!event.mods.isPopupMenu())
        return;
    juce::PopupMenu menu;
    menu.addItem(1, translatedText("Clear All"));
    menu.addItem(2, translatedText("Export CSV File..."));
    const int chosen = showMenu ? showMenu(menu, this) : 0;
    if (chosen == 1)
        clearAll();
    else if (chosen == 2)
        exportCsvWithPanel();
}

// Decides the CSV layout alone: From, To and Text with region markers, otherwise Position and
// Text.
bool AnchorListEditor::exportsRanges() const
{
    return shownTypes.count(AnchorType::regionMarker) != 0;
}

// Quotes a text for CSV and puts an apostrophe before each formula start: "=1+2" becomes "'=1+2"
// and "a; =b" becomes "a; '=b", while the plus in "1+2" stays as it is. Inner quotes are doubled
// last, so they cannot end the field early.
juce::String AnchorListEditor::csvTextField(const juce::String& text)
{
    // Spreadsheets run a cell that starts like this as a formula; a spreadsheet that splits on
    // semicolons or tabs (as some locales do) starts a cell after every one of them.
    const auto isFormulaStart = [](juce::juce_wchar c) { return c == '=' || c == '+' || c == '-' || c == '@'; };
    const auto isSeparator = [](juce::juce_wchar c)
    { return c == ',' || c == ';' || c == '\t' || c == '\r' || c == '\n'; };
    juce::String field;
    bool cellStart = true;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (cellStart && (isFormulaStart(c) || (field.isEmpty() && (c == '\t' || c == '\r'))))
            field << "'";
        field << juce::String::charToString(c);
        // Blanks after a separator may be trimmed away by the reader.
        if (isSeparator(c))
            cellStart = true;
        else if (c != ' ')
            cellStart = false;
    }
    return "\"" + field.replace("\"", "\"\"") + "\"";
}

// Writes the rows in the table's current sort order. Texts are quoted through csvTextField, times
// are written bare, and lines end in CR LF.
juce::String AnchorListEditor::createCsvText() const
{
    if (editor == nullptr)
        return {};
    const double rate = sampleRate();
    const auto time = [rate](long long samples) { return TimeString::format(samples, rate, listTimeFormat); };
    const bool ranges = exportsRanges();
    juce::String text;
    const juce::String lineEnd = "\r\n";
    if (ranges)
        text << csvTextField(translatedText("From")) << "," << csvTextField(translatedText("To")) << ","
             << csvTextField(translatedText("Text")) << lineEnd;
    else
        text << csvTextField(translatedText("Position")) << "," << csvTextField(translatedText("Text")) << lineEnd;
    for (const auto& anchor : rows)
    {
        text << time(anchor->m_position) << ",";
        if (ranges)
            text << time(anchor->m_position + anchor->m_length) << ",";
        text << csvTextField(anchorName(*anchor)) << lineEnd;
    }
    return text;
}

// Writes UTF-16 with the low byte first. The leading mark 0xfeff becomes the bytes FF FE, from
// which a reader learns the byte order.
juce::MemoryBlock AnchorListEditor::encodeUtf16(const juce::String& text)
{
    juce::MemoryOutputStream out;
    const auto unit = [&out](uint32_t u)
    {
        out.writeByte(static_cast<char>(u & 0xff));
        out.writeByte(static_cast<char>((u >> 8) & 0xff));
    };
    unit(0xfeff);
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = static_cast<uint32_t>(p.getAndAdvance());
        if (c >= 0x10000)
        {
            // Characters beyond 16 bits become a surrogate pair. For 0x1f600 the rest is 0xf600:
            // its upper bits 0x3d give 0xd83d, its lower ten bits 0x200 give 0xde00.
            unit(0xd800 + ((c - 0x10000) >> 10));
            unit(0xdc00 + ((c - 0x10000) & 0x3ff));
        }
        else
        {
            unit(c);
        }
    }
    return out.getMemoryBlock();
}

bool AnchorListEditor::exportCsv(const files::File& file, std::string& error) const
{
    if (editor == nullptr)
    {
        error = localization::translate("There is no clip to export.");
        return false;
    }
    const auto bytes = encodeUtf16(createCsvText());
    try
    {
        files::AtomicFileWriter writer(file);
        const auto size = static_cast<int>(bytes.getSize());
        // A short write skips the commit, and either failure is reported with the writer's error.
        // An exception, also from opening the writer, ends in the handler below.
        if (writer.getStream()->write(bytes.getData(), size) != size || !writer.commit())
        {
            error = writer.getError();
            return false;
        }
    }
    catch (const std::exception& failed)
    {
        error = failed.what();
        return false;
    }
    error.clear();
    return true;
}

void AnchorListEditor::exportCsvWithPanel()
{
    const files::FileFilter filter(localization::translate("Comma Separated File"), "csv");
    ui::NativeFileChooser chooser(translatedText("Export"), files::File(), filter);
    // Cancelling the dialog ends the export silently; only a failed write brings up the warning.
    if (!chooser.show(ui::FileChooserMode::saveFile) || chooser.getResults().isEmpty())
        return;
    const files::File file(chooser.getResults()[0].toStdString());
    std::string error;
    if (!exportCsv(file, error) && showWarning)
        showWarning(getName(), translatedText("Unable to open the file #FILE# for writing")
                                   .replace("#FILE#", juce::File(chooser.getResults()[0]).getFileName()));
}
} // namespace velmor
