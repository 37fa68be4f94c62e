#include "gui/properties/TabbedPropertyEditor.h"
#include "gui/properties/PropertyEditor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/properties/PropertyLogs.h"

#include <functional>

using velmor::ui::PropertyEditor;
using velmor::ui::TabbedPropertyEditor;

namespace tabbedPropertyEditorTest
{
// The tabbed dialog driven as a user drives it: tabs, fields and buttons clicked, text typed.

using namespace zelvane::test;
using velmor::PropertyContainer;
using velmor::Variant;

namespace
{
class DialogLog : public TabbedPropertyEditor::Listener
{
public:
    void onApply(TabbedPropertyEditor*) override { ++m_applies; }
    int m_applies = 0;
};

using Lines = std::vector<std::string>;

/** Three pages, each a container with one text row (property 1), and the log of their writes. */
struct ThreePages
{
    ThreePages()
    {
        for (size_t i = 0; i < 3; ++i)
        {
            containers[i].setProperty(1, static_cast<int>(i + 1), false);
            containers[i].addListener(&logs[i]);
            dialog.addPage(names[i], &containers[i], {std::make_shared<velmor::TextEditorRepresentation>(1, "Value")});
        }
        dialog.addListener(&dialogLog);
        dialog.addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
        dialog.setTopLeftPosition(50, 50);
        dialog.setVisible(true);
    }
    ~ThreePages()
    {
        for (size_t i = 0; i < 3; ++i)
            containers[i].removeListener(&logs[i]);
    }

    void showTab(int index)
    {
        clickOn(*dialog.getTabs().getTabbedButtonBar().getTabButton(index));
        pump();
    }

    juce::TextEditor& field(int index)
    {
        auto* page = dynamic_cast<PropertyEditor*>(dialog.getTabs().getTabContentComponent(index));
        return dynamic_cast<juce::TextEditor&>(*page->getControlFor(1));
    }

    /** Shows the page, clicks its field and replaces the text by typing. */
    void edit(int index, const juce::String& text)
    {
        showTab(index);
        clickOn(field(index));
        selectAll();
        typeText(text);
    }

    /** Runs the dialog's modal loop, the user acting once it runs; the loop's result. */
    int runModal(std::function<void()> user)
    {
        juce::MessageManager::callAsync(std::move(user));
        return dialog.runModalLoop();
    }

    const char* names[3] = {"General", "Audio", "Files"};
    PropertyContainer containers[3];
    Lines written;
    ChangeLog logs[3] = {{written, names[0]}, {written, names[1]}, {written, names[2]}};
    DialogLog dialogLog;
    TabbedPropertyEditor dialog;
};
} // namespace

// Edits made on pages that are no longer shown are kept; OK writes every page at once, Cancel
// writes none and every page shows its container again.
TEST(TabbedPropertyEditor, OkWritesTheEditsOfEveryPageWhicheverIsShown)
{
    struct Case
    {
        const char* label;
        const char* button;
        int result;
        Lines written;
        int applies;
    };
    const Case cases[] = {
        {"OK", "OK", 1, {"General.1=10", "Audio.1=20", "Files.1=30"}, 1},
        {"Cancel", "Cancel", 2, {}, 0},
    };
    for (const auto& c : cases)
    {
        ThreePages pages;
        const int result = pages.runModal(
            [&]
            {
                pages.edit(0, "10");
                pages.edit(2, "30");
                pages.edit(1, "20");
                EXPECT_TRUE(pages.written.empty()) << c.label;
                EXPECT_EQ(pages.dialog.getTabs().getCurrentTabIndex(), 1) << c.label;
                clickOn(juce::String(c.button) == "OK" ? pages.dialog.getOkButton() : pages.dialog.getCancelButton());
            });
        EXPECT_EQ(result, c.result) << c.label;
        EXPECT_EQ(pages.dialog.getResult(), c.result) << c.label;
        EXPECT_EQ(pages.written, c.written) << c.label;
        EXPECT_EQ(pages.dialogLog.m_applies, c.applies) << c.label;
        EXPECT_EQ(pages.field(0).getText(), c.result == 1 ? "10" : "1") << c.label;
    }
}

// Return in a page's field is the page's own: it writes that page alone, and the dialog neither
// tells its listeners nor closes.
TEST(TabbedPropertyEditor, ReturnInAFieldAppliesThatPageAlone)
{
    ThreePages pages;
    pages.edit(0, "10");
    pages.edit(1, "20");
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
    EXPECT_EQ(pages.written, Lines{"Audio.1=20"});
    EXPECT_EQ(pages.dialogLog.m_applies, 0);
    EXPECT_TRUE(pages.dialog.isVisible());
    EXPECT_EQ(pages.dialog.getResult(), 0);

    clickOn(pages.dialog.getApplyButton()); // the first page's edit was kept
    pump();
    EXPECT_EQ(pages.written, (Lines{"Audio.1=20", "General.1=10", "Audio.1=20", "Files.1=3"}));
    EXPECT_EQ(pages.dialogLog.m_applies, 1);
    EXPECT_TRUE(pages.dialog.isVisible());
}
} // namespace tabbedPropertyEditorTest
