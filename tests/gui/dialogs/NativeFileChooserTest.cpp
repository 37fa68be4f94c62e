/*
 * Exercises the file chooser at three levels: with a scripted panel standing in for the window,
 * with the panel component built directly from a request, and with the real dialog in its modal
 * loop. In each case the chooser turns its title, initial file, directory and file types into a
 * request, and a panel turns that into an answer with paths and a type index. The panel that the
 * chooser uses is static state, so a scripted panel has to be destroyed before a test that needs
 * the real dialog. Button clicks arrive through the message queue, so the component tests run the
 * dispatch loop before they look at the answers.
 */
#include "gui/dialogs/NativeFileChooser.h"
#include "gui/dialogs/FilePanelComponent.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestFolders.h"

#include <functional>

using velmor::files::File;
using velmor::files::FileFilter;
using velmor::ui::FileChooserMode;
using velmor::ui::FilePanel;
using velmor::ui::FilePanelAnswer;
using velmor::ui::FilePanelComponent;
using velmor::ui::FilePanelRequest;
using velmor::ui::NativeFileChooser;

namespace
{
// The tests refer to these types by position: 0 is WAV, 1 is AIFF. AIFF has three extensions so
// that a match on the second or third one can be told apart from a match on the first.
std::vector<FileFilter> audioTypes()
{
    return {FileFilter("WAV", "wav"), FileFilter("AIFF", std::vector<std::string>{"aiff", "aif", "aifc"})};
}

/** Answers the chooser as a user would, without a window, and remembers what it was shown. */
class ScriptedPanel : public FilePanel
{
public:
    // Registers itself for every chooser, since the panel is set through a static call. The
    // destructor sets nullptr instead of restoring an earlier panel, so the lifetimes of two
    // scripted panels must not overlap: the first to go would unregister the other.
    explicit ScriptedPanel(FilePanelAnswer answer) : m_answer(std::move(answer)) { NativeFileChooser::setPanel(this); }
    ~ScriptedPanel() override { NativeFileChooser::setPanel(nullptr); }
    FilePanelAnswer run(const FilePanelRequest& request) override
    {
        // Keeps a copy, so the request can still be checked after show() has returned.
        shown.push_back(request);
        return m_answer;
    }
    std::vector<FilePanelRequest> shown;

private:
    FilePanelAnswer m_answer;
};

// Returns void because ASSERT_TRUE needs that. A failure ends only this helper; the calling test
// is marked as failed but runs on.
void touch(const juce::File& file)
{
    ASSERT_TRUE(file.replaceWithText("x"));
}
} // namespace

TEST(NativeFileChooser, SelectsTheTypeOfTheInitialFileAndRenamesWithThePickedType)
{
    // The extension aif is the second one of type 1, so the whole list of a type has to be
    // searched, not just its first entry.
    NativeFileChooser chooser("Save", File("/a/b.aif"), audioTypes());
    EXPECT_EQ(chooser.getSelectedFilter(), 1);
    const auto request = chooser.makeRequest(FileChooserMode::saveFile);
    EXPECT_EQ(request.proposedName, "b.aif");
    EXPECT_EQ(request.typeTitles, juce::StringArray({"WAV (*.wav)", "AIFF (*.aiff;*.aif;*.aifc)"}));
    EXPECT_EQ(request.selectedType, 1);
    // Picking a type swaps the extension of the given name and also moves the chooser's own
    // selection, which the next line reads back.
    EXPECT_EQ(chooser.selectFormat(0, "b.aif"), "b.wav");
    EXPECT_EQ(chooser.getSelectedFilter(), 0);
    EXPECT_EQ(chooser.selectFormat(7, "b.wav"), "b.wav"); // no such type: nothing changes
    EXPECT_EQ(chooser.getSelectedFilter(), 0);

    // Without an extension there is nothing to match and the first type is used. The next line
    // shows that a dot in a folder name, as in a.d, does not count as an extension.
    EXPECT_EQ(NativeFileChooser("Save", File("/a/b"), audioTypes()).getSelectedFilter(), 0);
    EXPECT_EQ(NativeFileChooser("Save", File("/a.d/b"), audioTypes()).getSelectedFilter(), 0);
    // Matching ignores case, and the proposed name below keeps the spelling it came with:
    // take.AIFC becomes neither lower case nor aiff.
    EXPECT_EQ(NativeFileChooser("Save", File("take.AIFC"), audioTypes()).getSelectedFilter(), 1);
    EXPECT_EQ(
        NativeFileChooser("Save", File("take.AIFC"), audioTypes()).makeRequest(FileChooserMode::saveFile).proposedName,
        "take.AIFC");
}

TEST(NativeFileChooser, OnlyAConfirmedPanelAddsResults)
{
    NativeFileChooser chooser("Open", File(), audioTypes());
    chooser.setDirectory("/music");
    {
        // The answer carries a path although it is not confirmed, so the empty results below prove
        // that the flag decides, not the presence of paths.
        ScriptedPanel cancelled(FilePanelAnswer{false, {"/music/ignored.wav"}, 0});
        EXPECT_FALSE(chooser.show(FileChooserMode::openFile));
        ASSERT_EQ(cancelled.shown.size(), 1u);
        EXPECT_EQ(cancelled.shown[0].directory, "/music");
        EXPECT_FALSE(cancelled.shown[0].allowSeveral);
    }
    EXPECT_TRUE(chooser.getResults().isEmpty());
    {
        ScriptedPanel confirmed(FilePanelAnswer{true, {"/music/a.wav"}, 0});
        EXPECT_TRUE(chooser.show(FileChooserMode::openFile));
        EXPECT_TRUE(chooser.show(FileChooserMode::openFile));
    }
    // Results add up over calls: two confirmed runs with the same answer give the path twice,
    // neither cleared in between nor merged as a duplicate.
    EXPECT_EQ(chooser.getResults(), juce::StringArray({"/music/a.wav", "/music/a.wav"}));

    // Several files only when the caller allows it.
    ScriptedPanel panel(FilePanelAnswer{false, {}, 0});
    // The openFiles mode alone is not enough. The first request still allows a single file, and
    // only the one made after setAllowSeveral(true) allows several.
    chooser.show(FileChooserMode::openFiles);
    chooser.setAllowSeveral(true);
    chooser.show(FileChooserMode::openFiles);
    EXPECT_FALSE(panel.shown[0].allowSeveral);
    EXPECT_TRUE(panel.shown[1].allowSeveral);
}

TEST(FilePanelComponent, PickingATypeChangesTheNameAndTheListedFiles)
{
    zelvane::test::ScratchFolder folder;
    const juce::File root(folder.path());
    touch(root.getChildFile("one.wav"));
    touch(root.getChildFile("two.aif"));

    // The initial file supplies only the name b.aif and type 1 here; setDirectory then points the
    // request at the scratch folder, away from /a.
    NativeFileChooser chooser("Save", File("/a/b.aif"), audioTypes());
    chooser.setDirectory(root.getFullPathName());
    FilePanelComponent panel(chooser.makeRequest(FileChooserMode::saveFile));
    std::vector<FilePanelAnswer> answers;
    panel.onClose = [&](const FilePanelAnswer& a) { answers.push_back(a); };
    EXPECT_EQ(panel.getBrowser().getSelectedFile(0).getFileName(), "b.aif");
    EXPECT_EQ(panel.getTypeBox().getText(), "AIFF (*.aiff;*.aif;*.aifc)");
    EXPECT_TRUE(panel.getBrowser().isFileSuitable(root.getChildFile("two.aif")));
    EXPECT_FALSE(panel.getBrowser().isFileSuitable(root.getChildFile("one.wav")));

    // The synchronous notification runs the change handler before this call returns, so the name
    // and the filter can be checked without running the message loop.
    panel.getTypeBox().setSelectedItemIndex(0, juce::sendNotificationSync);
    EXPECT_EQ(panel.getBrowser().getSelectedFile(0).getFileName(), "b.wav");
    EXPECT_TRUE(panel.getBrowser().isFileSuitable(root.getChildFile("one.wav")));
    EXPECT_FALSE(panel.getBrowser().isFileSuitable(root.getChildFile("two.aif")));

    // triggerClick only posts the click. The 50 ms of dispatching deliver it; without them the
    // list of answers would still be empty.
    panel.getOkButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].confirmed);
    // The path is the browser's folder plus the renamed file. b.wav does not exist on disk, which
    // is fine when saving.
    EXPECT_EQ(answers[0].paths, juce::StringArray(root.getChildFile("b.wav").getFullPathName()));
    EXPECT_EQ(answers[0].selectedType, 0);
}

TEST(FilePanelComponent, SavingAddsTheExtensionAndAsksBeforeReplacing)
{
    zelvane::test::ScratchFolder folder;
    const juce::File root(folder.path());
    touch(root.getChildFile("old.wav"));

    // A name without an extension selects type 0, which is where the .wav added further down comes
    // from.
    NativeFileChooser chooser("Save", File("take"), audioTypes());
    chooser.setDirectory(root.getFullPathName());
    FilePanelComponent panel(chooser.makeRequest(FileChooserMode::saveFile));
    std::vector<FilePanelAnswer> answers;
    std::vector<juce::String> asked;
    bool replace = false;
    panel.onClose = [&](const FilePanelAnswer& a) { answers.push_back(a); };
    // Captures the flag by reference, so the same callback refuses at first and agrees once the
    // test sets replace to true.
    panel.confirmReplace = [&](const juce::File& f)
    {
        asked.push_back(f.getFileName());
        return replace;
    };

    panel.getBrowser().setFileName("take");
    panel.getOkButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].paths[0], root.getChildFile("take.wav").getFullPathName());

    panel.getBrowser().setFileName("old.wav");
    panel.getOkButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(answers.size(), 1u); // refused: the panel stays
    replace = true;
    // The name is not typed again: after a refusal the panel still holds old.wav and a second
    // click is enough.
    panel.getOkButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    ASSERT_EQ(answers.size(), 2u);
    // One question for each click on old.wav. take.wav is missing from the list because no such
    // file existed, so saving it asked nothing.
    EXPECT_EQ(asked, (std::vector<juce::String>{"old.wav", "old.wav"}));

    // Cancelling also reports through onClose, as an unconfirmed answer without paths. The panel
    // can go on being used after an answer because onClose merely records it here.
    panel.getCancelButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_FALSE(answers[2].confirmed);
    EXPECT_TRUE(answers[2].paths.isEmpty());
}

TEST(FilePanelComponent, OpeningNeedsAnExistingFile)
{
    zelvane::test::ScratchFolder folder;
    const juce::File root(folder.path());
    touch(root.getChildFile("a.wav"));

    NativeFileChooser chooser("Open", File(), audioTypes());
    chooser.setDirectory(root.getFullPathName());
    FilePanelComponent panel(chooser.makeRequest(FileChooserMode::openFile));
    std::vector<FilePanelAnswer> answers;
    panel.onClose = [&](const FilePanelAnswer& a) { answers.push_back(a); };
    // The type box is hidden when opening, even though the chooser was given types.
    EXPECT_FALSE(panel.getTypeBox().isVisible());

    panel.getBrowser().setFileName("missing.wav");
    panel.getOkButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    // A name that matches no file gives no answer at all, not even an unconfirmed one, so the
    // panel stays open for another try.
    EXPECT_TRUE(answers.empty());

    panel.getBrowser().setFileName("a.wav");
    panel.getOkButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].paths, juce::StringArray(root.getChildFile("a.wav").getFullPathName()));
}

// The real dialog, run modally on the message thread, answered from inside its own loop.
TEST(NativeFileChooser, TheDialogRunsModallyAndReturnsTheChosenFile)
{
    zelvane::test::ScratchFolder folder;
    const juce::File root(folder.path());
    NativeFileChooser chooser("Save the take", File("/x/b.aif"), audioTypes());
    chooser.setDirectory(root.getFullPathName());

    bool answered = false;
    // show() blocks, so the answer has to be scheduled beforehand; the callback then runs inside
    // the dialog's own loop. It captures locals by reference, which holds because the test is
    // still waiting in show() when it fires.
    juce::Timer::callAfterDelay(300,
                                [&]
                                {
                                    auto* modal = juce::Component::getCurrentlyModalComponent();
                                    auto* window = dynamic_cast<juce::DialogWindow*>(modal);
                                    auto* panel = window != nullptr
                                                      ? dynamic_cast<FilePanelComponent*>(window->getContentComponent())
                                                      : nullptr;
                                    // If something else is modal, or nothing is, answered stays
                                    // false and the deadline timer ends the wait.
                                    if (panel == nullptr)
                                        return;
                                    answered = true;
                                    panel->getTypeBox().setSelectedItemIndex(0, juce::sendNotificationSync);
                                    panel->getOkButton().triggerClick();
                                });
    // Never hang the suite when the dialog does not answer; a timer of the test's own, so that none
    // is left pending when the test ends.
    struct Deadline : juce::Timer
    {
        void timerCallback() override
        {
            // A JUCE timer repeats until stopped, and one cancellation is enough.
            stopTimer();
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        }
    } deadline;
    // Must start before show() blocks. 10 seconds leave ample room for the answer due after 300
    // ms.
    deadline.startTimer(10000);

    ASSERT_TRUE(chooser.show(FileChooserMode::saveFile));
    EXPECT_TRUE(answered);
    EXPECT_EQ(chooser.getResults(), juce::StringArray(root.getChildFile("b.wav").getFullPathName()));
    // The type picked in the dialog travels back to the chooser, which had started with type 1
    // because of b.aif.
    EXPECT_EQ(chooser.getSelectedFilter(), 0);
}
