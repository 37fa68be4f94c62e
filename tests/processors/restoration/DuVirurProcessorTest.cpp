/*
 * Checks how the full and the light noise reduction processors save, restore and guard their noise
 * profile. Most tests learn a profile from synthetic noise, choose a profile mode, and look at the
 * custom data elements the processor hands out or at the histogram it holds after taking elements
 * in. Hand-built byte buffers stand for states from elsewhere, sound or damaged, so the byte
 * layouts written here must match what the processors read. The last two tests turn to threads and
 * memory: saving has to wait for the processor's lock, and processing must not allocate once it
 * has settled.
 */
#include "processors/restoration/DuVirurProcessor.h"
#include "processors/restoration/DuVirurLightProcessor.h"

#include "core/streams/MemoryStream.h"
#include "dsp/processor/ProcessorDataElement.h"
#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/processors/restoration/DenoiseTestSupport.h"
#include "tests/processors/restoration/RestorationRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <thread>

namespace duVirurProcessorTest
{
using namespace zelvane::test;
using velmor::audio::DuVirurLightProcessor;
using velmor::audio::DuVirurProcessor;
using velmor::audio::NoiseHistogram;
using velmor::audio::NoiseProfile;
using velmor::audio::NoiseProfileProcessor;
using velmor::audio::ProcessorDataElement;
using velmor::audio::Signal32;
using Z = velmor::audio::Zuvazero;

namespace
{
// What a save would carry at this moment; empty when the current mode saves no profile.
std::vector<ProcessorDataElement> customData(NoiseProfileProcessor& p)
{
    std::vector<ProcessorDataElement> elements;
    p.getCustomDataElements(elements);
    return elements;
}

// Appends the value's bytes as they lie in memory, without padding. The width comes from T, so
// integer fields name their type explicitly instead of relying on what the argument deduces to.
template <typename T> void put(std::vector<uint8_t>& bytes, T value)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), b, b + sizeof(T));
}

/** A "NoiseMagnitudes" element: rate, channels, bins, magnitudes. */
ProcessorDataElement magnitudesElement(double rate, const Signal32& magnitudes)
{
    std::vector<uint8_t> bytes;
    put(bytes, rate);
    put<int32_t>(bytes, magnitudes.getNumChannels());
    put<int32_t>(bytes, magnitudes.getNumSamples());
    // Channel after channel, each with all its bins, behind a header of 8 + 4 + 4 = 16 bytes.
    for (int c = 0; c < magnitudes.getNumChannels(); ++c)
        for (int b = 0; b < magnitudes.getNumSamples(); ++b)
            put(bytes, magnitudes.getReadPointer(c)[b]);
    return ProcessorDataElement("NoiseMagnitudes", bytes.data(), static_cast<int>(bytes.size()));
}

// The format comes first because learnNoise() reads the channel count from it; the processor is
// returned in "Static", the mode learnNoise() ends in. The checks are EXPECT since GoogleTest's
// ASSERT macros cannot be used in a function that returns a value.
std::shared_ptr<DuVirurProcessor> learnedDenoiser(int channels = 2)
{
    auto p = std::make_shared<DuVirurProcessor>();
    EXPECT_TRUE(p->setFormat(denoiseFormat(channels), denoiseFormat(channels)));
    learnNoise(*p);
    EXPECT_TRUE(p->hasNoiseProfile());
    return p;
}
} // namespace

TEST(DuVirurProcessor, IsMadeByItsIdentifierWithTheDeNoisersParameters)
{
    const auto registry = restorationRegistry();
    auto full = registry->createProcessor(DuVirurProcessor::m_uuid);
    auto light = registry->createProcessor(DuVirurLightProcessor::m_uuid);
    ASSERT_TRUE(full && light);
    EXPECT_EQ(full->getName(), "DuVirur 2");
    EXPECT_EQ(light->getName(), "DuVirur Light");
    EXPECT_EQ(full->getNumOfParameters(), 22);
    EXPECT_EQ(light->getNumOfParameters(), 22);
    EXPECT_EQ(full->getParameterValue(Z::noiseProfileMode), 0.0f);
    // The light one starts, and resets, in "Static".
    EXPECT_EQ(light->getParameterValue(Z::noiseProfileMode), 1.0f);
    // Moved away from its starting value first, so that the reset has something to undo.
    light->setParameterValue(Z::noiseProfileMode, 3.0f, nullptr, false);
    light->resetParameterValue(Z::noiseProfileMode);
    EXPECT_EQ(light->getParameterValue(Z::noiseProfileMode), 1.0f);
    EXPECT_TRUE(full->hasUserInterface() && light->hasUserInterface());
}

// What the saved state carries follows the profile mode at the moment of saving.
TEST(DuVirurProcessor, CustomDataFollowsTheProfileMode)
{
    auto p = learnedDenoiser(2);
    // Taken before the modes change; its rate is compared below with the one stored beside the
    // magnitudes.
    const auto histogram = p->copyNoiseProfile();
    ASSERT_TRUE(histogram);
    struct Case
    {
        float mode;
        // Name of the one element expected in this mode, or null when nothing may be saved.
        const char* element;
    };
    for (const auto& c :
         {Case{0.0f, nullptr}, Case{1.0f, "NoiseMagnitudes"}, Case{2.0f, nullptr}, Case{3.0f, "NoiseHistogram"}})
    {
        SCOPED_TRACE(c.mode);
        p->setParameterValue(Z::noiseProfileMode, c.mode, nullptr, false);
        const auto elements = customData(*p);
        if (c.element == nullptr)
        {
            EXPECT_TRUE(elements.empty());
            continue;
        }
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_EQ(elements[0].getName(), c.element);
    }

    // "Static": the histogram's own rate, then 2 x 1025 magnitudes: 16 + 4 * 2 * 1025 bytes.
    p->setParameterValue(Z::noiseProfileMode, 1.0f, nullptr, false);
    auto magnitudes = customData(*p);
    ASSERT_EQ(magnitudes.size(), 1u);
    EXPECT_EQ(magnitudes[0].getData()->getLength(), 8216);
    double rate = 0.0;
    // The rate is the first field, so the read has to begin at the front of the stream.
    magnitudes[0].getData()->setPosition(0);
    magnitudes[0].getData()->read(&rate, sizeof(rate));
    EXPECT_EQ(rate, histogram->sampleRate);

    // "Dynamic": the whole histogram, which a second processor takes over exactly.
    p->setParameterValue(Z::noiseProfileMode, 3.0f, nullptr, false);
    const auto elements = customData(*p);
    const auto saved = p->copyNoiseProfile();
    DuVirurProcessor other;
    ASSERT_TRUE(other.setFormat(denoiseFormat(2), denoiseFormat(2)));
    // The format was set beforehand and equals the first processor's, so both histograms are
    // compared at one rate and channel count.
    other.setCustomDataElements(elements);
    const auto copied = other.copyNoiseProfile();
    ASSERT_TRUE(copied);
    EXPECT_TRUE(*copied == *saved);
}

TEST(DuVirurProcessor, StateWithoutProfileLeavesTheCurrentOneAndTheLaterElementWins)
{
    auto p = learnedDenoiser(1);
    const auto learned = p->copyNoiseProfile();
    // Neither an empty state nor one with only an unknown element may clear the profile.
    p->setCustomDataElements({});
    p->setCustomDataElements({ProcessorDataElement("SomethingElse")});
    EXPECT_TRUE(*p->copyNoiseProfile() == *learned);

    // Of two profiles in one state the later one is installed.
    Signal32 quiet(1, 1025, 1e-4f);
    Signal32 loud(1, 1025, 1e-2f);
    // Both orders are tried: with one alone, a rule that picks the louder or the quieter profile
    // would pass as well.
    p->setCustomDataElements({magnitudesElement(48000.0, quiet), magnitudesElement(48000.0, loud)});
    EXPECT_TRUE(*p->copyNoiseProfile() == NoiseHistogram(loud, 48000.0));
    p->setCustomDataElements({magnitudesElement(48000.0, loud), magnitudesElement(48000.0, quiet)});
    EXPECT_TRUE(*p->copyNoiseProfile() == NoiseHistogram(quiet, 48000.0));
}

// A damaged custom data element is skipped: the profile in use stays.
TEST(DuVirurProcessor, DamagedCustomDataKeepsTheProfile)
{
    auto p = learnedDenoiser(1);
    const auto learned = p->copyNoiseProfile();
    // Each buffer has three 32-bit integers, the second the bins and the third the levels, then
    // the rate as a double, then runs of a length byte and a 32-bit value. A single run of 144
    // therefore fills all the levels of one bin, and the first buffer announces 16385 bins but
    // brings data for one.
    std::vector<std::vector<uint8_t>> histograms;
    {
        std::vector<uint8_t> b; // more bins than the element holds
        put<int32_t>(b, 1);
        put<int32_t>(b, 16385);
        put<int32_t>(b, 144);
        put<double>(b, 48000.0);
        put<uint8_t>(b, 144);
        put<int32_t>(b, 1);
        histograms.push_back(b);
    }
    {
        std::vector<uint8_t> b; // a run past the 144 levels
        put<int32_t>(b, 1);
        put<int32_t>(b, 1);
        put<int32_t>(b, 144);
        put<double>(b, 48000.0);
        put<uint8_t>(b, 200);
        put<int32_t>(b, 1);
        histograms.push_back(b);
    }
    // Both rates are finite and above zero, so a test for the sign alone would let them through;
    // everything else in these buffers is consistent.
    for (double rate : {1e-300, 1e9})
    {
        std::vector<uint8_t> b; // a whole histogram at a rate no audio has
        put<int32_t>(b, 1);
        put<int32_t>(b, 1);
        put<int32_t>(b, 144);
        put<double>(b, rate);
        put<uint8_t>(b, 144);
        put<int32_t>(b, 1);
        histograms.push_back(b);
    }
    for (const auto& b : histograms)
        p->setCustomDataElements({ProcessorDataElement("NoiseHistogram", b.data(), static_cast<int>(b.size()))});
    std::vector<std::vector<uint8_t>> magnitudes;
    // Channels, bins and the number of floats really written. The first announces 1025 values and
    // brings 10. 40 x 10 = 400 and 1 x 20000 = 20000 agree with their data, so only limits on the
    // counts themselves can refuse them. The negative ones multiply to -4, which must not end up
    // as a size.
    for (const auto& [channels, bins, count] :
         {std::tuple{1, 1025, 10}, std::tuple{0, 1025, 0}, std::tuple{40, 10, 400}, std::tuple{1, 20000, 20000},
          std::tuple{-1, 4, 0}, std::tuple{1, -4, 0}})
    {
        std::vector<uint8_t> b;
        put<double>(b, 48000.0);
        put<int32_t>(b, channels);
        put<int32_t>(b, bins);
        for (int i = 0; i < count; ++i)
            put<float>(b, 0.01f);
        magnitudes.push_back(b);
    }
    // One channel, one bin and one valid magnitude, so the rate is the only reason to refuse. NaN
    // needs care: each ordered comparison with it is false, so a check like "rate <= 0" does not
    // catch it.
    for (double rate : {0.0, -1.0, std::nan(""), 1e-300, 1e9})
    {
        std::vector<uint8_t> b;
        put<double>(b, rate);
        put<int32_t>(b, 1);
        put<int32_t>(b, 1);
        put<float>(b, 0.01f);
        magnitudes.push_back(b);
    }
    // Here the header is right and the single magnitude is the fault.
    for (float bad : {std::nanf(""), -1.0f, INFINITY})
    {
        std::vector<uint8_t> b;
        put<double>(b, 48000.0);
        put<int32_t>(b, 1);
        put<int32_t>(b, 1);
        put<float>(b, bad);
        magnitudes.push_back(b);
    }
    // Three bytes, too short even for the rate.
    magnitudes.push_back({1, 2, 3});
    for (const auto& b : magnitudes)
        p->setCustomDataElements({ProcessorDataElement("NoiseMagnitudes", b.data(), static_cast<int>(b.size()))});
    // One comparison covers all the elements above: each was set by a call of its own, and an
    // accepted one would have taken the place of the learned profile.
    EXPECT_TRUE(*p->copyNoiseProfile() == *learned);
}

// The light processor keeps the rate its histogram was made at with the magnitudes, so that a
// profile is mapped by the right frequencies wherever it is restored.
TEST(DuVirurLightProcessor, StoresTheRateOfItsHistogram)
{
    DuVirurLightProcessor light;
    // No format is set yet, so the stored rate must come back as it went in. No mode is set
    // either, as the light processor starts in "Static", where it saves its magnitudes.
    light.setCustomDataElements({magnitudesElement(44100.0, Signal32(1, 513, 0.01f))});
    ASSERT_TRUE(light.hasNoiseProfile());
    auto elements = customData(light);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].getName(), "NoiseMagnitudes");
    double rate = 0.0;
    elements[0].getData()->setPosition(0);
    elements[0].getData()->read(&rate, sizeof(rate));
    EXPECT_EQ(rate, 44100.0);

    // With a format the profile is brought to it, and the rate follows.
    ASSERT_TRUE(light.setFormat(denoiseFormat(1, 48000.0), denoiseFormat(1, 48000.0)));
    // Fetched again, since the elements from before the format change hold the old rate.
    elements = customData(light);
    ASSERT_EQ(elements.size(), 1u);
    elements[0].getData()->setPosition(0);
    elements[0].getData()->read(&rate, sizeof(rate));
    EXPECT_EQ(rate, light.copyNoiseProfile()->sampleRate);
}

TEST(DuVirurLightProcessor, KeepsOnlyMagnitudesAndOnlyInStatic)
{
    DuVirurLightProcessor light;
    ASSERT_TRUE(light.setFormat(denoiseFormat(1), denoiseFormat(1)));
    learnNoise(light);
    EXPECT_EQ(customData(light).size(), 1u);
    for (float mode : {0.0f, 2.0f, 3.0f})
    {
        light.setParameterValue(Z::noiseProfileMode, mode, nullptr, false);
        EXPECT_TRUE(customData(light).empty()) << mode;
    }
    // A full processor's histogram restores nothing here.
    auto full = learnedDenoiser(1);
    // In "Dynamic" the full processor saves a "NoiseHistogram" element; in "Static" it would hand
    // over magnitudes, which the light one does accept.
    full->setParameterValue(Z::noiseProfileMode, 3.0f, nullptr, false);
    DuVirurLightProcessor other;
    other.setCustomDataElements(customData(*full));
    EXPECT_FALSE(other.hasNoiseProfile());
}

// Saving the state while another thread holds the de-noiser's lock (as processing does while
// it replaces the profile) waits for it instead of reading the profile half-way.
TEST(DuVirurProcessor, CustomDataIsReadUnderTheProcessorsLock)
{
    // Both kinds run through the same steps; learnNoise() leaves each in "Static", where one
    // element is due.
    for (auto* p : std::initializer_list<NoiseProfileProcessor*>{new DuVirurProcessor, new DuVirurLightProcessor})
    {
        std::unique_ptr<NoiseProfileProcessor> owner(p);
        ASSERT_TRUE(p->setFormat(denoiseFormat(1), denoiseFormat(1)));
        learnNoise(*p);
        std::atomic<bool> holding{false};
        std::atomic<bool> released{false};
        std::thread holder(
            [&]
            {
                p->withEstimator(
                    [&](const velmor::audio::NoiseEstimator&)
                    {
                        // Set inside the callback, so the main thread goes on only once the lock
                        // is taken.
                        holding = true;
                        std::this_thread::sleep_for(std::chrono::milliseconds(200));
                        // The last act under the lock. A save that did not wait would return
                        // within the 200 ms and find this still false.
                        released = true;
                        return 0;
                    });
            });
        while (!holding)
            std::this_thread::yield();
        const auto elements = customData(*p);
        EXPECT_TRUE(released) << "the profile was read while another thread held the lock";
        EXPECT_EQ(elements.size(), 1u);
        // Joined before the owner goes out of scope, as the thread uses the processor, and
        // destroying a joinable std::thread ends the program.
        holder.join();
    }
}

TEST(DuVirurProcessor, SteadyProcessingWithAProfileAllocatesNothing)
{
    for (float mode : {1.0f, 3.0f, 0.0f})
    {
        // A new processor for each mode, so that buffers grown in one mode cannot hide an
        // allocation in the next.
        auto p = learnedDenoiser(2);
        p->setParameterValue(Z::noiseProfileMode, mode, nullptr, false);
        std::vector<Signal32> inputs{whiteNoise(2, 512, 0.1f, 9)};
        std::vector<Signal32> outputs;
        // Warm-up: the output list starts empty and the block size differs from the 1024 used for
        // learning, so what has to be set up once is set up here, before the counting begins.
        for (int block = 0; block < 16; ++block)
            p->process(inputs, outputs, false);
        const AllocationCount allocations;
        for (int block = 0; block < 16; ++block)
            p->process(inputs, outputs, false);
        EXPECT_EQ(allocations.get(), 0) << "mode " << mode;
    }
}
} // namespace duVirurProcessorTest
