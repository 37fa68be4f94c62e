/*
 * Checks a table that lists, edits, deletes and exports a clip's anchors. Most tests build a
 * fixture around a ten-second silent clip, append anchors straight to the clip and refresh the
 * list, because the rows are read from the list and not from the clip. Input then goes in through
 * the list's own mouse, key and text handlers, and the results are read back from its rows, the
 * anchors and the clip's undo names. The export tests go from the quoting of one field through the
 * UTF-16 bytes to a whole file, which a separate CSV reader parses again.
 */
#include "editor/navigation/AnchorListEditor.h"

#include "core/files/File.h"
#include "core/text/TimeString.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace anchorListEditorTest
{
namespace
{
using velmor::Anchor;
using velmor::AnchorListEditor;
using velmor::AnchorType;
using zelvane::test::TestClipEditor;

// At this rate 48000 samples are one second and 48 are a millisecond, which is how the positions
// and time texts below convert.
constexpr double rate = 48000.0;

// Appends directly to the clip, so the tests must refresh the list afterwards. It leaves no undo
// step: the delete test finds the undo names still empty after five calls.
std::shared_ptr<Anchor> addAnchor(velmor::audio::AudioClip& clip, AnchorType type, long long position,
                                  const std::string& name, long long length = 0)
{
    auto a = std::make_shared<Anchor>(type, position, length);
    a->setProperty(Anchor::nameProperty, name, false);
    clip.appendAnchor(a);
    return a;
}

// An anchor without a name reads as an empty string, so callers cannot tell a missing name from an
// empty one.
std::string nameOf(const Anchor& a)
{
    return a.getProperty<std::string>(Anchor::nameProperty, std::string());
}

// Wires a list to an editor without a window. The list keeps a pointer to the editor member, so a
// fixture must stay where it was built and not be copied or moved.
struct ListFixture
{
    explicit ListFixture(std::set<AnchorType> types = {AnchorType::trackSplit})
        : editor(zelvane::test::makeSilentClip(480000)), list(std::move(types))
    {
        list.editor = &editor;
        list.changeManager = editor.getChangeManager();
        list.setBounds(0, 0, 300, 200);
    }
    void refresh() { list.refresh(); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& a : list.getRows())
            result.push_back(nameOf(*a));
        return result;
    }
    // Follows the order of a real edit: the double click picks the cell and opens its text field,
    // the text is replaced without a change message, and Return commits it. The return handler
    // receives just the text field, so the cell has to be chosen first.
    void edit(int row, int column, const juce::String& text)
    {
        list.cellDoubleClicked(row, column, zelvane::test::mouseEvent(list, {}, {}));
        list.getCellEditor().setText(text, false);
        list.textEditorReturnKeyPressed(list.getCellEditor());
    }

    // Declared before the list so that it is built first and destroyed last, and the list's
    // pointer to it stays valid for the list's whole life.
    TestClipEditor editor;
    AnchorListEditor list;
};

std::string readFile(const std::string& path)
{
    // Binary mode keeps CR LF pairs and zero bytes as they are on disk. A file that cannot be
    // opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AnchorListEditor, ColumnsFollowTheShownTypes)
{
    // Types marking a single point give two columns; types with a length add an end and a
    // duration, and the position column is then titled "Begin".
    const struct
    {
        std::set<AnchorType> types;
        std::vector<const char*> titles;
    } cases[] = {
        {{AnchorType::trackSplit}, {"Name", "Position"}},
        {{AnchorType::label, AnchorType::trackSplit}, {"Name", "Position"}},
        {{AnchorType::regionMarker}, {"Name", "Begin", "End", "Duration"}},
        {{AnchorType::samplerLoop}, {"Name", "Begin", "End", "Duration"}},
    };
    for (const auto& c : cases)
    {
        AnchorListEditor list(c.types);
        auto& header = list.getTable().getHeader();
        // Stops the test on a mismatch, since the loop below uses the column index to read the
        // titles.
        ASSERT_EQ(header.getNumColumns(true), int(c.titles.size()));
        for (int i = 0; i < header.getNumColumns(true); ++i)
            EXPECT_EQ(header.getColumnName(header.getColumnIdOfIndex(i, true)), juce::String(c.titles[size_t(i)]));
        EXPECT_EQ(header.getSortColumnId(), AnchorListEditor::positionColumn);
    }
}

TEST(AnchorListEditor, ListsTheShownTypesSortedByTheChosenColumn)
{
    ListFixture f;
    auto& clip = f.editor.clip();
    // Added out of order on purpose: by position the rows must come out as 0, 48000, 96000,
    // 144000, which is abc, b, ab, a.
    addAnchor(clip, AnchorType::trackSplit, 96000, "ab");
    addAnchor(clip, AnchorType::label, 1000, "label is not listed");
    addAnchor(clip, AnchorType::trackSplit, 48000, "b");
    addAnchor(clip, AnchorType::trackSplit, 144000, "a");
    addAnchor(clip, AnchorType::trackSplit, 0, "abc");
    f.refresh();
    EXPECT_EQ(f.names(), (std::vector<std::string>{"abc", "b", "ab", "a"}));
    EXPECT_EQ(f.list.getCellText(1, AnchorListEditor::positionColumn), "00:00:01:000");
    // Four rows have the indices 0 to 3, so this asks for a row past the end, which must give
    // empty text.
    EXPECT_EQ(f.list.getCellText(4, AnchorListEditor::nameColumn), "");

    // Descending by name: a name comes before its proper prefixes and before smaller names.
    f.list.getTable().getHeader().setSortColumnId(AnchorListEditor::nameColumn, false);
    f.refresh();
    EXPECT_EQ(f.names(), (std::vector<std::string>{"b", "abc", "ab", "a"}));
}

TEST(AnchorListEditor, CellEditsAreNamedUndoSteps)
{
    ListFixture f({AnchorType::regionMarker});
    auto& clip = f.editor.clip();
    addAnchor(clip, AnchorType::regionMarker, 48000, "Chorus", 48000);
    f.refresh();

    const auto undoNames = [&]
    {
        const auto names = clip.getUndoNames();
        return std::vector<std::string>(names.begin(), names.end());
    };
    // Looks the row up again on each call, so a check after an edit also holds if the list has
    // rebuilt its rows.
    const auto row = [&] { return f.list.getRows().at(0); };

    f.edit(0, AnchorListEditor::positionColumn, "00: 00 :02 :000"); // spaces are dropped
    EXPECT_EQ(row()->m_position, 96000);
    // Text that is not a time is ignored: the position stays and no step is recorded, which is why
    // six edits leave five undo names below.
    f.edit(0, AnchorListEditor::positionColumn, "no time");
    EXPECT_EQ(row()->m_position, 96000);
    // 3.5 s is sample 168000; less the position 96000 that gives a length of 72000. Editing the
    // end leaves the start alone.
    f.edit(0, AnchorListEditor::endColumn, "00:00:03:500");
    EXPECT_EQ(row()->m_length, 72000);
    EXPECT_EQ(f.list.getCellText(0, AnchorListEditor::endColumn), "00:00:03:500");
    // 1 s is sample 48000, before the start at 96000. The length stops at 0 instead of going
    // negative, and the edit still counts as a step.
    f.edit(0, AnchorListEditor::endColumn, "00:00:01:000"); // before the position
    EXPECT_EQ(row()->m_length, 0);
    f.edit(0, AnchorListEditor::durationColumn, "00:00:00:500");
    EXPECT_EQ(row()->m_length, 24000);
    f.edit(0, AnchorListEditor::nameColumn, "");
    EXPECT_EQ(nameOf(*row()), "");
    EXPECT_EQ(undoNames(), (std::vector<std::string>{"Moved Region marker", "Moved end of Region marker",
                                                     "Moved end of Region marker", "Changed duration of Region marker",
                                                     "Renamed Region marker"}));
    EXPECT_FALSE(f.list.getCellEditor().isVisible());
    EXPECT_EQ(f.list.getEditedColumn(), -1);

    // Takes back all five steps at once, so the position and the name must both return to their
    // first values.
    clip.undo(5);
    f.refresh();
    EXPECT_EQ(row()->m_position, 48000);
    EXPECT_EQ(nameOf(*row()), "Chorus");
}

TEST(AnchorListEditor, DeleteKeyRemovesTheSelectedRowsAsOneStep)
{
    ListFixture f;
    auto& clip = f.editor.clip();
    for (int i = 0; i < 5; ++i)
        addAnchor(clip, AnchorType::trackSplit, i * 48000, "T" + std::to_string(i));
    f.refresh();
    const juce::KeyPress deleteKey(juce::KeyPress::deleteKey);
    // With no selection the key is reported as not handled and, as the next check shows, no empty
    // undo step is made.
    EXPECT_FALSE(f.list.keyPressed(deleteKey, &f.list.getTable())) << "nothing selected";
    EXPECT_TRUE(clip.getUndoNames().empty());

    // The last argument clears the earlier selection; the next two calls pass false there and add
    // to it, giving rows 0, 2 and 4.
    f.list.getTable().selectRow(0, false, true);
    f.list.getTable().selectRow(2, false, false);
    f.list.getTable().selectRow(4, false, false);
    // The modifiers are part of the key, so Shift with Delete must not remove the selected rows.
    EXPECT_FALSE(f.list.keyPressed(juce::KeyPress(juce::KeyPress::deleteKey, juce::ModifierKeys::shiftModifier, 0),
                                   &f.list.getTable()));
    EXPECT_TRUE(f.list.keyPressed(deleteKey, &f.list.getTable()));
    // Read without a refresh: the list has to update its own rows after a deletion.
    EXPECT_EQ(f.names(), (std::vector<std::string>{"T1", "T3"}));
    EXPECT_EQ(clip.getUndoNames(), std::list<std::string>{"Remove anchor(s)"});
}

TEST(AnchorListEditor, ClearAllRemovesOnlyTheShownTypes)
{
    ListFixture f;
    auto& clip = f.editor.clip();
    addAnchor(clip, AnchorType::trackSplit, 0, "a");
    addAnchor(clip, AnchorType::label, 10, "kept");
    addAnchor(clip, AnchorType::trackSplit, 20, "b");
    f.refresh();
    int menuCalls = 0;
    // Stands in for the popup menu, which would otherwise wait for a user. The returned number is
    // the chosen item, and 1 leads to the removal.
    f.list.showMenu = [&](juce::PopupMenu&, juce::Component*)
    {
        ++menuCalls;
        return 1;
    };
    f.list.mouseDown(
        zelvane::test::mouseEvent(f.list.getTable(), {20, 40}, {20, 40}, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ(menuCalls, 1);
    EXPECT_TRUE(f.list.getRows().empty());
    ASSERT_EQ(clip.getAnchorList().size(), 1u);
    EXPECT_EQ(nameOf(*clip.getAnchorList()[0]), "kept");
    EXPECT_EQ(clip.getUndoNames(), std::list<std::string>{"Remove all anchors"});
}

TEST(AnchorListEditor, TextFieldsAreQuotedAndNeutralised)
{
    // Each field is wrapped in quotes and inner quotes are doubled. An apostrophe goes before =,
    // +, - or @ at the start of the text or after a separator, even with a space between, as in
    // "a, +1". The same signs inside a word, as in "a=b" or "y-z", stay as they are.
    const struct
    {
        const char* text;
        const char* field;
    } cases[] = {
        {"Side A", "\"Side A\""},
        {"", "\"\""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"=1+1", "\"'=1+1\""},
        {"+1", "\"'+1\""},
        {"-1", "\"'-1\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\tx", "\"'\tx\""},
        {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
        {"a=b", "\"a=b\""},
        // Spreadsheets that split on semicolons or tabs start a cell after each.
        {"Track;=1+1", "\"Track;'=1+1\""},
        {"Track\t=HYPERLINK(\"x\")", "\"Track\t'=HYPERLINK(\"\"x\"\")\""},
        {"a, +1", "\"a, '+1\""},
        {"x;y-z", "\"x;y-z\""},
        {"one\n@two", "\"one\n'@two\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnchorListEditor::csvTextField(juce::String::fromUTF8(c.text)), juce::String::fromUTF8(c.field))
            << c.text;
}

TEST(AnchorListEditor, Utf16EncodingHasTheByteOrderMarkAndSurrogatePairs)
{
    const auto bytes = AnchorListEditor::encodeUtf16(juce::String::fromUTF8("A\xc3\xa9\xf0\x9f\x8e\xb5"));
    // The byte order mark comes first, then each unit with its low byte first, so 'A' is followed
    // by 0. The last character needs two units, which makes ten bytes with no terminating zero.
    const unsigned char expected[] = {0xff, 0xfe, 'A', 0, 0xe9, 0, 0x3c, 0xd8, 0xb5, 0xdf};
    ASSERT_EQ(bytes.getSize(), sizeof(expected));
    EXPECT_EQ(std::memcmp(bytes.getData(), expected, sizeof(expected)), 0);
}

/** Reads a UTF-16 CSV file with Python's csv module and returns its rows as JSON. */
juce::var readWithPython(const std::string& csvPath, const zelvane::test::ScratchFolder& folder)
{
    const auto script = folder.child("read.py");
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before Python starts. The empty newline setting keeps line breaks inside
    // quoted fields, and writing bytes to stdout avoids the console's encoding.
    std::ofstream(script) << "import csv, json, sys\n"
                             "with open(sys.argv[1], encoding='utf-16', newline='') as f:\n"
                             "    rows = list(csv.reader(f))\n"
                             "sys.stdout.buffer.write(json.dumps(rows, ensure_ascii=False).encode('utf-8'))\n";
    juce::ChildProcess python;
    if (!python.start(juce::StringArray{"python3", juce::String(script), juce::String(csvPath)}))
        return {};
    // Waits for the process to end. If Python fails, its error text is not valid JSON and the
    // result is not an array, which the caller checks.
    const auto output = python.readAllProcessOutput();
    return juce::JSON::parse(output);
}

TEST(AnchorListEditor, HostileTitlesSurviveACsvReader)
{
    if (!juce::File("/usr/bin/python3").existsAsFile())
        GTEST_SKIP() << "python3 is not installed";
    ListFixture f({AnchorType::regionMarker});
    auto& clip = f.editor.clip();
    const std::vector<std::string> titles = {"Side A, Track 1",
                                             "He said \"stop\"",
                                             "=cmd|' /C calc'!A0",
                                             "+SUM(1,2)",
                                             "-3",
                                             "@ME",
                                             "line one\r\nline two",
                                             "Track;=1+1",
                                             "Track\t=HYPERLINK(\"http://x\")",
                                             "\xc3\x84rger \xe2\x99\xab \xf0\x9f\x8e\xb5",
                                             ""};
    // Anchors start one second apart, so the order by position equals the order of the titles, and
    // title i is expected in CSV row i + 1, after the heading.
    for (size_t i = 0; i < titles.size(); ++i)
        addAnchor(clip, AnchorType::regionMarker, static_cast<long long>(i) * 48000, titles[i], 24000);
    f.refresh();

    zelvane::test::ScratchFolder folder;
    const auto path = folder.child("tracks.csv");
    std::string error;
    ASSERT_TRUE(f.list.exportCsv(velmor::files::File(path), error)) << error;
    const auto raw = readFile(path);
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ(raw.substr(0, 2), std::string("\xff\xfe"));
    // The length 4 is given because the text contains zero bytes, at which a plain C string would
    // end. These are CR and LF as two-byte units.
    EXPECT_EQ(raw.substr(raw.size() - 4), std::string("\r\0\n\0", 4));

    const auto rows = readWithPython(path, folder);
    ASSERT_TRUE(rows.isArray()) << "python could not read the file";
    ASSERT_EQ(rows.size(), int(titles.size()) + 1);
    EXPECT_EQ(rows[0][0].toString(), "From");
    EXPECT_EQ(rows[0][1].toString(), "To");
    EXPECT_EQ(rows[0][2].toString(), "Text");
    for (size_t i = 0; i < titles.size(); ++i)
    {
        const auto& row = rows[int(i) + 1];
        // A comma, quote or line break that escaped its quoting would change the number of cells
        // or rows.
        ASSERT_EQ(row.size(), 3) << titles[i];
        EXPECT_EQ(row[0].toString(), velmor::TimeString::format(static_cast<long long>(i) * 48000, rate, {}));
        EXPECT_EQ(row[1].toString(), velmor::TimeString::format(static_cast<long long>(i) * 48000 + 24000, rate, {}));
        const auto title = juce::String::fromUTF8(titles[i].c_str());
        // Every formula start, at the front or after a separator, has an apostrophe before it,
        // and nothing else is changed.
        const auto cell = row[2].toString();
        // Some titles hold apostrophes of their own, so they are removed from both sides; whatever
        // else differs is a real change to the text.
        EXPECT_EQ(cell.removeCharacters("'"), title.removeCharacters("'")) << titles[i];
        for (int at = 0; at < cell.length(); ++at)
        {
            // Treats the character after any separator as a cell start, as a program splitting on
            // it would. In "Track;'=1+1" the character after the semicolon is the apostrophe, so
            // the check passes.
            const bool cellStart = at == 0 || juce::String(",;\t\r\n").containsChar(cell[at - 1]);
            if (cellStart && juce::String("=+-@").containsChar(cell[at]))
                ADD_FAILURE() << "a formula starts at " << at << " of " << cell;
        }
    }
}

TEST(AnchorListEditor, PositionLayoutForTrackSplits)
{
    ListFixture f;
    addAnchor(f.editor.clip(), AnchorType::trackSplit, 72000, "Two");
    addAnchor(f.editor.clip(), AnchorType::trackSplit, 0, "One");
    f.refresh();
    // Track splits have no end, so there is one time column instead of From and To. Times are not
    // quoted, rows follow position and not insertion, and the last line also ends in CR LF; 72000
    // samples are 1.5 s.
    EXPECT_EQ(f.list.createCsvText(), "\"Position\",\"Text\"\r\n00:00:00:000,\"One\"\r\n00:00:01:500,\"Two\"\r\n");
}

TEST(AnchorListEditor, AFailedExportLeavesTheOldFileWhole)
{
    ListFixture f;
    // Fifty rows encode to about 2.5 KB, well over the 512-byte limit set below, so the write is
    // sure to run out of room.
    for (int i = 0; i < 50; ++i)
        addAnchor(f.editor.clip(), AnchorType::trackSplit, i * 4800, "Track " + std::to_string(i));
    f.refresh();
    zelvane::test::ScratchFolder folder;
    const auto path = folder.child("tracks.csv");
    const std::string old = "an earlier export that must survive a failed one";
    std::ofstream(path, std::ios::binary) << old;
    std::string error;
    {
        // As on a full disk: the new text does not fit.
        zelvane::test::FileSizeLimit limit(512);
        // The limit lasts just for this block, so the reads and the second export after it run
        // without it.
        EXPECT_FALSE(f.list.exportCsv(velmor::files::File(path), error));
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(readFile(path), old);

    // A good export replaces the whole file.
    EXPECT_TRUE(f.list.exportCsv(velmor::files::File(path), error)) << error;
    // Equal sizes show that nothing of the earlier content remains after the new text.
    EXPECT_EQ(readFile(path).size(), f.list.encodeUtf16(f.list.createCsvText()).getSize());
    // Runs after both exports, so a temporary file left by the failed one would be counted too.
    const auto files = juce::File(folder.path()).findChildFiles(juce::File::findFiles, false);
    EXPECT_EQ(files.size(), 1) << "no temporary file is left behind";
}
} // namespace
} // namespace anchorListEditorTest
