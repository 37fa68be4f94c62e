/*
 * Compares the table of processor types, its registry indices and its menu ids with what the
 * processor factory can build. The first tests use the table alone; the next ones walk both the
 * table and the factory's offered list, so a type present on one side only shows up. Another test
 * matches the table with the rows of the conformance suite. The last one needs a running JUCE
 * environment and a fixture plug-in, and takes that plug-in from identifier to processor, through
 * a saved chain and back. A type's UUID is the key that ties all of these together.
 */
#include "chain/factory/ProcessorFactory.h"
#include "core/streams/MemoryStream.h"
#include "dsp/filters/RemoveOffset.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "processors/external/JuceProcessorWrapper.h"
#include "tests/processors/ConformanceRegistries.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

using velmor::UUID;
using namespace velmor::audio;

namespace
{
// The registry index of every type, in registration order: the menu ids that saved settings and
// users' habits rely on.
constexpr int expectedIndices[numProcessorTypes] = {16, 0,  9,  26, 17, 35, 14, 31, 39, 10, 40, 20, 7,  18, 41,
                                                    30, 11, 34, 23, 29, 32, 4,  12, 15, 43, 24, 38, 36, 42, 33,
                                                    37, 8,  6,  13, 2,  1,  5,  27, 21, 19, 28, 25, 3,  22};

// Flips the lowest bit of the last data4 byte, so 0xC9 becomes 0xC8 and the rest stays equal. Such
// a near miss is only turned down by a lookup that compares the whole identifier.
UUID withLastByteChanged(const UUID& type)
{
    auto data4 = type.getData4();
    data4[7] ^= 0x01;
    return UUID(type.getData1(), type.getData2(), type.getData3(), data4);
}
} // namespace

TEST(ProcessorTypes, EveryTypeHasItsFixedRegistryIndexAndMenuId)
{
    const auto& types = getProcessorTypes();
    std::set<int> seen;
    for (std::size_t i = 0; i < numProcessorTypes; ++i)
    {
        SCOPED_TRACE(types[i].className);
        EXPECT_EQ(getRegistryIndex(types[i].type), expectedIndices[i]);
        EXPECT_EQ(getProcessorMenuId(types[i].type), 4096 + expectedIndices[i]);
        // Compares addresses, so the lookup has to return the row of this same table and not an
        // equal copy. The first row has index 16 and therefore menu id 4112.
        EXPECT_EQ(findProcessorTypeForMenuId(4096 + expectedIndices[i]), &types[i]);
        seen.insert(getRegistryIndex(types[i].type));
    }
    // A set drops duplicates, so two types sharing an index would leave it smaller than the table.
    EXPECT_EQ(seen.size(), numProcessorTypes);
    // Spells out two identifiers in full, which ties the expected indices to fixed UUIDs and not
    // just to positions in the table. Indices 3 and 22 are those of the last two rows.
    EXPECT_EQ(getRegistryIndex(UUID{0x15640E1D, 0x804B, 0x40B1, {0x84, 0xC2, 0xC9, 0x0E, 0xC6, 0x9D, 0xEA, 0xC9}}), 3);
    EXPECT_EQ(getRegistryIndex(UUID{0x7FFF0CC9, 0x8FF7, 0x4C10, {0x95, 0xF9, 0x04, 0x79, 0x57, 0x94, 0x46, 0x64}}), 22);
}

TEST(ProcessorTypes, UnknownIdentifiersAndMenuIdsHaveNoType)
{
    for (const auto& type : getProcessorTypes())
        EXPECT_EQ(getRegistryIndex(withLastByteChanged(type.type)), -1) << type.className;
    EXPECT_EQ(getProcessorMenuId(velmor::stock_uuids::emptyUUID), -1);
    // The ids just outside the range come first: 4095 lies below index 0, and 4096 + 44 is one
    // past the highest index, 43.
    for (const int id : {4095, 4096 + 44, 8192, -1})
        EXPECT_EQ(findProcessorTypeForMenuId(id), nullptr) << id;
}

TEST(ProcessorFactory, CreatesEveryOfferedTypeByItsIdentifierAndNothingElse)
{
    // Both pointers are null here, so every type, the plug-in wrapper's included, has to be
    // creatable without plug-in formats or a list of known plug-ins.
    ProcessorFactory factory(nullptr, nullptr);
    const auto offered = factory.getOfferedTypes();
    // Every registered type is offered, once and in key order, and nothing else is.
    EXPECT_EQ(offered.size(), numProcessorTypes);
    // Strictly less, so a type listed twice fails as well as one out of order.
    for (std::size_t i = 1; i < offered.size(); ++i)
        EXPECT_LT(getRegistryIndex(offered[i - 1]), getRegistryIndex(offered[i]));
    for (const auto& type : offered)
        EXPECT_GE(getRegistryIndex(type), 0);

    for (const auto& type : getProcessorTypes())
    {
        SCOPED_TRACE(type.className);
        EXPECT_EQ(std::count(offered.begin(), offered.end(), type.type), 1);
        EXPECT_TRUE(factory.canCreate(type.type));
        const auto processor = factory.createProcessor(type.type);
        // Ends the test here on null, because the next line dereferences the processor.
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(processor->getUniqueIdentifier(), type.type);
        EXPECT_FALSE(factory.canCreate(withLastByteChanged(type.type)));
        EXPECT_EQ(factory.createProcessor(withLastByteChanged(type.type)), nullptr);
    }
}

// Each type the factory knows is a row of the processor conformance suite, so a new type cannot
// skip the suite's checks. Three rows are made apart: the plug-in wrapper's, which hosts the
// fixture plug-in, by the plug-in conformance file; the chain's and the offset remover's, which
// the dsp library defines, by the dsp conformance file.
TEST(ProcessorFactory, EveryTypeIsARowOfTheConformanceSuite)
{
    // Counts how often each type occurs over all conformance families; a type may occur more than
    // once.
    std::map<UUID, int> rows;
    for (const auto& family : zelvane::test::conformanceFamilies())
        for (const auto& type : family.registry()->getTypes())
            ++rows[type];
    for (const auto& type : {JuceProcessorWrapper::m_uuid, CompositeAudioProcessor::m_uuid, RemoveOffset::m_uuid})
        ++rows[type];
    ProcessorFactory factory(nullptr, nullptr);
    for (const auto& type : getProcessorTypes())
    {
        SCOPED_TRACE(type.className);
        // Indexing the map inserts a zero for a type that has no row, so the expectation fails
        // with a count of 0. Keys added this way come from the type table and cannot upset the
        // loop below.
        EXPECT_GE(rows[type.type], 1);
        EXPECT_TRUE(factory.canCreate(type.type));
    }
    // And the suite checks nothing the factory does not make.
    for (const auto& [type, count] : rows)
        EXPECT_GE(getRegistryIndex(type), 0) << type.toString();
}

TEST(ProcessorFactory, TwoCreationsAreIndependentProcessors)
{
    ProcessorFactory factory(nullptr, nullptr);
    for (const auto& type : factory.getOfferedTypes())
    {
        const auto a = factory.createProcessor(type);
        const auto b = factory.createProcessor(type);
        ASSERT_NE(a, nullptr);
        EXPECT_NE(a.get(), b.get());
        // Moves each parameter of the first processor and checks that the second keeps its value,
        // which would fail if the two shared their parameter state.
        for (int i = 0; i < a->getNumOfParameters(); ++i)
        {
            // The parameter numbers may have gaps, which have neither a range nor a value to test.
            if (!a->hasParameter(i))
                continue;
            float low = 0.0f, high = 0.0f;
            a->getParameterRange(i, low, high);
            const float before = b->getParameterValue(i);
            // Picks an end of the range that differs from the other processor's value. With a
            // range of 0 to 1 and a value of 1 it sets 0; with a value of 0.25 it sets 1.
            a->setParameterValue(i, before == high ? low : high, nullptr, false);
            EXPECT_EQ(b->getParameterValue(i), before) << "parameter " << i;
        }
    }
}

TEST(ProcessorFactory, PluginsAreCreatedByTheirIdentifierAndRestoredByTheWrappersKey)
{
    // Declared first so that it is destroyed last, after the plug-in objects that need JUCE's
    // message system.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    // The format manager takes ownership of the format, so it is not deleted here.
    formats.addFormat(new juce::VST3PluginFormat());
    juce::KnownPluginList known;
    juce::OwnedArray<juce::PluginDescription> types;
    juce::VST3PluginFormat().findAllTypesForFile(types, ZELVANE_FIXTURE_EFFECT);
    // Stops when the fixture was not found, as types[0] would then be null.
    ASSERT_FALSE(types.isEmpty()) << ZELVANE_FIXTURE_EFFECT;
    known.addType(*types[0]);
    const auto identifier = types[0]->createIdentifierString().toStdString();

    ProcessorFactory factory(&formats, &known);
    // The wrapper's UUID alone names no plug-in, so the result is a wrapper with nothing to host
    // and a placeholder name.
    const auto empty = factory.createProcessor(JuceProcessorWrapper::m_uuid);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getName(), "Unavailable Plug-in");

    const auto plugin = factory.createPlugin(identifier);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getUniqueIdentifier(), JuceProcessorWrapper::m_uuid);
    EXPECT_EQ(plugin->getName(), "Zelvane Fixture Effect");
    EXPECT_EQ(factory.createPlugin(identifier + "x"), nullptr);

    plugin->setParameterValue(0, 0.375f, nullptr, true);
    CompositeAudioProcessor chain;
    chain.setProcessorFactory(&factory);
    chain.addProcessor(0, plugin);
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    ASSERT_TRUE(chain.saveState(stream));
    // Loading reads from the current position, which saving has left at the end.
    stream->setPosition(0);
    CompositeAudioProcessor restored;
    // Has to come before loadState, which rebuilds the chain's processors through the factory.
    restored.setProcessorFactory(&factory);
    ASSERT_TRUE(restored.loadState(stream)) << restored.getLoadError();
    ASSERT_EQ(restored.getNumOfProcessors(), 1);
    EXPECT_EQ(restored.getProcessors()[0]->getName(), "Zelvane Fixture Effect");
    EXPECT_FLOAT_EQ(restored.getProcessors()[0]->getParameterValue(0), 0.375f);
}
