// The older reverb settings, as a state stream and as a preset document: what a valid one
// sets, and that a damaged one is refused whole.
#include "processors/reverb/LegacyReverbSettings.h"
#include "processors/reverb/ReverbProcessor.h"
#include "processors/reverb/RoomcastProcessor.h"
#include "tests/dsp/processor/StateBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using velmor::audio::ReverbProcessor;
using velmor::audio::RoomcastProcessor;

namespace zelvane::test
{
namespace
{
using Values = std::map<int, float>;

/** A complete, valid set of older settings: legacy ids 0 to 25. */
Values validLegacy()
{
    // Every value here lies inside the range the importer accepts, so a case that changes one id
    // shows the effect of that id alone. Ids 23 to 25 complete the stream's 26 pairs but have no
    // counterpart in validExpected.
    return {{0, -6},    {1, -3},  {2, 3.5f}, {3, 150},    {4, 300}, {5, 8000}, {6, 25},   {7, 70}, {8, 80},
            {9, 2},     {10, 30}, {11, -4},  {12, 5},     {13, 60}, {14, 12},  {15, 250}, {16, 3}, {17, 6},
            {18, 6000}, {19, -2}, {20, 6},   {21, 12000}, {22, 24}, {23, 0},   {24, 0},   {25, 0}};
}

/** What validLegacy sets, by parameter index. */
Values validExpected()
{
    // Most entries are a legacy value under its new index, such as id 2 (3.5) at index 8. Id 5 is
    // scaled: 8000 is expected back as 5600, which is 0.7 of it. Indices 6, 21, 30, 37, 40, 49 and
    // 53 expect 1 and index 32 expects 50, though no single legacy id holds those values.
    return {{6, 1},   {0, -6},    {2, -3},  {8, 3.5f}, {21, 1},  {23, 150},   {22, 300}, {30, 1},
            {32, 50}, {31, 5600}, {11, 25}, {10, 70},  {12, 80}, {16, 2},     {17, 30},  {4, -4},
            {7, 5},   {37, 1},    {38, 60}, {39, 12},  {40, 1},  {41, 250},   {42, 3},   {43, 6},
            {49, 1},  {50, 6000}, {51, -2}, {52, 6},   {53, 1},  {54, 12000}, {55, 24}};
}

void putInt(std::vector<uint8_t>& bytes, int32_t v)
{
    // Shifting an unsigned copy gives the bytes low end first whatever the host's byte order: 26
    // becomes 1A 00 00 00.
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void putFloat(std::vector<uint8_t>& bytes, float v)
{
    // Copying the bits keeps the exact float pattern, NaN and infinity included, which the
    // non-finite cases depend on.
    int32_t bits;
    std::memcpy(&bits, &v, 4);
    putInt(bytes, bits);
}

/** The 26-pair stream; ids absent from the map are replaced by a repeat of id 25. */
std::vector<uint8_t> legacyStream(const Values& values, int pairs = 26)
{
    std::vector<uint8_t> bytes;
    // The count stays 26 even when fewer pairs follow, so a smaller pairs argument produces a
    // stream that ends before its own header says it should.
    putInt(bytes, 26);
    for (int id = 0; id < pairs; ++id)
    {
        const auto found = values.find(id);
        // Filling the gap with id 25 keeps the stream at its full 4 + 26 * 8 = 212 bytes, so a
        // missing id is refused for being missing and not for a short read.
        putInt(bytes, found != values.end() ? id : 25);
        putFloat(bytes, found != values.end() ? found->second : 0.0f);
    }
    return bytes;
}

std::unique_ptr<juce::XmlElement> legacyPreset(const Values& values, const juce::String& tag = "ParameterSettings",
                                               const juce::String& nameOfOne = "ReverbLevel")
{
    // Unlike the stream, an id absent from the map simply gets no element here. The map iterates
    // in ascending id order, so with the full valid set an entry's child index equals its id.
    auto root = std::make_unique<juce::XmlElement>("Preset");
    auto* settings = root->createNewChildElement(tag);
    for (const auto& [id, value] : values)
    {
        auto* entry = settings->createNewChildElement("Parameter");
        entry->setAttribute("id", id);
        // Only the name of id 1 matters to recognition in these tests; the other names are
        // fillers.
        entry->setAttribute("name", id == 1 ? nameOfOne : juce::String("P") + juce::String(id));
        entry->setAttribute("value", juce::String(value, 6));
    }
    return root;
}

// One variation on the valid set, used for both the stream and the preset. For a refused case
// expected stays empty, because the check is then that the saved state did not change.
struct Case
{
    const char* label;
    Values changes;
    std::vector<int> removed;
    bool accepted;
    /** Parameter values expected besides (or instead of) those of the valid set. */
    Values expected;
};

// Halves round to even, so type 2.5 gives 2 and 3.5 gives 4. A type of 11 or -1 is accepted but
// leaves index 7 at 12, the value it has in a new processor. The high shelf case fails only after
// scaling: 25 * 0.7 = 17.5. The last case damages id 22, the final one looked at, so an importer
// that applied values while still checking would leave the earlier ones behind.
const Case cases[] = {
    {"complete", {}, {}, true, {}},
    {"decay low shelf time 100 switches its enable off", {{3, 100}}, {}, true, {{21, 0}, {23, 100}}},
    {"type 2.5 rounds to even", {{12, 2.5f}}, {}, true, {{7, 2}}},
    {"type 3.5 rounds to even", {{12, 3.5f}}, {}, true, {{7, 4}}},
    {"type 11 keeps the type", {{12, 11}}, {}, true, {{7, 12}}},
    {"type -1 keeps the type", {{12, -1}}, {}, true, {{7, 12}}},
    {"ids past 22 are not looked at", {{23, NAN}, {24, 1e30f}}, {}, true, {}},
    {"missing last id", {}, {22}, false, {}},
    {"missing first id", {}, {0}, false, {}},
    {"missing reverb time", {}, {2}, false, {}},
    {"reverb time above its range", {{2, 40}}, {}, false, {}},
    {"dry level not a number", {{0, NAN}}, {}, false, {}},
    {"reverb level infinite", {{1, INFINITY}}, {}, false, {}},
    {"type not finite", {{12, NAN}}, {}, false, {}},
    {"decay high shelf below its range once scaled", {{5, 25}}, {}, false, {}},
    {"decay low shelf time below its range", {{3, 10}}, {}, false, {}},
    {"low cut slope below its range", {{14, 1}}, {}, false, {}},
    {"high cut slope above its range, last step", {{22, 96}}, {}, false, {}},
};

Values apply(const Case& c)
{
    // Changes go in before removals, so an id listed in both would end up missing.
    auto values = validLegacy();
    for (const auto& [id, value] : c.changes)
        values[id] = value;
    for (int id : c.removed)
        values.erase(id);
    return values;
}

void expectApplied(const Case& c, const RoomcastProcessor& p)
{
    // The case's own expectations replace or extend the valid ones, so a case lists only what
    // differs.
    auto expected = validExpected();
    for (const auto& [index, value] : c.expected)
        expected[index] = value;
    // The tolerance is relative above 1 and absolute below it: 12 for an expected 12000, but 0.001
    // for an expected 0.
    for (const auto& [index, value] : expected)
        EXPECT_NEAR(p.getParameterValue(index), value, 1e-3f * std::max(1.0f, std::fabs(value))) << "index " << index;
}

using Creator = std::function<std::unique_ptr<RoomcastProcessor>()>;
// Both kinds are handled through a RoomcastProcessor pointer, so each case runs unchanged against
// the base class and the derived ReverbProcessor.
const std::pair<const char*, Creator> kinds[] = {
    {"Roomcast", [] { return std::make_unique<RoomcastProcessor>(); }},
    {"Reverb", [] { return std::make_unique<ReverbProcessor>(); }},
};
} // namespace

TEST(LegacyReverbImport, StateStreamsAreAppliedWholeOrRefusedWhole)
{
    for (const auto& [kind, create] : kinds)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(kind) + ": " + c.label);
            auto p = create();
            // The snapshot is taken from a new processor before loading. Comparing whole saved
            // states also catches a change to a parameter that validExpected does not list.
            const auto before = saveStateBytes(*p);
            const bool loaded = loadStateBytes(*p, legacyStream(apply(c)));
            EXPECT_EQ(loaded, c.accepted);
            if (c.accepted)
                expectApplied(c, *p);
            else
                EXPECT_EQ(saveStateBytes(*p), before) << "a refused state changes nothing";
        }
}

TEST(LegacyReverbImport, PresetsAreAppliedWholeOrRefusedWhole)
{
    for (const auto& [kind, create] : kinds)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(kind) + ": " + c.label);
            auto p = create();
            const auto before = saveStateBytes(*p);
            auto preset = legacyPreset(apply(c));
            // Recognition is separate from validation: a preset with a missing or out-of-range
            // value still counts as a legacy one, and only checkForLegacyPreset refuses it.
            ASSERT_TRUE(p->isLegacyPreset(*preset));
            EXPECT_EQ(p->checkForLegacyPreset(preset.get()), c.accepted);
            if (c.accepted)
                expectApplied(c, *p);
            else
                EXPECT_EQ(saveStateBytes(*p), before) << "a refused preset changes nothing";
        }
}

TEST(LegacyReverbImport, ACutStateStreamFailsAndChangesNothing)
{
    // With 25 pairs, every id from 0 to 22 is present and valid, so that stream can only be
    // refused for its length. The extra integer is an id without its value, which makes the cut
    // fall inside a pair: 12 pairs give 4 + 96 + 4 = 104 bytes.
    for (const int pairs : {0, 1, 12, 25})
    {
        SCOPED_TRACE(pairs);
        RoomcastProcessor p;
        const auto before = saveStateBytes(p);
        auto bytes = legacyStream(validLegacy(), pairs);
        // Half a pair more.
        putInt(bytes, pairs);
        EXPECT_FALSE(loadStateBytes(p, bytes));
        EXPECT_EQ(saveStateBytes(p), before);
    }
}

TEST(LegacyReverbImport, DamagedPresetTextIsRefused)
{
    struct Damage
    {
        const char* label;
        std::function<void(juce::XmlElement&)> damage;
        // What isLegacyPreset should answer after the damage; the import itself must fail either
        // way.
        bool legacy;
    };
    // Child 0 of the root is the settings element, and the index below it is also the legacy id,
    // since the valid set has no gaps.
    const auto entry = [](juce::XmlElement& root, int index) -> juce::XmlElement&
    { return *root.getChildElement(0)->getChildElement(index); };
    // Numbers must parse as a whole: "3x" may not be read as 3, nor an empty value as 0. The name
    // of id 1 is compared with its letter case, so "reverblevel" makes the preset unrecognised.
    const Damage damages[] = {
        {"value is text", [&](juce::XmlElement& r) { entry(r, 4).setAttribute("value", "loud"); }, true},
        {"value with trailing text", [&](juce::XmlElement& r) { entry(r, 4).setAttribute("value", "3x"); }, true},
        {"value empty", [&](juce::XmlElement& r) { entry(r, 6).setAttribute("value", ""); }, true},
        {"id is text", [&](juce::XmlElement& r) { entry(r, 5).setAttribute("id", "five"); }, true},
        {"id 1 named otherwise", [&](juce::XmlElement& r) { entry(r, 1).setAttribute("name", "DryLevel"); }, false},
        {"id 1 named in another case", [&](juce::XmlElement& r) { entry(r, 1).setAttribute("name", "reverblevel"); },
         false},
    };
    for (const auto& d : damages)
    {
        SCOPED_TRACE(d.label);
        RoomcastProcessor p;
        const auto before = saveStateBytes(p);
        auto preset = legacyPreset(validLegacy());
        d.damage(*preset);
        EXPECT_EQ(p.isLegacyPreset(*preset), d.legacy);
        EXPECT_FALSE(p.checkForLegacyPreset(preset.get()));
        EXPECT_EQ(saveStateBytes(p), before);
    }

    // The settings element is found in any letter case.
    RoomcastProcessor p;
    auto preset = legacyPreset(validLegacy(), "parametersettings");
    EXPECT_TRUE(p.isLegacyPreset(*preset));
    EXPECT_TRUE(p.checkForLegacyPreset(preset.get()));
    // This relies on the first table entry being the unmodified set, with no expectations of its
    // own.
    expectApplied(cases[0], p);
}

// Loading through the settings manager: the preset starts from the defaults, and the levels in
// the ignore set stay where they are.
TEST(LegacyReverbImport, PresetLoadKeepsIgnoredLevels)
{
    ReverbProcessor p;
    p.initializePresetHandling(&p);
    // Both levels differ from the preset's -6 and -3, so overwriting either would show.
    p.setParameterValue(0, 5.0f, nullptr, false);
    p.setParameterValue(2, -20.0f, nullptr, false);
    p.setParameterValue(13, 40.0f, nullptr, false); // not in the older settings: back to its default
    p.setPresetParametersToIgnore({0, 2, 37, 40, 49, 53});
    auto preset = legacyPreset(validLegacy());
    ASSERT_TRUE(p.loadPresetXml(preset.get())) << p.getLastError();
    // Only indices 0 and 2 are overridden; 37, 40, 49 and 53 are still expected to read 1 although
    // they are in the ignore set.
    Case kept{"levels ignored", {}, {}, true, {{0, 5}, {2, -20}}};
    expectApplied(kept, p);
    EXPECT_EQ(p.getParameterValue(13), 0.0f);

    // A refused one leaves everything, the levels included.
    const auto before = saveStateBytes(p);
    auto values = validLegacy();
    // Id 9 at 50 is what gets this preset refused. Since a load starts from the defaults, a reset
    // done before the refusal would show in the bytes: index 7 now holds 5, against 12 in a new
    // processor.
    values[9] = 50.0f;
    auto bad = legacyPreset(values);
    EXPECT_FALSE(p.loadPresetXml(bad.get()));
    EXPECT_FALSE(p.getLastError().empty());
    EXPECT_EQ(saveStateBytes(p), before);
}

TEST(LegacyReverbImport, ACurrentStateIsNotTakenForAnOlderOne)
{
    ReverbProcessor source;
    source.setParameterValue(8, 7.5f, nullptr, false);
    ReverbProcessor target;
    // The value check proves that the setting travelled, and the byte comparison that nothing else
    // was altered on the way, as a legacy import would do.
    ASSERT_TRUE(loadStateBytes(target, saveStateBytes(source)));
    EXPECT_EQ(target.getParameterValue(8), 7.5f);
    EXPECT_EQ(saveStateBytes(target), saveStateBytes(source));
}
} // namespace zelvane::test
