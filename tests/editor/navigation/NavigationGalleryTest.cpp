// The clip editor's navigation parts in the gallery, each driven by synthesised mouse input: the
// track list (AnchorListEditor) with its rows. PNG files in the gallery folder.

#include "editor/navigation/AnchorListEditor.h"

#include "tests/editor/EditorTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"

#include <gtest/gtest.h>

namespace
{
using velmor::Anchor;
using velmor::AnchorType;
using namespace zelvane::test;

constexpr double rate = 48000.0;

bool writePng(const juce::Image& image, const char* name)
{
    const juce::File folder(ZELVANE_GALLERY_DIR);
    if (!folder.createDirectory())
        return false;
    const auto file = folder.getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

std::shared_ptr<velmor::audio::AudioClip> clipWithSplits()
{
    auto clip = makeSilentClip(static_cast<long long>(600 * rate));
    const char* names[] = {"Side A", "=Intro, part 1", "Second \"song\"", "Finale"};
    for (int i = 0; i < 4; ++i)
    {
        auto a = std::make_shared<Anchor>(AnchorType::trackSplit, static_cast<long long>(i * 95.5 * rate));
        a->setProperty(Anchor::nameProperty, std::string(names[i]), false);
        clip->appendAnchor(a);
    }
    return clip;
}

TEST(NavigationGallery, TrackListRowsAndClicks)
{
    TestClipEditor editor(clipWithSplits());
    editor.setBounds(0, 0, 402, 100);
    velmor::AnchorListEditor list({AnchorType::trackSplit});
    list.setName("trackList");
    list.editor = &editor;
    list.changeManager = editor.getChangeManager();
    list.setBounds(0, 0, 300, 160);
    list.refresh();
    OnScreen shown(list);
    ASSERT_EQ(list.getNumRows(), 4);

    // A click on the third row selects its split and moves the cursor there.
    auto& table = list.getTable();
    const int rowHeight = table.getRowHeight();
    const int headerHeight = table.getHeader().getHeight();
    clickAt(table, {40, headerHeight + 2 * rowHeight + rowHeight / 2});
    pump();
    EXPECT_TRUE(table.isRowSelected(2));
    EXPECT_EQ(editor.getCursorPosition(), static_cast<long long>(2 * 95.5 * rate));
    EXPECT_TRUE(editor.getSelection().m_hasTimeRange);

    const auto image = snapshot(list);
    EXPECT_TRUE(writePng(image, "track-list.png"));
    // The selected row is drawn in the highlight colour, the others on the list background.
    const auto highlight = list.findColour(0x2001002);
    EXPECT_TRUE(coloursNear(image.getPixelAt(250, headerHeight + 2 * rowHeight + 1), highlight, 2));
    EXPECT_FALSE(coloursNear(image.getPixelAt(250, headerHeight + 1), highlight, 2));

    // The right button opens the menu over the table.
    int menus = 0;
    list.showMenu = [&](juce::PopupMenu& menu, juce::Component*)
    {
        menus += menu.getNumItems() == 2 ? 1 : 0;
        return 0;
    };
    sendMouse(table, {40, headerHeight + 5}, juce::ModifierKeys::rightButtonModifier);
    sendMouse(table, {40, headerHeight + 5}, {});
    EXPECT_EQ(menus, 1);
}
} // namespace
