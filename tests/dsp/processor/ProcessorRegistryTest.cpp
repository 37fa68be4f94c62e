/*
 * Checks that a registry creates a separate object at each request, returns null for an identifier
 * it does not know, and lists its types in a fixed order.
 */
#include "dsp/processor/ProcessorRegistry.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "tests/dsp/processor/TestProcessors.h"

#include <gtest/gtest.h>

namespace
{
using namespace velmor::audio;

TEST(ProcessorRegistryTest, CreatesNewProcessorsOfRegisteredTypesOnly)
{
    auto registry = zelvane::test::makeTestRegistry();
    auto first = registry->createProcessor(CompositeAudioProcessor::m_uuid);
    auto second = registry->createProcessor(CompositeAudioProcessor::m_uuid);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->getUniqueIdentifier(), CompositeAudioProcessor::m_uuid);
    EXPECT_EQ(registry->createProcessor(velmor::stock_uuids::emptyUUID), nullptr);
    EXPECT_FALSE(registry->isRegistered(velmor::UUID()));
}

TEST(ProcessorRegistryTest, TypesComeInIdentifierOrder)
{
    ProcessorRegistry registry;
    const velmor::UUID high{0x20000000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    const velmor::UUID low{0x10000000, 0xFFFF, 0, {0, 0, 0, 0, 0, 0, 0, 9}};
    // Shows which byte counts first. Compared from the front, 9 against 0 would put this one after
    // low; the expected order puts it before, because the last byte, 1 against 9, decides.
    const velmor::UUID lowLastByte{0x10000000, 0xFFFF, 0, {9, 0, 0, 0, 0, 0, 0, 1}};
    // Registered with the highest first, so the expected result cannot come from the order of
    // registration.
    for (const auto& type : {high, low, lowLastByte})
        registry.registerType(type, [] { return std::make_shared<BaseAudioProcessor>(); });
    EXPECT_EQ(registry.getTypes(), (std::vector<velmor::UUID>{lowLastByte, low, high}));
}
} // namespace
