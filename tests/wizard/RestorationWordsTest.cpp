// What the restoration page says about its modules, in English and in German: each switch keeps
// its module's name and gets a word beside its slider and a sentence as its tooltip; a track split
// the user adds is named in the interface language.
#include "app/translation/Translation.h"
#include "model/content/Anchor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/wizard/WizardTestSupport.h"
#include "wizard/pages/CleaningWizardRestorationPage.h"

#include <gtest/gtest.h>

#include <string>

using namespace velmor::wizard;

namespace restorationWordsTest
{
using namespace wizardpages;
using zelvane::test::ScriptedWizard;

namespace
{
struct Row
{
    const char* name;
    const char* english;
    const char* german;
};

const Row rows[] = {{"ViZivod (%)", "de-click", "Entknacken"},
                    {"DeCrackle (%)", "de-crackle", "Entknistern"},
                    {"DuRure (%)", "de-clip", "Clipping beheben"},
                    {"DuVirur (%)", "de-noise", "Entrauschen"},
                    {"VuZid (%)", "de-hum", "Entbrummen"}};

juce::ToggleButton& switchOf(CleaningWizardRestorationPage& page, int row)
{
    switch (row)
    {
    case 0:
        return page.getVizivodSwitch();
    case 1:
        return page.getDecrackleSwitch();
    case 2:
        return page.getDurureSwitch();
    case 3:
        return page.getDuvirurSwitch();
    default:
        return page.getVuzidSwitch();
    }
}

/** The program's German translation while it lives. */
struct German
{
    German()
    {
        std::string error;
        installed = Translation::install(
            juce::File(ZELVANE_SOURCE_RESOURCES_FOLDER).getChildFile("Zelvane_de.loc").getFullPathName().toStdString(),
            error);
    }
    ~German() { Translation::uninstall(); }
    bool installed = false;
};

void checkWords(bool german)
{
    ScriptedWizard wizard;
    auto& page = *dynamic_cast<CleaningWizardRestorationPage*>(wizard.findPage(restoration));
    page.setSize(880, 520);
    for (int i = 0; i < 5; ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        auto& toggle = switchOf(page, i);
        auto& description = page.getSwitchDescription(i);
        // The module's own name stays on the switch.
        EXPECT_EQ(toggle.getButtonText(), row.name);
        EXPECT_EQ(description.getText(), juce::String::fromUTF8(german ? row.german : row.english));
        EXPECT_TRUE(description.isVisible());
        EXPECT_FALSE(description.getBounds().isEmpty());
        // The tooltip begins with what the module does, in the interface language.
        const auto word = juce::String::fromUTF8(german ? row.german : row.english);
        EXPECT_TRUE(toggle.getTooltip().startsWithIgnoreCase(word)) << toggle.getTooltip();
        EXPECT_EQ(description.getTooltip(), toggle.getTooltip());
    }
    EXPECT_EQ(page.getVizivodSlider().getTooltip(), page.getVizivodSwitch().getTooltip());
    EXPECT_EQ(page.getHum60Button().getTooltip(), page.getVuzidSwitch().getTooltip());

    // A track split the user adds gets the interface language's name.
    page.buttonClicked(&page.getAddSplitButton());
    page.buttonClicked(&page.getAddSplitButton());
    const auto anchors = wizard.m_clip->getAnchorList({velmor::AnchorType::trackSplit});
    ASSERT_EQ(anchors.size(), 2u);
    EXPECT_EQ(anchors.back()->getProperty<std::string>(velmor::Anchor::nameProperty, std::string()),
              german ? "Titelmarke 2" : "Track split 2");
}
} // namespace

TEST(RestorationWords, EachModuleSaysWhatItDoesInEnglish)
{
    checkWords(false);
}

TEST(RestorationWords, EachModuleSaysWhatItDoesInGerman)
{
    German german;
    ASSERT_TRUE(german.installed);
    checkWords(true);
}
} // namespace restorationWordsTest
