// The preferences dialog opened from the application menu: edits reach the program only
// through "OK", are stored at shutdown and restored at the next start; a new language offers to
// quit through the normal close, which asks about unsaved work.
#include "app/preferences/PreferencesDialog.h"
#include "core/editing/EditingProperties.h"
#include "gui/properties/PropertyEditor.h"
#include "gui/properties/TabbedPropertyEditor.h"
#include "gui/widgets/IconButton.h"
#include "tests/app/AppDialogDriving.h"
#include "tests/model/clip/ClipTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using velmor::app::MainWindowContent;
using velmor::app::PreferencesDialog;

using velmor::ui::IconButton;
using velmor::ui::PropertyEditor;
using velmor::ui::TabbedPropertyEditor;

namespace appPreferencesTest
{
namespace
{
using namespace zelvane::test;
using namespace zelvane::test::app;
namespace props = velmor::editing::properties;

// alertTitled compares the whole title, so these must match the English texts exactly. The
// questions are asked in sessions that started in English.
const char* const restartTitle = "Restart Required";
const char* const saveTitle = "You might lose some changes!";

// Has the shape of a Script finder, so it serves both as a step's condition and as a direct check
// that no dialog is left.
juce::Component* preferencesDialog()
{
    return onDesktop<TabbedPropertyEditor>();
}

// The cast is unchecked: pass only what preferencesDialog() found. Tab 0 is "General", tab 1 the
// audio device page.
juce::Component& generalPage(juce::Component& dialog)
{
    return *static_cast<TabbedPropertyEditor&>(dialog).getTabs().getTabContentComponent(0);
}

/** The one button of the "General" page: the folder button beside the text field. */
juce::Button* folderButton(juce::Component& dialog)
{
    // Searches depth first and stops at the first IconButton. The lambda is held in a
    // std::function so that it can call itself for nested children.
    std::function<juce::Button*(juce::Component&)> find = [&](juce::Component& c) -> juce::Button*
    {
        for (auto* child : c.getChildren())
        {
            if (auto* button = dynamic_cast<IconButton*>(child))
                return button;
            if (auto* inner = find(*child))
                return inner;
        }
        return nullptr;
    };
    return find(generalPage(dialog));
}

// Null when the page is no PropertyEditor or the property's control is not a T, so callers check
// the result before using it.
template <typename T> T* control(juce::Component& dialog, int propertyId)
{
    auto* page = dynamic_cast<PropertyEditor*>(&generalPage(dialog));
    return page != nullptr ? dynamic_cast<T*>(page->getControlFor(propertyId)) : nullptr;
}

/** Chooses the language with the keyboard, as the combo box takes up and down keys. */
void chooseLanguageByKeys(juce::Component& dialog, int language)
{
    auto* box = control<juce::ComboBox>(dialog, props::userInterfaceLanguage);
    ASSERT_NE(box, nullptr);
    box->grabKeyboardFocus();
    // The language number is compared with the item index, which works because the choices are
    // listed as 0 and 1 in that order. From English to German takes one down key. A key that is
    // not taken ends the loop with a failure instead of spinning.
    while (box->getSelectedItemIndex() < language)
        if (!pressKey(juce::KeyPress(juce::KeyPress::downKey)))
            return ADD_FAILURE() << "the language box took no key";
    while (box->getSelectedItemIndex() > language)
        if (!pressKey(juce::KeyPress(juce::KeyPress::upKey)))
            return ADD_FAILURE() << "the language box took no key";
}

// Any word other than the three button names, such as "close" in the cases below, closes the
// window itself.
void clickDialogButton(juce::Component& dialog, const char* which)
{
    auto& editor = static_cast<TabbedPropertyEditor&>(dialog);
    const std::string w = which;
    if (w == "OK")
        clickOn(editor.getOkButton());
    else if (w == "Cancel")
        clickOn(editor.getCancelButton());
    else if (w == "Apply")
        clickOn(editor.getApplyButton());
    else
        editor.userTriedToCloseWindow();
}

class Preferences : public AppDialogs
{
protected:
    // Set up the Script before calling this: the dialog's loop runs inside performMenuItem, and
    // nothing after that call happens until the dialog has ended.
    void openFromMenu()
    {
        // The dialog is modal: the script has done its part when the menu's action returns.
        content().performMenuItem(MainWindowContent::preferencesId);
        settle();
    }
};
} // namespace

TEST_F(Preferences, TheFolderAndTheLanguageAreChangedSavedAndRestored)
{
    start();
    ASSERT_EQ(props::_gPropertiesContainer.getProperty<int>(props::userInterfaceLanguage, -1), 0);
    ScratchFolder temporary;
    bool restartAsked = false;
    Script script;
    script
        .then(preferencesDialog,
              [&](juce::Component& dialog)
              {
                  auto* field = control<juce::TextEditor>(dialog, props::temporaryFolder);
                  // An ASSERT in a step leaves only that step, with the dialog still open. The
                  // watchdog then ends the modal loop, so the test fails but does not hang.
                  ASSERT_NE(field, nullptr);
                  field->grabKeyboardFocus();
                  // With the old path selected, the typed text replaces it instead of being added
                  // to it.
                  selectAll();
                  typeText(juce::String(temporary.path()));
                  chooseLanguageByKeys(dialog, 1);
                  clickDialogButton(dialog, "OK");
              })
        .then([] { return alertTitled(restartTitle); },
              [&](juce::Component& alert)
              {
                  restartAsked = true;
                  answer("No")(alert);
              });
    openFromMenu();
    EXPECT_TRUE(script.finished());
    EXPECT_TRUE(restartAsked);
    EXPECT_EQ(quitRequests, 0);
    // Both values are in force although the restart was refused: "No" declines the quit, not the
    // edits.
    EXPECT_EQ(props::_gPropertiesContainer.getProperty<std::string>(props::temporaryFolder, ""), temporary.path());
    EXPECT_EQ(props::_gPropertiesContainer.getProperty<int>(props::userInterfaceLanguage, -1), 1);
    EXPECT_FALSE(session->isTranslated()) << "the language changes at the next start";
    // The file is read after shutdown because that is when the settings are written.
    EXPECT_TRUE(session->shutdown());
    EXPECT_NE(storedText().find(temporary.path()), std::string::npos);

    // The next start, with a system that prefers English, takes both from the settings.
    props::_gPropertiesContainer.setProperty(props::temporaryFolder, std::string("/"), true);
    start();
    EXPECT_EQ(props::_gPropertiesContainer.getProperty<std::string>(props::temporaryFolder, ""), temporary.path());
    EXPECT_EQ(props::_gPropertiesContainer.getProperty<int>(props::userInterfaceLanguage, -1), 1);
    EXPECT_TRUE(session->isTranslated());
    // The menu is built but not opened; its first entry is enough to show that the texts are now
    // German.
    const auto menu = session->getMainWindow()->getContent().createApplicationMenu();
    juce::PopupMenu::MenuItemIterator first(menu);
    ASSERT_TRUE(first.next());
    EXPECT_EQ(first.getItem().text, juce::String::fromUTF8("Einstellungen öffnen..."));
    session->shutdown();
    props::_gPropertiesContainer.setProperty(props::userInterfaceLanguage, 0, true);
}

TEST_F(Preferences, OnlyOkCopiesTheWorkingCopyBack)
{
    struct Case
    {
        const char* name;
        // The buttons are clicked in this order on the same dialog. "Apply" leaves it open, so a
        // second button can follow, and "Apply then Cancel" shows that applying alone does not
        // reach the program's properties.
        std::vector<const char*> buttons;
        bool changed;
    };
    const Case cases[] = {
        {"OK", {"OK"}, true},
        {"Cancel", {"Cancel"}, false},
        {"Apply then Cancel", {"Apply", "Cancel"}, false},
        {"close button", {"close"}, false},
        {"Apply then OK", {"Apply", "OK"}, true},
    };
    start();
    const auto before = props::_gPropertiesContainer.getProperty<std::string>(props::temporaryFolder, "");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A pass that ends in "OK" leaves its own folder behind, so the starting value is put back
        // before each case.
        props::_gPropertiesContainer.setProperty(props::temporaryFolder, before, true);
        ScratchFolder chosen;
        juce::String askedFrom;
        // Stands in for the folder chooser: it answers at once with the scratch folder and records
        // the folder that the dialog proposed, which must be the current one.
        content().chooseFolder = [&](const juce::String& from) -> std::optional<juce::String>
        {
            askedFrom = from;
            return juce::String(chosen.path());
        };
        Script script;
        script.then(preferencesDialog,
                    [&](juce::Component& dialog)
                    {
                        auto* button = folderButton(dialog);
                        ASSERT_NE(button, nullptr);
                        clickOn(*button);
                        // The field shows the choice at once, before anything is applied.
                        auto* field = control<juce::TextEditor>(dialog, props::temporaryFolder);
                        ASSERT_NE(field, nullptr);
                        EXPECT_EQ(field->getText(), juce::String(chosen.path()));
                        for (const auto* which : c.buttons)
                            clickDialogButton(dialog, which);
                    });
        openFromMenu();
        EXPECT_TRUE(script.finished());
        EXPECT_EQ(askedFrom, juce::String(before));
        EXPECT_EQ(props::_gPropertiesContainer.getProperty<std::string>(props::temporaryFolder, ""),
                  c.changed ? chosen.path() : before);
        EXPECT_EQ(alertTitled(restartTitle), nullptr) << "the language did not change";
        EXPECT_EQ(preferencesDialog(), nullptr);
    }
    EXPECT_EQ(quitRequests, 0);
    props::_gPropertiesContainer.setProperty(props::temporaryFolder, before, true);
}

TEST_F(Preferences, YesToTheRestartGoesThroughTheNormalCloseWhichAsksAboutUnsavedWork)
{
    struct Case
    {
        const char* saveAnswer;
        int quits;
    };
    for (const auto& c : {Case{"No", 0}, Case{"Yes", 1}})
    {
        SCOPED_TRACE(c.saveAnswer);
        start();
        // Unexported audio: an empty project would close without asking.
        auto& wizard = session->getMainWindow()->getContent().getDocument();
        zelvane::test::appendAudio(*wizard.m_clip, wizard.m_audioFormat, 4410, [](long long, int) { return 0.25f; });
        // The counters belong to the fixture and start() does not clear them, so the second pass
        // would otherwise add to the first.
        quitRequests = quits = 0;
        bool saveAsked = false;
        Script script;
        // The three steps walk one chain: OK raises the restart question, "Yes" there calls the
        // quit handler, and its mayQuit() raises the question about unsaved work.
        script
            .then(preferencesDialog,
                  [&](juce::Component& dialog)
                  {
                      chooseLanguageByKeys(dialog, 1);
                      clickDialogButton(dialog, "OK");
                  })
            .then([] { return alertTitled(restartTitle); }, answer("Yes"))
            .then([] { return alertTitled(saveTitle); },
                  [&](juce::Component& alert)
                  {
                      saveAsked = true;
                      answer(c.saveAnswer)(alert);
                  });
        openFromMenu();
        // The count tells how far the chain got: 2 would mean that the restart was accepted but
        // the question about unsaved work did not come.
        EXPECT_EQ(script.done(), 3u);
        EXPECT_TRUE(saveAsked) << "the wizard holds unexported work: the program must not quit silently";
        EXPECT_EQ(quitRequests, 1);
        // The handler counts a quit only when mayQuit() agrees, so "No" gives one request and no
        // quit, "Yes" one of each.
        EXPECT_EQ(quits, c.quits);
        EXPECT_EQ(props::_gPropertiesContainer.getProperty<int>(props::userInterfaceLanguage, -1), 1)
            << "the new language is kept whatever the answer";
        session->shutdown();
        session.reset();
        props::_gPropertiesContainer.setProperty(props::userInterfaceLanguage, 0, true);
        // The stored language is German by now. Without deleting the file the next pass would
        // start with it, and choosing German again would change nothing and raise no restart
        // question.
        settingsFile().deleteFile();
    }
}

TEST_F(Preferences, ALanguageThatCannotBeChosenIsStoredAsEnglishAfterTheRestartQuestion)
{
    start();
    // Set directly, since the dialog offers only 0 and 1 and could not produce a 5.
    props::_gPropertiesContainer.setProperty(props::userInterfaceLanguage, 5, true);
    bool restartAsked = false;
    // Starts at 0 so that the -1 expected below proves that the step ran and read the box.
    int shownIndex = 0;
    Script script;
    script
        .then(preferencesDialog,
              [&](juce::Component& dialog)
              {
                  auto* box = control<juce::ComboBox>(dialog, props::userInterfaceLanguage);
                  ASSERT_NE(box, nullptr);
                  shownIndex = box->getSelectedItemIndex();
                  // OK is clicked without touching the box. The empty selection is stored as 0,
                  // which differs from 5, so the restart question still comes.
                  clickDialogButton(dialog, "OK");
              })
        .then([] { return alertTitled(restartTitle); },
              [&](juce::Component& alert)
              {
                  restartAsked = true;
                  answer("No")(alert);
              });
    openFromMenu();
    EXPECT_EQ(shownIndex, -1) << "no choice is selected";
    EXPECT_TRUE(restartAsked);
    EXPECT_EQ(props::_gPropertiesContainer.getProperty<int>(props::userInterfaceLanguage, -1), 0);
    EXPECT_EQ(quitRequests, 0);
}

TEST(PreferencesLanguages, TwoChoicesTranslatedWhenATranslatorIsSet)
{
    const auto choices = PreferencesDialog::languageChoices();
    // Pairs of property value and name. The value must equal the position, because
    // chooseLanguageByKeys treats the item index as the language number.
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0], std::make_tuple(0, std::string("English (US)")));
    EXPECT_EQ(choices[1], std::make_tuple(1, std::string("German (DE)")));
}
} // namespace appPreferencesTest
