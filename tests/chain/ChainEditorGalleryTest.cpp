// The chain editor and its menus in the PNG gallery (build/gallery/chain-*.png), for people to
// look at: a chain with a bypassed and a soloed row, an empty chain, a chain that needs the
// scroll bar, the add menu with plug-ins of two formats, and the chain-file menu.
#include "chain/editor/AddProcessorMenu.h"
#include "chain/editor/ChainEditor.h"
#include "chain/editor/RecentPlugInsList.h"
#include "dsp/filters/RemoveOffset.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "processors/utility/ChannelMixerProcessor.h"
#include "processors/utility/InvertProcessor.h"
#include "processors/utility/VolumeProcessor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"

#include <gtest/gtest.h>

namespace chainEditorGalleryTest
{
using namespace zelvane::test;
using namespace velmor::audio;

namespace
{
// The folder is created on demand, so each test can run on its own. If it already exists,
// createDirectory leaves it as it is.
juce::File galleryFolder()
{
    const juce::File folder(ZELVANE_GALLERY_DIR);
    folder.createDirectory();
    return folder;
}

// An ASSERT in here ends only this helper: the failure is recorded, but the calling test goes on
// to its next step. The function returns void because gtest's ASSERT macros need that.
void writePng(const juce::Image& image, const juce::String& name)
{
    const auto file = galleryFolder().getChildFile(name + ".png");
    // FileOutputStream opens an existing file at its end, so without this a second run would
    // append its PNG to the old picture.
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(juce::Image(image), out));
}

// Fills the chain by cycling through the four types: with a count of 9, indexes 0 to 7 run through
// the list twice and index 8 is a Volume again (8 % 4 = 0). A count of 0 gives an empty chain.
std::shared_ptr<CompositeAudioProcessor> chainOf(ProcessorFactory& factory, int count)
{
    const velmor::UUID types[] = {VolumeProcessor::m_uuid, InvertProcessor::m_uuid, RemoveOffset::m_uuid,
                                  ChannelMixerProcessor::m_uuid};
    auto chain = std::make_shared<CompositeAudioProcessor>();
    for (int i = 0; i < count; ++i)
        chain->addProcessor(i, factory.createProcessor(types[i % 4]));
    return chain;
}

// Describes a plug-in that need not be installed, since the menu only lists it. KnownPluginList
// replaces an entry that has the same file and id, so each description needs its own name or uid
// to be listed separately.
juce::PluginDescription plugin(const juce::String& name, const juce::String& format, const juce::String& maker,
                               const juce::String& category, int uid)
{
    juce::PluginDescription description;
    description.name = description.descriptiveName = name;
    description.pluginFormatName = format;
    description.manufacturerName = maker;
    description.category = category;
    description.fileOrIdentifier = "/gallery/" + name;
    description.uniqueId = description.deprecatedUid = uid;
    return description;
}

// Returns a null image if no menu came up in time. The failed expectation does not stop the
// caller, so callers check isValid() before they use the picture.
juce::Image menuSnapshot(juce::PopupMenu& menu, juce::Component& target)
{
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&target));
    EXPECT_TRUE(pumpUntil([] { return shownPopupMenu() != nullptr; }));
    juce::Image image;
    // The menu window may go as soon as the message loop runs again: draw it at once.
    if (auto* shown = shownPopupMenu())
    {
        image = shown->createComponentSnapshot(shown->getLocalBounds(), true, 1.0f);
    }
    // The menu must be gone before returning, or the next call would find this one through
    // shownPopupMenu() and draw it again.
    juce::PopupMenu::dismissAllActiveMenus();
    pumpUntil([] { return shownPopupMenu() == nullptr; });
    return image;
}
} // namespace

TEST(ChainEditorGallery, ChainEditorInItsStates)
{
    ProcessorFactory factory(nullptr, nullptr);
    struct Case
    {
        const char* name;
        int rows;
        int height;
    };
    // The row counts are picked for the scroll bar rule checked below: the bar shows when (rows +
    // 1) * rowHeight exceeds the height. The extra row is the space for the add button under the
    // last processor.
    const Case cases[] = {{"chain-editor", 4, 160}, {"chain-editor-empty", 0, 160}, {"chain-editor-scrolled", 9, 160}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto chain = chainOf(factory, c.rows);
        if (c.rows == 4)
        {
            chain->setBypass(1, true);
            chain->setSoloIndex(3);
        }
        ChainEditor editor(nullptr, nullptr, chain);
        editor.setSize(420, c.height);
        OnScreen screen(editor);
        pump();
        const auto image = snapshot(editor);
        writePng(image, c.name);

        const auto background = editor.findColour(ChainEditor::backgroundColourId);
        EXPECT_GT(countPixels(image, image.getBounds(), background, 2), 0);
        const auto rowPixels =
            countPixels(image, image.getBounds(), editor.findColour(ChainEditor::elementColourId), 2);
        // Compares two booleans, so it works both ways: the row colour must appear when there are
        // rows and must be wholly absent from the empty chain.
        EXPECT_EQ(rowPixels > 0, c.rows > 0);
        EXPECT_EQ(editor.getScrollBar().isVisible(), (c.rows + 1) * ChainEditor::rowHeight > c.height);
        if (c.rows == 4)
        {
            // The solo of row 3 is lit in the highlight colour; the bypassed row 1's power button is not.
            const auto solo = editor.getElements()[3].soloButton->getBounds();
            EXPECT_GT(countPixels(image, solo, juce::Colour(0xffeeac18), 40), 0);
            const auto bypassed = editor.getElements()[1].bypassButton->getBounds();
            EXPECT_EQ(countPixels(image, bypassed, juce::Colour(0xffeeac18), 40), 0);
        }
    }
}

TEST(ChainEditorGallery, AddMenuAndChainFileMenu)
{
    ProcessorFactory factory(nullptr, nullptr);
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    // Two VST3 entries and one VST entry give the menu two formats to group, with two makers and
    // three categories among them.
    known.addType(plugin("Tape Echo", "VST3", "North Works", "Fx|Delay", 1));
    known.addType(plugin("Plate", "VST3", "North Works", "Fx|Reverb", 2));
    known.addType(plugin("Hiss Gate", "VST", "Southern Audio", "Restoration", 3));
    // The list is global, so entries that earlier tests left behind would otherwise show up in the
    // picture.
    velmor::g_recentPlugInsList.clear();
    // The global list holds a plain pointer to a local object, which is valid only as long as this
    // test runs.
    velmor::g_recentPlugInsList.knownPluginList = &known;
    velmor::g_recentPlugInsList.add(known.getTypes()[0]);

    auto chain = chainOf(factory, 2);
    ChainEditor editor(&formats, &known, chain);
    editor.setSize(420, 160);
    OnScreen screen(editor);
    pump();

    AddProcessorMenu add(editor.getFactory(), &known, 2);
    const auto addImage = menuSnapshot(add.getMenu(), editor.getAddNewButton());
    ASSERT_TRUE(addImage.isValid());
    writePng(addImage, "chain-add-menu");
    // The snapshot is taken at scale 1, so this asks for a menu more than 90 pixels high, or over
    // six entries of 15 pixels.
    EXPECT_GT(addImage.getHeight(), 6 * 15) << "sections, sub-menus and format groups";

    // This menu is put together here from the editor's item ids, so the picture shows these texts
    // whatever the editor puts in its own menu.
    juce::PopupMenu file;
    file.addItem(ChainEditor::loadChainItem, "Load Processing Chain File...");
    file.addItem(ChainEditor::saveChainItem, "Save Processing Chain File...");
    file.addSeparator();
    file.addItem(ChainEditor::clearChainItem, "Clear Processing Chain");
    const auto fileImage = menuSnapshot(file, editor);
    ASSERT_TRUE(fileImage.isValid());
    writePng(fileImage, "chain-file-menu");

    velmor::g_recentPlugInsList.clear();
    velmor::g_recentPlugInsList.knownPluginList = nullptr;
}
} // namespace chainEditorGalleryTest
