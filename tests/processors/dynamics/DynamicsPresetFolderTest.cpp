#include "core/files/SystemFolders.h"
#include "core/localization/Translator.h"
#include "processors/dynamics/DynamicsProcessor.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <string>

using velmor::audio::DynamicsProcessor;

// The dynamics processor's name follows the language, its preset folders do not: they keep the
// untranslated key, also for a translation that would lead out of the presets folder.
TEST(DynamicsPresetFolder, IsTheSameFixedFolderInEveryLanguage)
{
    const juce::File presets = juce::File(velmor::files::SystemFolders::getConfigFolder()).getChildFile("Presets");
    const juce::File expected = presets.getChildFile("Dynamics");
    for (const std::string translation : {"", "Dynamik", "Dyn/amics", "../../Escaped", ".."})
    {
        SCOPED_TRACE(translation);
        if (translation.empty())
            velmor::localization::g_translator = nullptr;
        else
            velmor::localization::g_translator = [translation](const std::string& text)
            { return text == "Dynamics" ? translation : text; };
        DynamicsProcessor processor;
        processor.initializePresetHandling(&processor);
        EXPECT_EQ(processor.getName(), translation.empty() ? "Dynamics" : translation);
        EXPECT_EQ(processor.getUserPresetFolder().getFullPathName(), expected.getFullPathName());
        EXPECT_TRUE(processor.getUserPresetFolder().isAChildOf(presets));
        EXPECT_TRUE(expected.isDirectory());
    }
    velmor::localization::g_translator = nullptr;
}
