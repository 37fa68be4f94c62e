#pragma once

// The conformance suite every registered processor type passes. Include this header in
// exactly one test file of a test executable, then instantiate the suite over a registry:
//
//   INSTANTIATE_TEST_SUITE_P(MyProcessors, ProcessorConformanceTest,
//                            ::testing::ValuesIn(zelvane::test::conformanceCases(myRegistry)),
//                            zelvane::test::conformanceCaseName);
//
// A check that does not apply to a processor is named in its notes with the reason; the case
// then reports the check as skipped with that reason.

#include "core/streams/MemoryStream.h"
#include "dsp/blocks/FftPlanner.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "dsp/processor/ProcessorRegistry.h"
#include "tests/dsp/processor/StateBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zelvane::test
{
/** Checks that do not apply to one processor: check name -> why. The names are "identifier"
    (the processor has no identifier of its own and is registered under a test one) and
    "bypass". The note "bypass within rounding" keeps the bypass check but lets each sample
    differ from the input by rounding, for processors that resynthesise what they pass. The note
    "block size" names a processor whose output its design makes depend on the size of the calls:
    it starts with the largest difference allowed (a number), followed by why. */
using ConformanceNotes = std::map<std::string, std::string>;

struct ConformanceCase
{
    std::shared_ptr<velmor::audio::ProcessorRegistry> registry;
    velmor::UUID type;
    std::string label;
    ConformanceNotes notes;
};

/** Whether the test filter may pick a test of this suite. GoogleTest makes the cases of every
    instantiation once per test of the suite at start-up, whichever tests are asked for, and
    making them builds every processor type: a program run for one other test skips that. */
inline bool conformanceSuiteMayBeSelected()
{
    const std::string filter = GTEST_FLAG_GET(filter);
    const auto positive = filter.substr(0, filter.find('-'));
    if (positive.empty())
        return true;
    std::istringstream patterns(positive);
    for (std::string pattern; std::getline(patterns, pattern, ':');)
        if (pattern.find_first_of("*?") != std::string::npos ||
            pattern.find("/ProcessorConformanceTest.") != std::string::npos)
            return true;
    return false;
}

/** One case per type registered, in identifier order, with the notes given per type. The
    registry is made only when the filter may pick a case. */
inline std::vector<ConformanceCase>
conformanceCases(const std::function<std::shared_ptr<velmor::audio::ProcessorRegistry>()>& makeRegistry,
                 const std::map<velmor::UUID, ConformanceNotes>& notes = {})
{
    std::vector<ConformanceCase> cases;
    if (!conformanceSuiteMayBeSelected())
        return cases;
    // A type's name is looked up once a program, not once per test of the suite.
    static std::map<velmor::UUID, std::string> names;
    const auto registry = makeRegistry();
    for (const auto& type : registry->getTypes())
    {
        auto named = names.find(type);
        if (named == names.end())
        {
            auto processor = registry->createProcessor(type);
            std::string label = processor ? processor->getName() : std::string("null");
            for (auto& c : label)
                if (!std::isalnum(static_cast<unsigned char>(c)))
                    c = '_';
            named = names.emplace(type, label).first;
        }
        const auto found = notes.find(type);
        cases.push_back({registry, type, named->second + "_" + std::to_string(cases.size()),
                         found != notes.end() ? found->second : ConformanceNotes()});
    }
    return cases;
}

inline void PrintTo(const ConformanceCase& c, std::ostream* out)
{
    *out << c.label << " " << c.type.toString();
}

inline std::string conformanceCaseName(const ::testing::TestParamInfo<ConformanceCase>& info)
{
    return info.param.label;
}

/** A value in the range other than the default, or the default when the range is one point. */
inline float otherThanDefault(const velmor::audio::ParameterDescription& description)
{
    return description.maximum != description.defaultValue ? description.maximum : description.minimum;
}

class ProcessorConformanceTest : public ::testing::TestWithParam<ConformanceCase>
{
protected:
    /** Why the check does not apply to this processor, or none. */
    const std::string* notApplicable(const std::string& check) const
    {
        const auto found = GetParam().notes.find(check);
        return found != GetParam().notes.end() ? &found->second : nullptr;
    }

    std::shared_ptr<velmor::audio::BaseAudioProcessor> create() const
    {
        auto processor = GetParam().registry->createProcessor(GetParam().type);
        EXPECT_NE(processor, nullptr);
        // A chain restores its children through a factory that its owner lends it.
        if (auto* chain = dynamic_cast<velmor::audio::CompositeAudioProcessor*>(processor.get()))
            if (chain->getProcessorFactory() == nullptr)
                chain->setProcessorFactory(GetParam().registry.get());
        return processor;
    }

    /** Stereo, else mono, at 48 kHz; false when the processor takes neither. */
    static bool prepare(velmor::audio::BaseAudioProcessor& processor, int blockSize)
    {
        for (int channels : {2, 1})
        {
            velmor::audio::AudioFormat format;
            format.setSampleRate(48000.0);
            format.createDefaultChannelMapping(channels);
            if (processor.setFormat(format, format))
            {
                processor.setEstimatedBlockSize(blockSize);
                processor.reset();
                return true;
            }
        }
        return false;
    }
};

TEST_P(ProcessorConformanceTest, IdentifierAndNameAreTheRegisteredOnes)
{
    auto first = create();
    auto second = create();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second) << "every creation is a new processor";
    EXPECT_FALSE(first->getName().empty());
    EXPECT_EQ(first->getName(), second->getName());
    if (const auto* why = notApplicable("identifier"))
    {
        EXPECT_EQ(first->getUniqueIdentifier(), velmor::stock_uuids::emptyUUID) << "the note is out of date";
        GTEST_SKIP() << *why;
    }
    EXPECT_EQ(first->getUniqueIdentifier(), GetParam().type);
    EXPECT_NE(first->getUniqueIdentifier(), velmor::stock_uuids::emptyUUID);
}

TEST_P(ProcessorConformanceTest, ParametersStartAtTheirDefaultsInsideTheirRanges)
{
    auto processor = create();
    ASSERT_TRUE(processor);
    const int count = processor->getNumOfParameters();
    ASSERT_GE(count, 0);
    for (int i = 0; i < count; ++i)
    {
        SCOPED_TRACE("parameter " + std::to_string(i));
        if (!processor->hasParameter(i))
            continue;
        const auto description = processor->getParameterDescription(i);
        EXPECT_TRUE(description.present);
        EXPECT_FALSE(description.name.empty());
        float minimum = 0.0f;
        float maximum = 0.0f;
        processor->getParameterRange(i, minimum, maximum);
        EXPECT_EQ(minimum, description.minimum);
        EXPECT_EQ(maximum, description.maximum);
        EXPECT_LE(minimum, maximum);
        EXPECT_GE(description.defaultValue, minimum);
        EXPECT_LE(description.defaultValue, maximum);
        EXPECT_EQ(processor->getParameterValue(i), description.defaultValue);
        if (description.discrete)
        {
            EXPECT_EQ(description.decimalPlaces, 0);
            EXPECT_EQ(std::nearbyint(description.defaultValue), description.defaultValue);
        }
    }
    EXPECT_FALSE(processor->hasParameter(-1));
    EXPECT_FALSE(processor->hasParameter(count));
    EXPECT_FALSE(processor->getParameterDescription(count).present);
    EXPECT_EQ(processor->formatParameterValue(count, 0.0f), "");
}

TEST_P(ProcessorConformanceTest, ParametersKeepToTheirRangesAndFormat)
{
    if (const auto* why = notApplicable("ranges"))
        GTEST_SKIP() << *why;
    auto processor = create();
    ASSERT_TRUE(processor);
    for (int i = 0; i < processor->getNumOfParameters(); ++i)
    {
        SCOPED_TRACE("parameter " + std::to_string(i));
        if (!processor->hasParameter(i))
            continue;
        const auto description = processor->getParameterDescription(i);
        const float span = description.maximum - description.minimum;

        // Beyond the range; a range that reaches the largest float has nothing finite beyond it.
        const float above = description.maximum + span + 1.0f;
        const float below = description.minimum - span - 1.0f;
        if (std::isfinite(above))
        {
            processor->setParameterValue(i, above, nullptr, false);
            EXPECT_EQ(processor->getParameterValue(i), description.maximum);
        }
        processor->setParameterValue(i, description.maximum, nullptr, false);
        EXPECT_EQ(processor->getParameterValue(i), description.maximum);
        processor->setParameterValue(i, description.minimum, nullptr, false);
        EXPECT_EQ(processor->getParameterValue(i), description.minimum);
        if (std::isfinite(below))
        {
            processor->setParameterValue(i, below, nullptr, false);
            EXPECT_GE(processor->getParameterValue(i), description.minimum);
            EXPECT_LE(processor->getParameterValue(i), description.maximum);
        }

        const float before = processor->getParameterValue(i);
        for (float bad : {std::nanf(""), INFINITY, -INFINITY})
        {
            processor->setParameterValue(i, bad, nullptr, false);
            EXPECT_EQ(processor->getParameterValue(i), before) << "a non-finite value is refused";
        }

        for (float value : {description.minimum, description.defaultValue, description.maximum})
            EXPECT_FALSE(processor->formatParameterValue(i, value).empty());
        EXPECT_NO_THROW(processor->formatParameterValue(i, std::nanf("")));
    }
}

TEST_P(ProcessorConformanceTest, StateRoundTripIsByteExact)
{
    auto source = create();
    ASSERT_TRUE(source);
    const auto defaults = saveStateBytes(*source);

    for (int i = 0; i < source->getNumOfParameters(); ++i)
        if (source->hasParameter(i))
            source->setParameterValue(i, otherThanDefault(source->getParameterDescription(i)), nullptr, false);
    const auto changed = saveStateBytes(*source);

    auto target = create();
    ASSERT_TRUE(target);
    ASSERT_TRUE(loadStateBytes(*target, changed));
    EXPECT_EQ(saveStateBytes(*target), changed);
    for (int i = 0; i < source->getNumOfParameters(); ++i)
        EXPECT_EQ(target->getParameterValue(i), source->getParameterValue(i)) << "parameter " << i;

    ASSERT_TRUE(loadStateBytes(*target, defaults));
    EXPECT_EQ(saveStateBytes(*target), defaults);
}

TEST_P(ProcessorConformanceTest, FailedLoadOfACutStateChangesNothing)
{
    auto source = create();
    ASSERT_TRUE(source);
    for (int i = 0; i < source->getNumOfParameters(); ++i)
        if (source->hasParameter(i))
            source->setParameterValue(i, otherThanDefault(source->getParameterDescription(i)), nullptr, false);
    const auto state = saveStateBytes(*source);

    auto target = create();
    ASSERT_TRUE(target);
    const auto before = saveStateBytes(*target);
    for (size_t length = 0; length < state.size(); ++length)
    {
        const std::vector<uint8_t> cut(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(length));
        if (!loadStateBytes(*target, cut))
        {
            EXPECT_EQ(saveStateBytes(*target), before) << "cut to " << length << " bytes";
        }
        else
            ASSERT_TRUE(loadStateBytes(*target, before));
    }
}

inline float largestDifference(const std::vector<float>& out, const std::vector<float>& in)
{
    float largest = 0.0f;
    for (size_t n = 0; n < std::min(out.size(), in.size()); ++n)
        largest = std::max(largest, std::abs(out[n] - in[n]));
    return largest;
}

TEST_P(ProcessorConformanceTest, BypassPassesTheInputThrough)
{
    if (const auto* why = notApplicable("bypass"))
        GTEST_SKIP() << *why;
    auto processor = create();
    ASSERT_TRUE(processor);
    constexpr int blockSize = 256;
    ASSERT_TRUE(prepare(*processor, blockSize)) << "takes neither stereo nor mono at 48 kHz";
    const auto info = processor->getProcessingInfo();
    if (info.processingKind != velmor::audio::ProcessingInfo::streaming || info.lengthRatio != 1.0)
        GTEST_SKIP() << "changes the length";
    // Enough input that a delayed processor has passed most of it through.
    const int blocks = 8 + 2 * std::max(0, info.processingDelay + info.latency) / blockSize;

    const int channels = processor->getInputFormat().getNumChannels();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<std::vector<float>> in(static_cast<size_t>(channels));
    std::vector<std::vector<float>> out(static_cast<size_t>(channels));
    for (int b = 0; b < blocks; ++b)
    {
        velmor::audio::Signal32 block(channels, blockSize);
        for (int c = 0; c < channels; ++c)
            for (int n = 0; n < blockSize; ++n)
            {
                block.getWritePointer(c)[n] = noise(random);
                in[static_cast<size_t>(c)].push_back(block.getReadPointer(c)[n]);
            }
        const auto result = processor->process(block, true);
        ASSERT_TRUE(result.getNumSamples() == 0 || result.getNumChannels() == channels);
        for (int c = 0; c < result.getNumChannels(); ++c)
            for (int n = 0; n < result.getNumSamples(); ++n)
                out[static_cast<size_t>(c)].push_back(result.getReadPointer(c)[n]);
    }

    // The input itself, or, from a processor with an internal delay or a look-ahead, the input
    // delayed by both.
    const size_t delay = static_cast<size_t>(info.processingDelay + info.latency);
    for (int c = 0; c < channels; ++c)
    {
        SCOPED_TRACE("channel " + std::to_string(c));
        const auto& o = out[static_cast<size_t>(c)];
        const auto& i = in[static_cast<size_t>(c)];
        ASSERT_LE(o.size(), i.size());
        if (delay == 0)
        {
            ASSERT_EQ(o.size(), i.size());
        }
        // Holding back more than the reported delay (or everything) is not passing through.
        ASSERT_GE(o.size() + delay, i.size())
            << "returned " << o.size() << " of " << i.size() << " with a delay of " << delay;
        // Within rounding: a few float steps of a full-scale sample, far below any processing.
        const bool rounding = notApplicable("bypass within rounding") != nullptr;
        const auto equal = [rounding](float a, float b) { return rounding ? std::abs(a - b) <= 1.0e-5f : a == b; };
        const bool same = std::equal(o.begin(), o.end(), i.begin(), equal);
        if (same || delay == 0)
        {
            EXPECT_TRUE(same) << "largest difference " << largestDifference(o, i);
            continue;
        }
        ASSERT_GT(o.size(), delay);
        EXPECT_TRUE(std::equal(o.begin() + static_cast<std::ptrdiff_t>(delay), o.end(), i.begin(), equal))
            << "largest difference " << largestDifference(o, i) << " as it is, "
            << largestDifference(std::vector<float>(o.begin() + static_cast<std::ptrdiff_t>(delay), o.end()), i)
            << " delayed by " << delay;
    }
}
/** Blocks of noise, every call inside a processing scope. Through the single-block form, as a
    chain gives them (the last output let go first), or through the many-input form with the
    caller's vectors kept from block to block. */
class RealTimeDriver
{
public:
    RealTimeDriver(velmor::audio::BaseAudioProcessor& processor, int blockSize, bool singleForm)
        : m_processor(processor), m_singleForm(singleForm), m_inputs(1)
    {
        const int channels = processor.getInputFormat().getNumChannels();
        std::mt19937 random(11);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        for (auto& block : m_blocks)
        {
            block = velmor::audio::Signal32(channels, blockSize);
            for (int c = 0; c < channels; ++c)
                for (int n = 0; n < blockSize; ++n)
                    block.getWritePointer(c)[n] = noise(random);
        }
    }

    void run(int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            const auto& block = m_blocks[static_cast<size_t>(m_next++ % m_blocks.size())];
            if (m_singleForm)
            {
                m_output = velmor::audio::Signal32();
                const velmor::audio::FftPlanner::ProcessingScope scope;
                m_output = m_processor.process(block, false);
            }
            else
            {
                m_inputs[0] = block;
                const velmor::audio::FftPlanner::ProcessingScope scope;
                m_processor.process(m_inputs, m_outputs, false);
            }
        }
    }

private:
    velmor::audio::BaseAudioProcessor& m_processor;
    bool m_singleForm;
    std::array<velmor::audio::Signal32, 3> m_blocks;
    std::vector<velmor::audio::Signal32> m_inputs;
    std::vector<velmor::audio::Signal32> m_outputs;
    velmor::audio::Signal32 m_output;
    size_t m_next = 0;
};

/** Lets rebuilds handed to an updater thread finish, then takes their results. */
inline void settle(RealTimeDriver& driver)
{
    for (int i = 0; i < 4; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        driver.run(2);
    }
}

/** No FFT plan is made or destroyed inside process, whichever parameter moves: rebuilds belong
    to the updater thread or to setFormat. */
TEST_P(ProcessorConformanceTest, ProcessingNeverPlansNorDestroysAnFft)
{
    if (const auto* why = notApplicable("fft"))
        GTEST_SKIP() << *why;
    using velmor::audio::FftPlanner;
    auto processor = create();
    ASSERT_TRUE(processor);
    ASSERT_TRUE(prepare(*processor, 512));
    // From the first block on: a format is planned by setFormat.
    const long plans = FftPlanner::getPlansWhileProcessing();
    const long destroys = FftPlanner::getDestroysWhileProcessing();
    // The single-block form, which every processor's own processing is reached through.
    RealTimeDriver driver(*processor, 512, true);
    driver.run(2);
    settle(driver);
    EXPECT_EQ(FftPlanner::getPlansWhileProcessing() - plans, 0) << "first blocks";
    EXPECT_EQ(FftPlanner::getDestroysWhileProcessing() - destroys, 0) << "first blocks";
    for (int i = 0; i < processor->getNumOfParameters(); ++i)
    {
        if (!processor->hasParameter(i))
            continue;
        const auto description = processor->getParameterDescription(i);
        for (float value : {otherThanDefault(description), description.defaultValue})
        {
            processor->setParameterValue(i, value, nullptr, false);
            driver.run(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            driver.run(1);
            EXPECT_EQ(FftPlanner::getPlansWhileProcessing() - plans, 0) << "parameter " << i << " at " << value;
            EXPECT_EQ(FftPlanner::getDestroysWhileProcessing() - destroys, 0) << "parameter " << i << " at " << value;
            if (HasFailure())
                return;
        }
    }
    settle(driver);
    EXPECT_EQ(FftPlanner::getPlansWhileProcessing() - plans, 0);
    EXPECT_EQ(FftPlanner::getDestroysWhileProcessing() - destroys, 0);
}

} // namespace zelvane::test
