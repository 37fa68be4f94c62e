// Every family of conformance rows is instantiated with one case per type: a family or a type left
// out of the instantiations would let its processors go unchecked. The cases are made only when
// the test filter may pick one, so this program lists them in a run of its own.
#include "tests/processors/ConformanceRegistries.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace conformanceTableTest
{
TEST(ConformanceTable, EveryFamilyIsInstantiatedWithEachOfItsTypes)
{
    juce::ChildProcess listing;
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    ASSERT_TRUE(
        listing.start(juce::StringArray{self, "--gtest_list_tests", "--gtest_filter=*/ProcessorConformanceTest.*"},
                      juce::ChildProcess::wantStdOut));
    const auto output = listing.readAllProcessOutput();
    ASSERT_TRUE(listing.waitForProcessToFinish(120000));
    ASSERT_EQ(listing.getExitCode(), 0u) << output;

    // "Family/ProcessorConformanceTest." heads the family's checks, "  Check/Label_n  # ..." each case.
    std::map<juce::String, std::set<juce::String>> cases;
    juce::String family;
    for (const auto& line : juce::StringArray::fromLines(output))
    {
        if (line.endsWith("/ProcessorConformanceTest."))
            family = line.upToFirstOccurrenceOf("/", false, false);
        else if (line.startsWith("  ") && family.isNotEmpty())
            cases[family].insert(
                line.trim().upToFirstOccurrenceOf(" ", false, false).fromFirstOccurrenceOf("/", false, false));
    }
    for (const auto& f : zelvane::test::conformanceFamilies())
    {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(cases[f.name].size(), f.registry()->getTypes().size());
    }
}
} // namespace conformanceTableTest
