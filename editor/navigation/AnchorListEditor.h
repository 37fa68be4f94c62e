#pragma once

#include "gui/docking/DockableComponent.h"
#include "model/content/Anchor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velmor
{
class BaseEditor;
class ChangeManager;

namespace files
{
class File;
}

/** A dockable, sortable table of the anchors of an editor's clip, restricted to some anchor types
    (the restoration page lists the track splits). A row click selects the anchor's range and moves
    the cursor there; a double-click opens a text field over the cell to rename the anchor or type
    a new time; the delete key removes the selected rows; the right-button menu clears the listed
    anchors or exports them as a CSV file. Every change is one undo step of the change manager.

    Anchors in a list are never changed: an edit puts a changed copy in the anchor's place, holding
    the clip's content lock (an edit while the clip is busy does nothing). Message thread only.

    Use: construct with the types, set editor and changeManager (the editor's), then call
    updateSortedList() and refresh the table after every content change of the editor. */
class AnchorListEditor : public ui::DockableComponent,
                         public juce::TextEditor::Listener,
                         public juce::TableListBoxModel,
                         public juce::KeyListener
{
public:
    enum ColumnIds : int
    {
        nameColumn = 1,
        positionColumn = 2, ///< "Begin" when ranges are shown
        endColumn = 3,
        durationColumn = 4
    };

    explicit AnchorListEditor(std::set<AnchorType> shownTypes);
    ~AnchorListEditor() override;

    BaseEditor* editor = nullptr;
    ChangeManager* changeManager = nullptr;

    /** Reads the anchors of the shown types from the editor, in the table's sort order. */
    void updateSortedList();
    /** updateSortedList, then redraws the table. */
    void refresh();
    /** Removes the selected rows as one undo step; false when nothing was removed. */
    bool deleteCurrentSelection();
    /** Removes every anchor of the shown types as one undo step. */
    void clearAll();
    juce::String getCellText(int row, int columnId) const;

    /** Whether the file carries ranges (from, to, text) rather than positions (position, text). */
    bool exportsRanges() const;
    /** The whole CSV text: a header line and one line per row in table order, CR LF line ends.
        Every text field is quoted as RFC 4180 describes; a name that a
        spreadsheet would read as a formula is neutralised. Empty without an editor. */
    juce::String createCsvText() const;
    /** One text field of the file, always quoted (RFC 4180): a =, +, -, or @ that starts it, or
        that follows a comma, semicolon, tab or line break (blanks between), and a leading tab or
        CR get an apostrophe before them, so that spreadsheets show text whatever they split on. */
    static juce::String csvTextField(const juce::String& text);
    /** UTF-16 little-endian bytes with a byte-order mark; characters beyond the basic plane become
        surrogate pairs. */
    static juce::MemoryBlock encodeUtf16(const juce::String& text);
    /** Writes the CSV text to the file as one atomic save: a failed save leaves an existing file
        as it was. False (with the reason in error) when the file could not be written. */
    bool exportCsv(const files::File& file, std::string& error) const;
    /** Asks for the target with the save panel, then exports; a failure shows a warning. */
    void exportCsvWithPanel();

    const std::vector<std::shared_ptr<Anchor>>& getRows() const { return rows; }
    const std::set<AnchorType>& getShownTypes() const { return shownTypes; }
    juce::TableListBox& getTable() { return *table; }
    juce::TextEditor& getCellEditor() { return cellEditor; }
    int getEditedColumn() const { return editedColumn; }

    /** Shows the right-button menu and returns the chosen id (0 none); tests replace it. */
    std::function<int(juce::PopupMenu&, juce::Component*)> showMenu;
    /** Shows a warning (title, message); tests replace it. */
    std::function<void(const juce::String&, const juce::String&)> showWarning;

    // The table model.
    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics& g, int row, int columnId, int width, int height, bool selected) override;
    void cellClicked(int row, int columnId, const juce::MouseEvent& event) override;
    void cellDoubleClicked(int row, int columnId, const juce::MouseEvent& event) override;
    void backgroundClicked(const juce::MouseEvent& event) override;
    void sortOrderChanged(int columnId, bool forwards) override;

    // Keys of the table, the cell field, the menu.
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    using ui::DockableComponent::keyPressed;
    void textEditorReturnKeyPressed(juce::TextEditor& field) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& field) override;
    void mouseDown(const juce::MouseEvent& event) override;

    void paint(juce::Graphics&) override {}
    void resized() override;

private:
    /** Applies the open cell edit; nothing when the text is no time or there is no editor. */
    void applyCellEdit(const juce::String& text);
    /** Runs an edit of the anchor list as one named undo step under the clip's content lock. */
    bool editAnchors(const std::string& stepName,
                     const std::function<void(std::vector<std::shared_ptr<Anchor>>&)>& edit);
    double sampleRate() const;
    void closeCellEditor();

    juce::TextEditor cellEditor{"AnchorTextEditor"};
    std::shared_ptr<Anchor> editedAnchor;
    int editedColumn = -1;
    std::vector<std::shared_ptr<Anchor>> rows;
    std::set<AnchorType> shownTypes;
    std::unique_ptr<juce::TableListBox> table;
};
} // namespace velmor
