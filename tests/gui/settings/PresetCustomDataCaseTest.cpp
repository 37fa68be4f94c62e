/*
 * Builds the same small preset text with the data element's name spelled in five ways and loads
 * each one twice. The first pass goes through the XML reader alone, the second through a whole
 * processor, so a failure shows which layer lost the data. The tag is streamed into each message
 * to name the spelling that failed.
 */
#include "gui/settings/PresetXml.h"
#include "tests/gui/settings/SettingsTestProcessors.h"

#include <gtest/gtest.h>

namespace presetCustomDataCaseTest
{
using namespace zelvane::test;
using velmor::PresetXml;

// The data element is found whatever the letter case of its name, as the parameter element is.
TEST(PresetCustomDataCase, CustomDataIsReadInAnyLetterCase)
{
    const juce::String curve = PresetXml::encodeBinaryData("\x01\x02\x03", 3);
    for (const char* tag : {"CustomData", "customdata", "CUSTOMDATA", "cUSTOMdATA", "Customdata"})
    {
        // Only the spelling of the data element changes. The parameter beside it shows that
        // ordinary settings are still read.
        const juce::String text = "<Preset><ParameterSettings processor-id=\"" +
                                  PresetXml::processorIdText(CustomSettingsProcessor::m_uuid) +
                                  "\"><Parameter id=\"0\" value=\"20\"/></ParameterSettings><" + tag +
                                  "><Curve binaryData=\"" + curve + "\"/></" + tag + "></Preset>";

        std::string error;
        const auto root = PresetXml::parse(text, error);
        ASSERT_NE(root, nullptr) << tag << ": " << error;
        velmor::PresetContent content;
        ASSERT_TRUE(PresetXml::read(*root, content, error)) << tag << ": " << error;
        EXPECT_TRUE(content.hasCustomData) << tag;
        ASSERT_EQ(content.customData.size(), 1u) << tag;
        // The name of the inner element is kept as written, because processors look their data up
        // by it.
        EXPECT_EQ(content.customData[0].getName(), "Curve") << tag;
        EXPECT_EQ(content.customData[0].getData()->getLength(), 3) << tag;

        CustomSettingsProcessor processor;
        ASSERT_TRUE(processor.loadPresetText(text)) << tag << ": " << processor.getLastError();
        EXPECT_EQ(processor.m_level.getValue(), 20.0f) << tag;
        EXPECT_EQ(processor.m_data["Curve"], (std::vector<char>{1, 2, 3})) << tag;
    }
}
} // namespace presetCustomDataCaseTest
