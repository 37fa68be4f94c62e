// The plug-in manager and the folder list editor driven through the GUI harness with synthesised
// clicks and keys, and shown in the PNG gallery (build/gallery/plugin-manager*.png,
// build/gallery/path-list-editor.png).
#include "chain/plugins/PathListEditor.h"
#include "chain/plugins/PlugInManager.h"
#include "core/editing/EditingProperties.h"
#include "gui/widgets/FloatingDesktopWindow.h"
#include "tests/chain/ChildProcesses.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <sys/wait.h>

using namespace zelvane::test;
using velmor::PathListEditor;
using velmor::PlugInManager;
using namespace velmor::editing::properties;

namespace plugInManagerGalleryTest
{
namespace
{
// The ASSERT lines leave only this helper: a picture that can't be written marks the test as
// failed, but the test itself goes on.
void writePng(const juce::Image& image, const juce::String& name)
{
    const juce::File folder(ZELVANE_GALLERY_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    // FileOutputStream continues at the end of an existing file, so without this the new image
    // would land behind the one from an earlier run.
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(juce::Image(image), out));
}

// Keeps each report in order, so a test sees how often the editor reported as well as what; an
// empty array means it never did.
struct Reports : PathListEditor::Listener
{
    void pathListChanged(const juce::String& folders) override { texts.add(folders); }
    juce::StringArray texts;
};

std::vector<juce::String> folders(std::initializer_list<const char*> list)
{
    return std::vector<juce::String>(list.begin(), list.end());
}

// Path and ids both follow from the name, so different names make different plug-ins and a
// repeated name would replace the earlier entry in a known list.
juce::PluginDescription type(const char* name, const char* descriptive, const char* format, const char* category,
                             const char* maker, const char* version)
{
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = descriptive;
    d.pluginFormatName = format;
    d.category = category;
    d.manufacturerName = maker;
    d.version = version;
    d.fileOrIdentifier = juce::String("/plugins/") + name + ".vst3";
    d.uniqueId = d.deprecatedUid = static_cast<int>(juce::String(name).hashCode());
    return d;
}

// Moves, presses and releases at the row's centre, which must lie inside the visible part of the
// list. The extra modifiers are held for press and release alike, so with ctrl the row is added to
// the selection instead of replacing it.
void clickRow(juce::ListBox& list, int row, juce::ModifierKeys extra = {})
{
    const auto at = list.getRowPosition(row, true).getCentre();
    moveMouseTo(list, at);
    sendMouse(list, at, extra.withFlags(juce::ModifierKeys::leftButtonModifier));
    sendMouse(list, at, extra);
}

// Every test that scans runs in a TMPDIR of its own and ends with no child process left.
class PrivateTmp
{
public:
    PrivateTmp()
    {
        // The value is copied before setenv(), which may invalidate the pointer getenv() returned.
        // Whether it was set at all is kept apart, since an empty TMPDIR and an unset one are
        // restored differently.
        const char* previous = std::getenv("TMPDIR");
        m_had = previous != nullptr;
        m_previous = m_had ? previous : "";
        ::setenv("TMPDIR", m_folder.path().c_str(), 1);
    }
    // Instances nest when destroyed in reverse order: with one in the test and another inside
    // ManagerOnScreen, the inner one puts back the outer one's folder and the outer one then puts
    // back the original value.
    ~PrivateTmp()
    {
        if (m_had)
            ::setenv("TMPDIR", m_previous.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        EXPECT_EQ(childProcessesLeft(), juce::StringArray());
    }
    juce::File folder() const { return juce::File(m_folder.path()); }

private:
    ScratchFolder m_folder;
    bool m_had = false;
    std::string m_previous;
};

// A plug-in manager shown on screen, with its format list, known list and settings file private to
// the test, so that no stored user settings are read or changed.
struct ManagerOnScreen
{
    // The manager is built last because it works on the formats, the known list and the settings.
    // The default validator doesn't exist and suits tests that start no scan; those that scan pass
    // a script.
    explicit ManagerOnScreen(juce::File validator = juce::File("/nonexistent/validator"))
    {
        formats.addFormat(new juce::VST3PluginFormat());
        juce::PropertiesFile::Options options;
        settings = std::make_unique<juce::PropertiesFile>(tmp.folder().getChildFile("settings.xml"), options);
        manager = std::make_unique<PlugInManager>(formats, known, *settings, validator);
        manager->setLookAndFeel(&theme());
        screen = std::make_unique<OnScreen>(*manager);
        pump();
    }
    // The screen shows the manager, so it goes first. The pump then handles messages still queued
    // while the lists and settings exist.
    ~ManagerOnScreen()
    {
        screen.reset();
        manager.reset();
        pump();
    }
    // Formats, known list and settings object stay the same, so folders that turn up in the new
    // manager have come through the settings.
    void recreate(juce::File validator)
    {
        // Both resets are needed: assigning alone would construct the new manager before
        // destroying the old one, and it would read the settings before the folders were stored.
        screen.reset();
        manager.reset(); // stores the folders that the next one reads
        manager = std::make_unique<PlugInManager>(formats, known, *settings, validator);
        manager->setLookAndFeel(&theme());
        screen = std::make_unique<OnScreen>(*manager);
        pump();
    }

    // Declared first and so destroyed last: the check for left-over child processes runs after the
    // manager and its scanner are gone.
    PrivateTmp tmp;
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<PlugInManager> manager;
    std::unique_ptr<OnScreen> screen;
};
} // namespace

TEST(PathListEditorGallery, TextIsSplitAndReportedWithOk)
{
    // Empty parts are dropped and the report is joined afresh, so "/a;/b;;/c;" comes back as
    // "/a;/b;/c". Blanks belong to a folder name and don't split it.
    struct Case
    {
        const char* text;
        std::vector<juce::String> folders;
        const char* reported;
    } cases[] = {
        {"/a;/b;;/c;", folders({"/a", "/b", "/c"}), "/a;/b;/c"},
        {"", {}, ""},
        {";;", {}, ""},
        {"/one folder with blanks", folders({"/one folder with blanks"}), "/one folder with blanks"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        PathListEditor editor(c.text);
        editor.setSize(600, 400);
        Reports reports;
        editor.addListener(&reports);
        OnScreen screen(editor);
        EXPECT_EQ(editor.getFolders(), c.folders);
        clickOn(editor.getOkButton());
        // The expected array holds one element even for empty text, so OK must report exactly once
        // when there are no folders, with an empty string.
        EXPECT_EQ(reports.texts, juce::StringArray(c.reported));
        EXPECT_FALSE(editor.isVisible());
    }
}

TEST(PathListEditorGallery, EditsThroughButtonsAndDoubleClicks)
{
    PathListEditor editor("/A;/B;/C");
    editor.setSize(600, 400);
    editor.setLookAndFeel(&theme());
    Reports reports;
    editor.addListener(&reports);
    juce::StringArray answers; // what the folder chooser answers, in turn; "" is a cancel
    int asked = 0;
    // Stands in for the folder dialog. StringArray gives an empty string beyond its end, so a
    // question too many would act as a cancel; the counter is what reveals it.
    editor.setFolderChooser([&] { return answers[asked++]; });
    OnScreen screen(editor);
    pump();

    // Nothing selected: up, down and remove change nothing.
    for (auto* button : {&editor.getUpButton(), &editor.getDownButton(), &editor.getRemoveButton()})
        clickOn(*button);
    EXPECT_EQ(editor.getFolders(), folders({"/A", "/B", "/C"}));

    // Moves "/B" from row 1 to row 0. The selection goes along with the folder, so the second
    // click on Up meets the first row without selecting again.
    clickRow(editor.getList(), 1);
    clickOn(editor.getUpButton());
    EXPECT_EQ(editor.getFolders(), folders({"/B", "/A", "/C"}));
    EXPECT_EQ(editor.getList().getSelectedRow(), 0);
    clickOn(editor.getUpButton()); // already first
    EXPECT_EQ(editor.getFolders(), folders({"/B", "/A", "/C"}));
    clickRow(editor.getList(), 2);
    clickOn(editor.getDownButton()); // already last
    EXPECT_EQ(editor.getFolders(), folders({"/B", "/A", "/C"}));
    // "/B" goes back down to row 1 and stays selected, so Remove takes out "/B" and not the folder
    // it changed places with.
    clickRow(editor.getList(), 0);
    clickOn(editor.getDownButton());
    EXPECT_EQ(editor.getFolders(), folders({"/A", "/B", "/C"}));
    EXPECT_EQ(editor.getList().getSelectedRow(), 1);
    clickOn(editor.getRemoveButton());
    EXPECT_EQ(editor.getFolders(), folders({"/A", "/C"}));

    // The two Add clicks use up "/D" and the cancel; "/E" is left for the double-click further
    // down.
    answers = {"/D", "", "/E"};
    clickOn(editor.getAddButton());
    clickOn(editor.getAddButton()); // cancelled
    EXPECT_EQ(editor.getFolders(), folders({"/A", "/C", "/D"}));
    EXPECT_EQ(asked, 2);
    // A double-click replaces the row; one below the last row asks nothing.
    editor.listBoxItemDoubleClicked(0, mouseEvent(editor, {}, {}));
    editor.listBoxItemDoubleClicked(3, mouseEvent(editor, {}, {}));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(editor.getFolders(), folders({"/E", "/C", "/D"}));

    clickRow(editor.getList(), 1);
    pump();
    writePng(snapshot(editor), "path-list-editor");

    // The edits made above must not reach the listener when the editor is cancelled.
    clickOn(editor.getCancelButton());
    EXPECT_TRUE(reports.texts.isEmpty());
    EXPECT_FALSE(editor.isVisible());
}

TEST(PlugInManagerGallery, TableShowsKnownTypesThenDeactivatedFiles)
{
    ManagerOnScreen ui;
    ui.known.addType(type("Alpha", "Alpha", "VST3", "Fx", "Maker A", "1.0"));
    ui.known.addType(type("Beta", "Beta Wide", "VST3", "", "Maker B", "2.1"));
    ui.known.addType(type("Gamma", "Gamma", "VST3", "Fx|Delay", "Maker C", ""));
    ui.known.addToBlacklist("/plugins/Broken.vst3");
    ui.known.addToBlacklist("/other/Crashes.vst3");
    // The known list announces changes by an asynchronous message, so the table catches up only
    // once messages have run.
    pump(100);
    auto& m = *ui.manager;
    // Three known types fill rows 0 to 2 and the two blacklisted files rows 3 and 4.
    ASSERT_EQ(m.getNumRows(), 5);
    // An empty category shows as "-". The description leaves out a descriptive name equal to the
    // name: Alpha shows just "1.0", Beta "Beta Wide - 2.1", and Gamma, which has no version
    // either, nothing. Deactivated rows show the file name without its folder, and no format.
    struct Cell
    {
        int row, column;
        const char* text;
    } cells[] = {
        {0, 1, "Alpha"},
        {0, 3, "Fx"},
        {0, 5, "1.0"},
        {1, 3, "-"},
        {1, 5, "Beta Wide - 2.1"},
        {2, 5, ""},
        {2, 4, "Maker C"},
        {3, 1, "Broken.vst3"},
        {3, 5, "Deactivated (virtual instrument or failed to validate)"},
        {4, 1, "Crashes.vst3"},
        {4, 2, ""},
    };
    for (const auto& cell : cells)
        EXPECT_EQ(m.getCellText(cell.row, cell.column), cell.text) << cell.row << "," << cell.column;
    EXPECT_FALSE(m.isDeactivatedRow(2));
    EXPECT_TRUE(m.isDeactivatedRow(3));

    m.setSize(800, 400);
    pump();
    writePng(snapshot(m), "plugin-manager");

    // Clicking the "Format" header sorts, "Description" does not.
    auto& header = m.getTable().getHeader();
    ui.known.sort(juce::KnownPluginList::sortByManufacturer, false);
    pump(100);
    const auto firstName = m.getCellText(0, 1);
    // Header positions count from 0 but column ids from 1: position 4 is id 5, the description,
    // and must leave the order alone. Position 3, clicked next, is id 4, the maker, and brings
    // Maker A to the top.
    clickAt(header, header.getColumnPosition(4).getCentre());
    pump(100);
    EXPECT_EQ(m.getCellText(0, 1), firstName);
    clickAt(header, header.getColumnPosition(3).getCentre());
    pump(100);
    EXPECT_EQ(header.getSortColumnId(), 4);
    EXPECT_EQ(m.getCellText(0, 4), "Maker A");

    // A known row and a deactivated row, removed with the delete key.
    clickRow(m.getTable(), 0);
    clickRow(m.getTable(), 4, juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ(m.getTable().getNumSelectedRows(), 2);
    // The key press goes to the component with keyboard focus, so the table has to have it first.
    m.getTable().grabKeyboardFocus();
    pressKey(juce::KeyPress(juce::KeyPress::deleteKey));
    pump(100);
    EXPECT_EQ(ui.known.getNumTypes(), 2);
    EXPECT_EQ(ui.known.getBlacklistedFiles(), juce::StringArray("/plugins/Broken.vst3"));
    EXPECT_EQ(m.getNumRows(), 3);
}

TEST(PlugInManagerGallery, ScanFromTheButtonListsAndReportsFailuresWithTheirReason)
{
    PrivateTmp scripts;
    const auto plugins = scripts.folder().getChildFile("plugins");
    // Empty folders are enough, as a VST3 plug-in may be a folder and the script below decides the
    // outcome without loading anything.
    plugins.getChildFile("Good.vst3").createDirectory();
    plugins.getChildFile("Bad.vst3").createDirectory();
    const auto validator = scripts.folder().getChildFile("validator");
    // The script takes the plug-in path as its fourth argument and the result file as its sixth.
    // For Bad it kills itself with SIGSEGV, signal 11 in the alert below; otherwise it writes one
    // match. The sleep keeps the scan running long enough to see the buttons disabled. It is
    // written without header bytes and with plain line feeds, because "#!" must come first and a
    // carriage return would spoil the interpreter's name.
    validator.replaceWithText(
        "#!/bin/sh\nsleep 0.3\ncase \"$4\" in *Bad*) kill -SEGV $$;; esac\n"
        "printf '<?xml version=\"1.0\" encoding=\"UTF-8\"?><v success=\"1\"><match name=\"Good\" "
        "descriptiveName=\"Good\" pluginFormatName=\"VST3\" fileOrIdentifier=\"%s\"/></v>' \"$4\" > \"$6\"\n",
        false, false, "\n");
    validator.setExecutePermission(true);

    ManagerOnScreen ui(validator);
    auto& m = *ui.manager;
    // Limits the scan to the two prepared folders, so plug-ins installed on the machine don't
    // affect the result.
    m.getScanner().setVstFileSearchPath(juce::FileSearchPath(plugins.getFullPathName()));
    clickOn(m.getScanButton());
    EXPECT_EQ(m.getStatus(), "Starting scan...");
    // The status changes within the click, but the buttons are disabled only once messages have
    // run, so this waits for the start before the next wait looks for the end.
    ASSERT_TRUE(pumpUntil([&] { return !m.getScanButton().isEnabled(); }));
    EXPECT_FALSE(m.getRescanButton().isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return m.getScanButton().isEnabled(); }, 10000));
    EXPECT_TRUE(m.getRescanButton().isEnabled());
    EXPECT_EQ(m.getStatus(), "");
    EXPECT_TRUE(m.getLastAlert().contains("Bad.vst3: The plug-in crashed the validator (signal 11)"))
        << m.getLastAlert();
    pump(100);
    ASSERT_EQ(m.getNumRows(), 2);
    EXPECT_EQ(m.getCellText(0, 1), "Good");
    EXPECT_EQ(m.getCellText(1, 1), "Bad.vst3");
    writePng(snapshot(m), "plugin-manager-after-scan");
    // The failure alert is still open and modal. Cancelling takes effect through the message loop,
    // hence the pump.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pump();
}

TEST(PlugInManagerGallery, RescanAllEmptiesTheListAndAMissingValidatorIsReported)
{
    ManagerOnScreen ui(juce::File("/nonexistent/validator"));
    ui.known.addType(type("Alpha", "Alpha", "VST3", "Fx", "Maker A", "1.0"));
    ui.known.addToBlacklist("/plugins/Broken.vst3");
    clickOn(ui.manager->getRescanButton());
    // Checked before any messages run: the click itself empties both lists, so they are gone even
    // though the validator then can't be started.
    EXPECT_EQ(ui.known.getNumTypes(), 0);
    EXPECT_TRUE(ui.known.getBlacklistedFiles().isEmpty());
    ASSERT_TRUE(pumpUntil([&] { return ui.manager->getLastAlert().isNotEmpty(); }));
    EXPECT_TRUE(ui.manager->getLastAlert().contains("/nonexistent/validator"));
    EXPECT_EQ(ui.manager->getStatus(), "Starting scan...");
    EXPECT_TRUE(ui.manager->getScanButton().isEnabled());
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pump();
}

TEST(PlugInManagerGallery, FoldersAreEditedAndKeptForTheNextManager)
{
    ManagerOnScreen ui;
    auto& scanner = ui.manager->getScanner();
    scanner.setVstFileSearchPath(juce::FileSearchPath("/first;/second"));
    clickOn(ui.manager->getFoldersButton());
    auto* editor = ui.manager->getFolderEditor();
    ASSERT_NE(editor, nullptr);
    pump();
    EXPECT_TRUE(editor->isShowing());
    EXPECT_EQ(editor->getFolders(), folders({"/first", "/second"}));
    // Replaces the folder dialog, which would otherwise wait for a user.
    editor->setFolderChooser([] { return juce::String("/third"); });
    clickOn(editor->getAddButton());
    clickOn(editor->getOkButton());
    pump();
    // OK passes the folders to the scanner at once. Index 0 is VST3, the one format registered
    // here.
    EXPECT_EQ(scanner.getSearchPath(0).toString(), "/first;/second;/third");

    // Stored under the format's key when the manager goes, read by the next one.
    ui.recreate(juce::File("/nonexistent/validator"));
    EXPECT_EQ(ui.settings->getValue("lastPluginScanPath64_VST3"), "/first;/second;/third");
    // The scanner is fetched anew because the reference above came from the manager that
    // recreate() destroyed.
    EXPECT_EQ(ui.manager->getScanner().getSearchPath(0).toString(), "/first;/second;/third");
}

TEST(PlugInManagerGallery, MenuSortingChoiceIsStored)
{
    // The choice lives in a global container, not in the manager, so it is cleared before and
    // after to keep this test and others independent.
    _gPropertiesContainer.removeProperty(pluginMenuSorting, false);
    ManagerOnScreen ui;
    EXPECT_EQ(ui.manager->getSortingBox().getSelectedId(), 2);
    ui.manager->getSortingBox().setSelectedId(3, juce::sendNotificationSync);
    // The fallback differs from the expected value, so a choice that was never stored fails here.
    // The synchronous notification makes a pump unnecessary.
    EXPECT_EQ(_gPropertiesContainer.getProperty<velmor::editing::PlugInMenuSorting>(
                  pluginMenuSorting, velmor::editing::formatManufacturer),
              velmor::editing::formatCategory);
    _gPropertiesContainer.removeProperty(pluginMenuSorting, false);
}

TEST(PlugInManagerGallery, DroppedFilesAreValidatedOutOfProcess)
{
    PrivateTmp scripts;
    const auto dropped = scripts.folder().getChildFile("Dropped.vst3");
    dropped.createDirectory();
    const auto marker = scripts.folder().getChildFile("validated.txt");
    const auto validator = scripts.folder().getChildFile("validator");
    // The script notes the path it was given in the marker file, which shows that the dropped file
    // went through the separate validator process.
    validator.replaceWithText(
        "#!/bin/sh\necho \"$4\" > '" + marker.getFullPathName() +
            "'\nprintf '<?xml version=\"1.0\" encoding=\"UTF-8\"?><v success=\"1\"><match name=\"Dropped\" "
            "descriptiveName=\"Dropped\" pluginFormatName=\"VST3\" fileOrIdentifier=\"%s\"/></v>' \"$4\" > \"$6\"\n",
        false, false, "\n");
    validator.setExecutePermission(true);

    ManagerOnScreen ui(validator);
    // Blacklisted beforehand, to check that dropping a file deactivated earlier gives it another
    // chance and clears its entry.
    ui.known.addToBlacklist(dropped.getFullPathName());
    auto& m = *ui.manager;
    ASSERT_TRUE(m.isInterestedInFileDrag(juce::StringArray(dropped.getFullPathName())));
    m.filesDropped(juce::StringArray(dropped.getFullPathName()), 10, 10);
    EXPECT_EQ(m.getStatus(), "Starting scan...");
    // Waiting for the button alone could succeed at once, as it is still enabled until the scan
    // gets going; the listed type shows that the scan has delivered.
    ASSERT_TRUE(pumpUntil([&] { return m.getScanButton().isEnabled() && ui.known.getNumTypes() == 1; }, 10000));
    EXPECT_EQ(marker.loadFileAsString().trim(), dropped.getFullPathName());
    EXPECT_TRUE(ui.known.getBlacklistedFiles().isEmpty());
    pump(100);
    EXPECT_EQ(m.getNumRows(), 1);
    EXPECT_EQ(m.getCellText(0, 1), "Dropped");
}
} // namespace plugInManagerGalleryTest
