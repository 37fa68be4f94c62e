/*
 * Exercises the conversion between a processor's settings and preset XML in both directions.
 * Settings leave through createPresetXml or createPresetText and return through loadPresetText,
 * and the round trip and the refusals are judged by comparing whole stateOf results, so a change
 * in parameters, data or name shows up. Documents come either from a processor or from text put
 * together by hand, which allows forms the writer does not produce. The document tables build a
 * new processor for each row, so no row depends on the one before.
 */
#include "gui/settings/PresetXml.h"
#include "tests/dsp/processor/RecordingListener.h"
#include "tests/gui/settings/SettingsTestProcessors.h"

#include <gtest/gtest.h>

#include <random>

namespace presetXmlTest
{
using namespace zelvane::test;
using velmor::PresetXml;

namespace
{
// Gives the id in the written form that CustomSettingsProcessor accepts as its own, so documents
// built with it get past the check for another processor.
juce::String customId()
{
    return PresetXml::processorIdText(CustomSettingsProcessor::m_uuid);
}

// Joins the pieces without escaping them. Both fragments must therefore already be the XML the
// test wants, whether well formed or deliberately damaged. Passing another id tests the id check
// without touching the rest of the document.
juce::String presetWith(const juce::String& parameters, const juce::String& customData,
                        const juce::String& id = customId())
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset><ParameterSettings processor-id=\"" + id + "\">" +
           parameters + "</ParameterSettings><CustomData>" + customData + "</CustomData></Preset>";
}

/** A legacy format: a root "OldPreset" with a "level" attribute on its ParameterSettings. */
class LegacyProcessor : public SettingsProcessor
{
public:
    // The root tag alone decides, so an OldPreset without a level still reaches
    // checkForLegacyPreset and fails there, after loading has begun.
    bool isLegacyPreset(const juce::XmlElement& root) const override { return root.hasTagName("OldPreset"); }
    // Returning false reports that the document could not be read. The loader is then expected to
    // bring back the earlier settings.
    bool checkForLegacyPreset(juce::XmlElement* root) override
    {
        // Must come before setParameterValue, because it records what the gain was when the loader
        // made the call.
        m_gainWhenAsked = m_gain.getValue();
        auto* settings = root->getChildByName("ParameterSettings");
        // The null test comes first, since getChildByName returns null when there is no such
        // child.
        if (settings == nullptr || !settings->hasAttribute("level"))
            return false;
        setParameterValue(0, static_cast<float>(settings->getDoubleAttribute("level")), nullptr, false);
        return true;
    }
    // Starts at 0, which differs from the default gain of -3, so a call that did not happen cannot
    // pass for one that saw the defaults.
    float m_gainWhenAsked = 0.0f;
};
} // namespace

// The written form has four groups of 8, 4, 4 and 16 digits. The last eight bytes run together
// with no dash after the first two, unlike the usual five-group form.
TEST(PresetXml, ProcessorIdIsLowerCaseEightFourFourSixteen)
{
    const velmor::UUID id{0x8b8d5d1c, 0x1a5f, 0x4f4b, {0xbb, 0x16, 0xe5, 0x97, 0xfb, 0x89, 0x01, 0xfd}};
    EXPECT_EQ(PresetXml::processorIdText(id), "8b8d5d1c-1a5f-4f4b-bb16e597fb8901fd");
    // Small fields show the zero padding: 0x1 becomes 00000001, 0x2 becomes 0002, and each
    // trailing byte takes two digits.
    const velmor::UUID small{0x1, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 0x4}};
    EXPECT_EQ(PresetXml::processorIdText(small), "00000001-0002-0003-0000000000000004");

    struct Case
    {
        const char* text;
        bool readable;
    };
    // The reader takes more than the writer produces: four groups, five groups, and braces with
    // upper case. The refused rows have a last group of 15 digits, one of 17, one with a character
    // that is not hexadecimal, and no text.
    const Case cases[] = {{"8b8d5d1c-1a5f-4f4b-bb16e597fb8901fd", true},
                          {"8b8d5d1c-1a5f-4f4b-bb16-e597fb8901fd", true},
                          {"{8B8D5D1C-1A5F-4F4B-BB16-E597FB8901FD}", true},
                          {"8b8d5d1c-1a5f-4f4b-bb16e597fb8901f", false},
                          {"8b8d5d1c-1a5f-4f4b-bb16e597fb8901fdd", false},
                          {"8b8d5d1c-1a5f-4f4b-bb16e597fb8901fx", false},
                          {"", false}};
    for (const auto& c : cases)
    {
        // Starts from the empty id in each row, so a parse that reports success without storing
        // anything fails the comparison below.
        velmor::UUID parsed = velmor::stock_uuids::emptyUUID;
        EXPECT_EQ(PresetXml::parseProcessorId(c.text, parsed), c.readable) << c.text;
        if (c.readable)
        {
            EXPECT_TRUE(parsed == id) << c.text;
        }
    }
}

// Pins the order of elements and attributes as well as their contents, because they are read back
// by index.
TEST(PresetXml, DocumentLayout)
{
    CustomSettingsProcessor custom;
    custom.m_data["Curve"] = {1, 2, 3};
    // An entry without bytes must still be written as an element, otherwise its name would be lost
    // on loading.
    custom.m_data["Profile"] = {};
    SettingsProcessor processor;
    // 0.1 has no exact float. Widened to double it prints as 0.1000000014901161, which is the text
    // expected below.
    processor.m_gain.setFromFloatValue(0.1f);
    processor.m_count.setFromFloatValue(1.0f);

    const auto document = processor.createPresetXml("Soft");
    ASSERT_TRUE(document->hasTagName("Preset"));
    ASSERT_EQ(document->getNumChildElements(), 2);
    const auto* settings = document->getChildElement(0);
    EXPECT_EQ(settings->getTagName(), "ParameterSettings");
    ASSERT_EQ(settings->getNumAttributes(), 2);
    EXPECT_EQ(settings->getAttributeName(0), "processor-id");
    EXPECT_EQ(settings->getAttributeValue(0), "5e771265-0001-4a2b-9c01020304050607");
    EXPECT_EQ(settings->getAttributeName(1), "preset-name");
    EXPECT_EQ(settings->getAttributeValue(1), "Soft");

    // The empty entry at index 1 is left out; ids are indices.
    const char* expected[][4] = {
        {"0", "dB", "0.1000000014901161", "Gain"}, {"2", "", "0.0", "Switch"}, {"3", "", "1.0", "Count"}};
    // Fatal on a mismatch, because getChildElement returns null past the end and the loop
    // dereferences it.
    ASSERT_EQ(settings->getNumChildElements(), 3);
    for (int i = 0; i < 3; ++i)
    {
        const auto* parameter = settings->getChildElement(i);
        EXPECT_EQ(parameter->getTagName(), "Parameter");
        ASSERT_EQ(parameter->getNumAttributes(), 4);
        const char* names[] = {"id", "unit", "value", "name"};
        for (int a = 0; a < 4; ++a)
        {
            EXPECT_EQ(parameter->getAttributeName(a), names[a]);
            EXPECT_EQ(parameter->getAttributeValue(a), expected[i][a]) << i << " " << names[a];
        }
    }
    EXPECT_EQ(document->getChildElement(1)->getTagName(), "CustomData");
    EXPECT_EQ(document->getChildElement(1)->getNumChildElements(), 0);
    // An empty name leaves the attribute out instead of writing an empty one.
    EXPECT_FALSE(processor.createPresetXml({})->getChildElement(0)->hasAttribute("preset-name"));

    const auto customDocument = custom.createPresetXml({});
    const auto* data = customDocument->getChildByName("CustomData");
    ASSERT_EQ(data->getNumChildElements(), 2);
    EXPECT_EQ(data->getChildElement(0)->getTagName(), "Curve");
    // The text is the byte count, a dot, then six bits per character: 3 bytes are 24 bits, so "3."
    // is followed by four characters.
    EXPECT_EQ(data->getChildElement(0)->getStringAttribute("binaryData"),
              juce::MemoryBlock("\x01\x02\x03", 3).toBase64Encoding());
    EXPECT_EQ(data->getChildElement(1)->getStringAttribute("binaryData"), "0.");

    const juce::String text = PresetXml::toText(*document);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // Once every CR LF pair is removed, a remaining line feed would be one written without its
    // carriage return.
    EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n'));
}

// Compares the complete state of a second processor, so the decimal text of 33.33 has to read back
// as the very same float.
TEST(PresetXml, SettingsRoundTripByteExactly)
{
    CustomSettingsProcessor processor;
    processor.m_level.setFromFloatValue(33.33f);
    processor.m_data["Curve"] = {1, 2, 3, 4, 5, 6, 7};
    // The byte 0xFE is negative where char is signed, so a sign extension during encoding would
    // damage this entry.
    processor.m_data["Profile"] = std::vector<char>(1000, '\xFE');
    processor.setCurrentPresetName(juce::String::fromUTF8("R\xC3\xA9glage"));
    const auto state = stateOf(processor);
    const auto text = processor.createPresetText(processor.getCurrentPresetName());

    CustomSettingsProcessor target;
    // An entry the document lacks. Loading has to replace the custom data, as merging into it
    // would leave this one behind and break the equality.
    target.m_data["Other"] = {9};
    ASSERT_TRUE(target.loadPresetText(text)) << target.getLastError();
    EXPECT_EQ(stateOf(target), state);
}

TEST(PresetXml, Base64DecodingMatchesTheFramework)
{
    // A fixed seed gives the same bytes on each run, so a failing size can be reproduced.
    std::mt19937 random(7);
    // Sizes 0 to 99 cover the empty block and every remainder modulo 3, and so each way the last
    // characters can be partly filled.
    for (int size = 0; size < 100; ++size)
    {
        juce::MemoryBlock block(static_cast<size_t>(size));
        for (size_t i = 0; i < block.getSize(); ++i)
            block[i] = static_cast<char>(random());
        const juce::String text = PresetXml::encodeBinaryData(block.getData(), block.getSize());
        std::vector<char> decoded;
        ASSERT_TRUE(PresetXml::decodeBinaryData(text, decoded)) << text;
        // Compared as vectors: the framework's block comparison hands memcmp a null pointer
        // when both blocks are empty.
        const auto* first = static_cast<const char*>(block.getData());
        EXPECT_EQ(decoded, std::vector<char>(first, first + block.getSize())) << size;
    }

    struct Case
    {
        const char* text;
        bool accepted;
        size_t bytes;
    };
    // The count before the dot must match the characters after it. Three bytes need exactly four
    // characters, so both ABC and ABCDE are refused. Text without a dot counts as no data, but a
    // dot without a count is refused, as are negative counts and counts far beyond the text
    // supplied.
    const Case cases[] = {{"", true, 0},
                          {"no dot", true, 0},
                          {"0.", true, 0},
                          {"3.ABCD", true, 3},
                          {"3.ABC", false, 0},
                          {"3.ABCDE", false, 0},
                          {"3.AB$D", false, 0},
                          {"2147483647.ABCD", false, 0},
                          {"99999999999.ABCD", false, 0},
                          {"-3.ABCD", false, 0},
                          {".ABCD", false, 0}};
    for (const auto& c : cases)
    {
        std::vector<char> decoded;
        EXPECT_EQ(PresetXml::decodeBinaryData(c.text, decoded), c.accepted) << c.text;
        // A refusal must also leave no partly decoded bytes in the output.
        EXPECT_EQ(decoded.size(), c.bytes) << c.text;
    }
}

TEST(PresetXml, ToleratedForms)
{
    struct Case
    {
        const char* label;
        juce::String text;
        float level;
    };
    const juce::String id = customId();
    // A missing value reads as 0, not as "leave unchanged", which would show the default of 50. In
    // the last row the entry with id " +0x" is read as index 0, and since it comes last its 15
    // decides the result, while ids -1 and 7 match no parameter and do not fail the load.
    const Case cases[] = {
        {"standard id form",
         presetWith("<Parameter id=\"0\" value=\"12.5\"/>", {}, "5E771265-0002-4A2B-9C01-020304050608"), 12.5f},
        {"no id", "<Preset><ParameterSettings><Parameter id=\"0\" value=\"13\"/></ParameterSettings></Preset>", 13.0f},
        {"other root, other case",
         "<Settings><parametersettings processor-id=\"" + id +
             "\"><Parameter id=\"0\" value=\"14\"/></parametersettings></Settings>",
         14.0f},
        {"missing value", presetWith("<Parameter id=\"0\"/>", {}), 0.0f},
        {"blank id and unknown entries",
         presetWith("<Parameter value=\"1\"/><Parameter id=\"-1\" value=\"2\"/><Parameter id=\"7\" value=\"3\"/>"
                    "<Parameter id=\" +0x\" value=\"15\"/>",
                    {}),
         15.0f},
    };
    for (const auto& c : cases)
    {
        CustomSettingsProcessor processor;
        ASSERT_TRUE(processor.loadPresetText(c.text)) << c.label << ": " << processor.getLastError();
        EXPECT_EQ(processor.m_level.getValue(), c.level) << c.label;
    }
}

// The ignored entry stands first in the document, so the test also shows that skipping it does not
// stop the reading of the next one.
TEST(PresetXml, IgnoredParametersKeepTheirValues)
{
    SettingsProcessor processor;
    processor.m_count.setFromFloatValue(55.0f);
    // The number is a parameter index, the same one used as id in the document: 3 is m_count.
    processor.setPresetParametersToIgnore({3});
    const juce::String text =
        "<Preset><ParameterSettings processor-id=\"" + PresetXml::processorIdText(SettingsProcessor::m_uuid) +
        "\"><Parameter id=\"3\" value=\"1\"/><Parameter id=\"0\" value=\"6\"/></ParameterSettings></Preset>";
    ASSERT_TRUE(processor.loadPresetText(text));
    EXPECT_EQ(processor.m_count.getValue(), 55);
    EXPECT_EQ(processor.m_gain.getValue(), 6.0f);
}

TEST(PresetXml, NameFromDocumentOnlyWhenNotEmpty)
{
    SettingsProcessor processor;
    NameListener names;
    // The qualified call chooses between the two addListener functions the processor inherits, one
    // for names and one for audio events.
    processor.velmor::ProcessorSettingsManager::addListener(&names);
    processor.setCurrentPresetName("Before");
    ASSERT_TRUE(processor.loadPresetText(processor.createPresetText({})));
    EXPECT_EQ(processor.getCurrentPresetName(), "Before");
    ASSERT_TRUE(processor.loadPresetText(processor.createPresetText("Pasted")));
    EXPECT_EQ(processor.getCurrentPresetName(), "Pasted");
    // The load without a name adds no entry: "Before" comes from the direct call and "Pasted" from
    // the second load.
    EXPECT_EQ(names.m_names, (std::vector<std::string>{"Before", "Pasted"}));
}

// A load makes two passes over the parameters. The first goes to the defaults, taking the gain
// from 2 to -3, and the second applies the document, taking it from -3 to 1. Switch and count
// already have their values, so they get a gesture without a change. Index 1 is the empty entry
// and is absent, and "settings" follows once at the end.
TEST(PresetXml, AcceptedLoadTellsListenersGesturesThenSettings)
{
    SettingsProcessor processor;
    processor.m_gain.setFromFloatValue(1.0f);
    const auto text = processor.createPresetText({});
    processor.m_gain.setFromFloatValue(2.0f);
    // Attached after the edits above, so the record holds nothing but the load.
    RecordingListener events;
    processor.velmor::audio::BaseAudioProcessor::addListener(&events);
    ASSERT_TRUE(processor.loadPresetText(text));
    EXPECT_EQ(events.m_events, (std::vector<std::string>{"start 0", "changed 0 -3.000000", "end 0", "start 2", "end 2",
                                                         "start 3", "end 3", "start 0", "changed 0 1.000000", "end 0",
                                                         "start 2", "end 2", "start 3", "end 3", "settings"}));
    EXPECT_FALSE(processor.isLoading());
}

TEST(PresetXml, LegacyPresetIsAppliedOntoDefaults)
{
    LegacyProcessor processor;
    // 9 differs from both the default of -3 and the loaded -20, so each stage can be told apart.
    processor.m_gain.setFromFloatValue(9.0f);
    ASSERT_TRUE(processor.loadPresetText("<OldPreset><ParameterSettings level=\"-20\"/></OldPreset>"));
    EXPECT_EQ(processor.m_gainWhenAsked, -3.0f);
    EXPECT_EQ(processor.m_gain.getValue(), -20.0f);

    // A legacy document the processor then cannot read leaves the settings as they were.
    processor.m_count.setFromFloatValue(4.0f);
    // Taken with the gain at -20 and the count at 4. Defaults are applied before the processor is
    // asked, so a failed load must put these values back.
    const auto before = stateOf(processor);
    EXPECT_FALSE(processor.loadPresetText("<OldPreset><ParameterSettings/></OldPreset>"));
    EXPECT_EQ(stateOf(processor), before);
}

// Outside documents that must be refused whole, leaving the settings and the name as they were
// and telling nobody.
TEST(PresetXml, HostileDocumentsAreRefusedUntouched)
{
    const juce::String id = customId();
    // Each level repeats the one below ten times: a is 10 characters, b 100 and c 1000. The
    // expected reason names the declaration, so the refusal does not depend on how large the
    // expansion gets.
    const juce::String laughs =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE Preset [\n<!ENTITY a \"aaaaaaaaaa\">\n"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n]>\n"
        "<Preset><ParameterSettings preset-name=\"&c;\"/></Preset>";
    const juce::String external =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE Preset [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
        "<Preset><ParameterSettings preset-name=\"&x;\"/></Preset>";
    // Level 70 differs from the 12 set in each run, so a document applied in part would show in
    // the state. The truncated and oversized rows are both derived from this text.
    const juce::String valid = presetWith("<Parameter id=\"0\" value=\"70\"/>", "<Curve binaryData=\"3.ABCD\"/>");
    juce::String oversized = valid;
    // Adds as many spaces as the limit has bytes, so the total exceeds it by the length of the
    // valid text. XML allows white space after the root, which leaves size as the one reason to
    // refuse.
    oversized += juce::String::repeatedString(" ", static_cast<int>(PresetXml::maxDocumentBytes));

    struct Case
    {
        const char* label;
        juce::String text;
        const char* reason;
    };
    // Each row has its own reason, so a refusal on other grounds fails the test. A count of 30
    // bytes needs 40 characters but has four. 1e39 is finite as a double but above the float
    // maximum of about 3.4e38, and "12abc" must not pass as 12.
    const Case cases[] = {
        {"entities", laughs, "document type declaration"},
        {"external entity", external, "document type declaration"},
        {"2 GB base64 count", presetWith({}, "<Curve binaryData=\"2147483647.ABCD\"/>"),
         "data element Curve is damaged"},
        {"base64 count beyond int", presetWith({}, "<Curve binaryData=\"99999999999.AB\"/>"),
         "data element Curve is damaged"},
        {"base64 shorter than its count", presetWith({}, "<Curve binaryData=\"30.ABCD\"/>"),
         "data element Curve is damaged"},
        {"base64 foreign character", presetWith({}, "<Curve binaryData=\"3.AB*D\"/>"), "data element Curve is damaged"},
        {"other processor",
         presetWith("<Parameter id=\"0\" value=\"70\"/>", {}, PresetXml::processorIdText(SettingsProcessor::m_uuid)),
         "made for another processor"},
        {"unreadable processor id", presetWith({}, {}, "5e771265-0002"), "processor id is not readable"},
        {"truncated", valid.substring(0, valid.length() / 2), "damaged"},
        {"NaN", presetWith("<Parameter id=\"0\" value=\"nan\"/>", {}), "parameter 0 is not a finite number"},
        {"infinity", presetWith("<Parameter id=\"0\" value=\"-inf\"/>", {}), "parameter 0 is not a finite number"},
        {"beyond float", presetWith("<Parameter id=\"0\" value=\"1e39\"/>", {}), "parameter 0 is not a finite number"},
        {"not a number", presetWith("<Parameter id=\"0\" value=\"12abc\"/>", {}), "parameter 0 is not a finite number"},
        {"no ParameterSettings", "<Preset><CustomData/></Preset>", "no ParameterSettings element"},
        {"oversized", oversized, "larger than 33554432 bytes"},
        {"empty", "", "empty"},
        {"not XML", "Gain = 3 dB", "damaged"},
    };
    for (const auto& c : cases)
    {
        CustomSettingsProcessor processor;
        processor.m_level.setFromFloatValue(12.0f);
        processor.m_data["Curve"] = {4, 5};
        processor.setCurrentPresetName("Mine");
        // Taken after level, data and name are set, and before the listeners are attached, so the
        // setup itself is not recorded as an event.
        const auto before = stateOf(processor);
        RecordingListener events;
        NameListener names;
        processor.velmor::audio::BaseAudioProcessor::addListener(&events);
        processor.velmor::ProcessorSettingsManager::addListener(&names);

        EXPECT_FALSE(processor.loadPresetText(c.text)) << c.label;
        EXPECT_EQ(stateOf(processor), before) << c.label;
        // The message after << is evaluated on failure alone, so front() is not called on an empty
        // list.
        EXPECT_TRUE(events.m_events.empty()) << c.label << ": " << events.m_events.front();
        EXPECT_TRUE(names.m_names.empty()) << c.label;
        // Looks for the reason as a part of the message, which leaves room for other words around
        // it.
        EXPECT_NE(processor.getLastError().find(c.reason), std::string::npos)
            << c.label << ": " << processor.getLastError();
        EXPECT_FALSE(processor.isLoading()) << c.label;
    }
}

// Data names become element names, and an XML name cannot contain a space. Building the document
// throws, while copying to the clipboard turns the same problem into false and an error text.
TEST(PresetXml, AnUnwritableDataNameIsReported)
{
    CustomSettingsProcessor processor;
    processor.m_data["two words"] = {1};
    EXPECT_THROW(processor.createPresetXml({}), std::invalid_argument);
    EXPECT_FALSE(processor.copySettingsToClipboard());
    EXPECT_NE(processor.getLastError().find("name that XML does not allow"), std::string::npos);
}
} // namespace presetXmlTest
