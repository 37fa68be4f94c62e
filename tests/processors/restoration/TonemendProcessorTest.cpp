// The filter removal processor: identity and panel, a known colouring learned and removed through
// the processor, its filters in custom data, and filter files written whole or not at all, read
// whole and checked before anything changes.
#include "processors/restoration/TonemendProcessor.h"
#include "processors/restoration/TonemendUI.h"

#include "core/streams/MemoryStream.h"
#include "tests/processors/StreamSupport.h"
#include "tests/processors/restoration/RestorationRegistry.h"
#include "tests/processors/restoration/TonemendTestSupport.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>

namespace tonemendProcessorTest
{
using namespace zelvane::test;
using namespace zelvane::test::tonemend;
using velmor::audio::BaseAudioProcessor;
using velmor::audio::ProcessorDataElement;

namespace
{
void set(BaseAudioProcessor& p, int index, float value)
{
    p.setParameterValue(index, value, nullptr, false);
}

/** Power in dB around a frequency: Hann-windowed frames of 1024, averaged over the frames and
    over the five DFT frequencies from f - 100 Hz to f + 100 Hz. */
double bandLevel(const std::vector<float>& x, size_t from, double f, double rate)
{
    const size_t n = 1024;
    double sum = 0.0;
    int count = 0;
    for (double g = f - 100.0; g <= f + 100.0; g += 50.0)
        for (size_t start = from; start + n <= x.size(); start += n)
        {
            std::complex<double> acc = 0.0;
            for (size_t i = 0; i < n; ++i)
            {
                const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / n);
                acc += w * x[start + i] * std::polar(1.0, -2.0 * M_PI * g * static_cast<double>(i) / rate);
            }
            sum += std::norm(acc);
            ++count;
        }
    return 10.0 * std::log10(sum / count);
}

/** The largest minus the smallest band level over frequencies across the band. */
double spread(const std::vector<float>& x, size_t from, double rate)
{
    double lowest = 1e9;
    double highest = -1e9;
    for (double f : {400.0, 1000.0, 1600.0, 2500.0, 3300.0, 4000.0, 4800.0, 6000.0, 7000.0})
    {
        const double level = bandLevel(x, from, f, rate);
        lowest = std::min(lowest, level);
        highest = std::max(highest, level);
    }
    return highest - lowest;
}

std::vector<float> samplesOf(const Signal32& s)
{
    return std::vector<float>(s.getReadPointer(0), s.getReadPointer(0) + s.getNumSamples());
}

std::shared_ptr<TonemendProcessor> withFilters(double rate = 48000.0)
{
    auto p = std::make_shared<TonemendProcessor>();
    EXPECT_TRUE(p->setFormat(denoiseFormat(1, rate), denoiseFormat(1, rate)));
    set(*p, Deconvolution::estimationMode, 2.0f);
    std::string error;
    EXPECT_TRUE(p->setSourceFilter(someFilter(1, 33), 44100.0, error)) << error;
    EXPECT_TRUE(p->setTargetFilter(someFilter(2, 5), 96000.0, error)) << error;
    set(*p, Deconvolution::targetModel, 5.0f);
    return p;
}

/** Everything a refused file or element must leave as it was. */
struct Held
{
    Signal32 source;
    double sourceRate = 0.0;
    Signal32 target;
    double targetRate = 0.0;
    float mode = 0.0f;
    float model = 0.0f;

    explicit Held(const TonemendProcessor& p)
        : source(p.getSourceFilter(sourceRate)), target(p.getTargetFilter(targetRate)),
          mode(p.getParameterValue(Deconvolution::estimationMode)),
          model(p.getParameterValue(Deconvolution::targetModel))
    {
    }
    bool operator==(const Held& o) const
    {
        return sameBits(source, o.source) && sourceRate == o.sourceRate && sameBits(target, o.target) &&
               targetRate == o.targetRate && mode == o.mode && model == o.model;
    }
};
} // namespace

TEST(TonemendProcessor, IsMadeByItsIdentifierWithItsNameAndPanel)
{
    const auto registry = restorationRegistry();
    auto p = registry->createProcessor(TonemendProcessor::m_uuid);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), "Tonemend");
    EXPECT_EQ(p->getUniqueIdentifier(),
              (velmor::UUID{0xB7087762, 0xC227, 0x43CD, {0xB6, 0x3F, 0x94, 0xAE, 0xB8, 0x94, 0xA8, 0x5A}}));
    EXPECT_EQ(p->getNumOfParameters(), 43);
    EXPECT_TRUE(p->hasUserInterface());
    EXPECT_NE(dynamic_cast<velmor::ProcessorSettingsManager*>(p.get()), nullptr);
    EXPECT_NE(dynamic_cast<velmor::audio::BaseCustomData*>(p.get()), nullptr);
    auto ui = p->createUserInterface();
    EXPECT_NE(dynamic_cast<velmor::audio::TonemendUI*>(ui.get()), nullptr);
}

// Noise coloured by a known fourth-order all-pole filter, through the form chains call: the
// learnt source filter holds the colouring's coefficients (zeros beyond them); held and
// corrected towards a flat target, the output's spectrum is flat where the input's was not.
TEST(TonemendProcessor, LearnsAndRemovesAKnownAllPoleColouring)
{
    const double rate = 16000.0;
    const auto a = knownColouring();
    TonemendProcessor p;
    ASSERT_TRUE(p.setFormat(denoiseFormat(1, rate), denoiseFormat(1, rate)));
    set(p, Deconvolution::filterLength, 5.0f); // 81 coefficients
    set(p, Deconvolution::estimationThreshold, -60.0f);
    set(p, Deconvolution::estimationMode, 1.0f);
    streamThrough(p, allPoleNoise(a, static_cast<int>(rate * 8), 21), 512);
    double learntRate = 0.0;
    const auto learnt = p.getSourceFilter(learntRate);
    EXPECT_EQ(learntRate, rate);
    ASSERT_EQ(learnt.getNumSamples(), 81);
    for (size_t k = 0; k < a.size(); ++k)
        EXPECT_NEAR(learnt.getReadPointer(0)[k], a[k], 0.05) << k;
    for (int k = static_cast<int>(a.size()); k < learnt.getNumSamples(); ++k)
        EXPECT_NEAR(learnt.getReadPointer(0)[k], 0.0, 0.05) << k;

    // Held, against a flat custom target (one coefficient: 1).
    set(p, Deconvolution::estimationMode, 2.0f);
    std::string error;
    ASSERT_TRUE(p.setTargetFilter(Signal32(1, 1, 1.0f), rate, error)) << error;
    set(p, Deconvolution::targetModel, 5.0f);
    const auto input = allPoleNoise(a, static_cast<int>(rate * 6), 22);
    const auto output = streamThrough(p, input, 512);
    ASSERT_EQ(output.size(), static_cast<size_t>(input.getNumSamples()));
    const size_t settled = static_cast<size_t>(rate); // past the cross-fade
    const double before = spread(samplesOf(input), settled, rate);
    const double after = spread(output, settled, rate);
    EXPECT_GT(before, 20.0);
    EXPECT_LT(after, 4.0) << "input spread " << before;
    // Learning stopped: the filter held is the one learnt.
    double heldRate = 0.0;
    EXPECT_TRUE(sameBits(p.getSourceFilter(heldRate), learnt));
}

// With a held filter, the stream does not depend on the size of the calls once the cross-fade to
// the first design is over (the deconvolution starts a fade at the edge of a call); silence stays
// silence; and the output lines up with the input, as the reported delay of 0 says.
TEST(TonemendProcessor, HeldFilterStreamsTheSameInAnyBlockSize)
{
    const auto signal = allPoleNoise(knownColouring(), 3 * 65536, 5);
    std::vector<float> reference;
    for (int blockSize : {1024, 1, 7, 480, 4096, 65536})
    {
        SCOPED_TRACE(blockSize);
        auto p = withFilters();
        p->reset();
        EXPECT_EQ(p->getProcessingInfo().processingDelay + p->getProcessingInfo().latency, 0);
        const Signal32 part = blockSize == 1 ? Signal32(signal.extractSection(0, 24000)) : signal;
        const auto out = streamThrough(*p, part, blockSize);
        ASSERT_EQ(out.size(), static_cast<size_t>(part.getNumSamples()));
        if (reference.empty())
        {
            reference = out;
            EXPECT_EQ(bestLag(signal, out, 512), 0);
            continue;
        }
        double worst = 0.0;
        size_t first = out.size();
        const size_t faded = 16384;
        for (size_t n = faded; n < out.size(); ++n)
        {
            worst = std::max(worst, static_cast<double>(std::abs(out[n] - reference[n])));
            if (first == out.size() && std::abs(out[n] - reference[n]) > 1e-4f)
                first = n;
        }
        EXPECT_LT(worst, 1e-4) << "first at " << first;
    }
    auto quiet = withFilters();
    for (float v : streamThrough(*quiet, Signal32(1, 48000, 0.0f), 512))
        ASSERT_EQ(v, 0.0f);
}

// Which elements a state holds follows the estimation mode and the target model; restored, they
// give back the filters bit for bit and leave the parameters alone.
TEST(TonemendProcessor, CustomDataFollowsTheModeAndModelAndRestoresBitForBit)
{
    struct Case
    {
        float mode;
        float model;
        bool source;
        bool target;
    };
    for (const Case& c :
         {Case{2, 5, true, true}, Case{1, 5, false, true}, Case{2, 4, true, false}, Case{0, 0, false, false}})
    {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.model));
        auto p = withFilters();
        set(*p, Deconvolution::targetModel, c.model);
        // Written last: 1 would start learning afresh and drop the filter.
        p->getParameters()[Deconvolution::estimationMode]->setFromFloatValue(c.mode);
        std::vector<ProcessorDataElement> elements;
        p->getCustomDataElements(elements);
        std::vector<std::string> names;
        for (const auto& e : elements)
            names.push_back(e.getName());
        std::vector<std::string> expected;
        if (c.source)
            expected.push_back("SourceFilter");
        if (c.target)
            expected.push_back("TargetFilter");
        EXPECT_EQ(names, expected);

        TonemendProcessor restored;
        ASSERT_TRUE(restored.setFormat(denoiseFormat(1), denoiseFormat(1)));
        set(restored, Deconvolution::estimationMode, 2.0f);
        restored.setCustomDataElements(elements);
        double rate = 0.0;
        if (c.source)
        {
            EXPECT_TRUE(sameBits(restored.getSourceFilter(rate), someFilter(1, 33)));
            EXPECT_EQ(rate, 44100.0);
        }
        if (c.target)
        {
            EXPECT_TRUE(sameBits(restored.getTargetFilter(rate), someFilter(2, 5)));
            EXPECT_EQ(rate, 96000.0);
        }
        EXPECT_EQ(restored.getParameterValue(Deconvolution::targetModel), 0.0f);
    }
    // The element's layout: counts, coefficients, then the rate.
    auto p = withFilters();
    std::vector<ProcessorDataElement> elements;
    p->getCustomDataElements(elements);
    ASSERT_EQ(elements.size(), 2u);
    auto& data = *elements[0].getData();
    EXPECT_EQ(data.getLength(), 8 + 33 * 4 + 8);
    EXPECT_EQ(data.getPosition(), 0);
}

// The held filters travel with the settings state (undo, A/B, chains) and with presets.
TEST(TonemendProcessor, FiltersTravelWithStatesAndPresets)
{
    auto p = withFilters();
    p->initializePresetHandling(p.get());
    auto state = std::make_shared<velmor::files::MemoryStream>();
    p->getState(state);
    const auto preset = p->createPresetXml("held");
    ASSERT_NE(preset, nullptr);
    EXPECT_NE(preset->toString().indexOf("SourceFilter"), -1);

    for (bool fromPreset : {false, true})
    {
        SCOPED_TRACE(fromPreset ? "preset" : "state");
        TonemendProcessor q;
        ASSERT_TRUE(q.setFormat(denoiseFormat(1), denoiseFormat(1)));
        q.initializePresetHandling(&q);
        if (fromPreset)
        {
            ASSERT_TRUE(q.loadPresetXml(preset.get())) << q.getLastError();
        }
        else
        {
            state->setPosition(0);
            q.setState(state);
        }
        EXPECT_TRUE(Held(q) == Held(*p));
    }
}

// Damaged elements from a state or a preset are skipped: the filters stay as they were.
TEST(TonemendProcessor, DamagedElementsChangeNothing)
{
    const auto element =
        [](int32_t channels, int32_t samples, int values, double rate, int extra = 0, float first = 1.0f)
    {
        std::vector<uint8_t> b;
        put(b, channels);
        put(b, samples);
        for (int i = 0; i < values; ++i)
            put(b, i == 0 ? first : 0.25f);
        put(b, rate);
        for (int i = 0; i < extra; ++i)
            b.push_back(0);
        return b;
    };
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> cutRate = element(1, 4, 4, 48000.0);
    cutRate.resize(cutRate.size() - 3);
    const Case cases[] = {
        {"empty", {}},
        {"counts only", element(1, 4, 0, 48000.0)},
        {"no channels", element(0, 4, 0, 48000.0)},
        {"negative channels", element(-1, 4, 4, 48000.0)},
        {"65 channels", element(65, 1, 65, 48000.0)},
        {"no coefficients", element(1, 0, 0, 48000.0)},
        {"negative coefficients", element(1, -4, 4, 48000.0)},
        {"more coefficients than bytes", element(64, 65536, 4, 48000.0)},
        {"rate cut short", cutRate},
        {"bytes after the rate", element(1, 4, 4, 48000.0, 1)},
        {"zero rate", element(1, 4, 4, 0.0)},
        {"not-a-number rate", element(1, 4, 4, std::nan(""))},
        {"first coefficient 0", element(1, 4, 4, 48000.0, 0, 0.0f)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto p = withFilters();
        const Held before(*p);
        p->setCustomDataElements(
            {ProcessorDataElement("SourceFilter", c.bytes.data(), static_cast<int>(c.bytes.size())),
             ProcessorDataElement("TargetFilter", c.bytes.data(), static_cast<int>(c.bytes.size()))});
        EXPECT_TRUE(Held(*p) == before);
    }
}

// Saved and loaded back: the same bytes in the documented layout, the same filter as source or
// as target; a target load picks the custom model, a source load holds the estimation.
TEST(TonemendProcessor, FilterFilesRoundTrip)
{
    ScratchFolder scratch;
    auto p = withFilters();
    std::string error;
    ASSERT_TRUE(p->saveSourceFilterFile(pathIn(scratch, "a.filter"), error)) << error;
    const auto coefficients = someFilter(1, 33);
    std::vector<float> values(coefficients.getReadPointer(0), coefficients.getReadPointer(0) + 33);
    EXPECT_EQ(bytesOf(fileIn(scratch, "a.filter")), filterFile(1, 33, values, 44100.0));

    TonemendProcessor q;
    ASSERT_TRUE(q.setFormat(denoiseFormat(1), denoiseFormat(1)));
    EXPECT_EQ(q.getParameterValue(Deconvolution::estimationMode), 1.0f);
    ASSERT_TRUE(q.loadFilterFile(pathIn(scratch, "a.filter"), true, error)) << error;
    EXPECT_TRUE(error.empty());
    double rate = 0.0;
    EXPECT_TRUE(sameBits(q.getSourceFilter(rate), coefficients));
    EXPECT_EQ(rate, 44100.0);
    EXPECT_EQ(q.getParameterValue(Deconvolution::estimationMode), 2.0f);
    EXPECT_EQ(q.getParameterValue(Deconvolution::targetModel), 0.0f);

    ASSERT_TRUE(q.loadFilterFile(pathIn(scratch, "a.filter"), false, error)) << error;
    EXPECT_TRUE(sameBits(q.getTargetFilter(rate), coefficients));
    EXPECT_EQ(q.getParameterValue(Deconvolution::targetModel), 5.0f);

    // Several channels travel too, and the second save of what was loaded is the same file.
    writeBytes(fileIn(scratch, "two.filter"), filterFile(2, 3, {1.0f, 0.5f, 0.25f, 2.0f, -1.0f, 0.0f}, 22050.0));
    ASSERT_TRUE(q.loadFilterFile(pathIn(scratch, "two.filter"), true, error)) << error;
    ASSERT_TRUE(q.saveSourceFilterFile(pathIn(scratch, "again.filter"), error)) << error;
    EXPECT_EQ(bytesOf(fileIn(scratch, "again.filter")), bytesOf(fileIn(scratch, "two.filter")));

    // Without a source filter the file is the header with no counts; it loads as no filter.
    TonemendProcessor empty;
    ASSERT_TRUE(empty.saveSourceFilterFile(pathIn(scratch, "empty.filter"), error)) << error;
    EXPECT_EQ(bytesOf(fileIn(scratch, "empty.filter")), filterFile(0, 0, {}, 0.0));
    EXPECT_FALSE(q.loadFilterFile(pathIn(scratch, "empty.filter"), true, error));
}

// Every damaged or foreign file is refused with a reason, and filters and parameters stay.
TEST(TonemendProcessor, DamagedFilterFilesAreRefusedAndNothingChanges)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const auto cut = [](std::vector<uint8_t> b, size_t n)
    {
        b.resize(n);
        return b;
    };
    const auto four = std::vector<float>{1.0f, 0.5f, 0.25f, 0.125f};
    auto trailing = filterFile(1, 4, four);
    trailing.push_back(7);
    const Case cases[] = {
        {"empty file", {}},
        {"shorter than the magic", {0x31, 0x4a, 0xbf}},
        {"another magic", filterFile(1, 4, four, 48000.0, 1, 0x15B9FB841FBF4A32ull)},
        {"version 2", filterFile(1, 4, four, 48000.0, 2)},
        {"version 0", filterFile(1, 4, four, 48000.0, 0)},
        {"header cut in the rate", cut(filterFile(1, 4, four), 16)},
        {"header cut in the counts", cut(filterFile(1, 4, four), 26)},
        {"no counts", filterFile(0, 0, {})},
        {"no channels", filterFile(0, 4, four)},
        {"negative channels", filterFile(-1, 4, four)},
        {"65 channels", filterFile(65, 1, std::vector<float>(65, 1.0f))},
        {"no coefficients", filterFile(1, 0, {})},
        {"negative coefficients", filterFile(1, -4, four)},
        {"65537 coefficients", filterFile(1, 65537, {1.0f})},
        {"counts whose product overflows 32 bits", filterFile(0x40000000, 0x40000000, four)},
        {"more coefficients than bytes", filterFile(64, 65536, four)},
        {"ends inside a coefficient", cut(filterFile(1, 4, four), 28 + 14)},
        {"bytes after the coefficients", trailing},
        {"zero rate", filterFile(1, 4, four, 0.0)},
        {"negative rate", filterFile(1, 4, four, -48000.0)},
        {"not-a-number rate", filterFile(1, 4, four, std::nan(""))},
        {"infinite rate", filterFile(1, 4, four, INFINITY)},
        {"rate above any audio rate", filterFile(1, 4, four, 1e9)},
        {"first coefficient 0", filterFile(1, 4, {0.0f, 1.0f, 0.5f, 0.25f})},
        {"not-a-number coefficient", filterFile(1, 4, {1.0f, std::nanf(""), 0.5f, 0.25f})},
        {"infinite coefficient in channel 2", filterFile(2, 2, {1.0f, 0.5f, 1.0f, INFINITY})},
    };
    ScratchFolder scratch;
    for (bool source : {true, false})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + (source ? ", as source" : ", as target"));
            auto p = withFilters();
            set(*p, Deconvolution::targetModel, 3.0f);
            p->getParameters()[Deconvolution::estimationMode]->setFromFloatValue(0.0f);
            const Held before(*p);
            writeBytes(fileIn(scratch, "damaged.filter"), c.bytes);
            if (c.bytes.empty())
            {
                ASSERT_TRUE(fileIn(scratch, "damaged.filter").create());
            }
            std::string error;
            EXPECT_FALSE(p->loadFilterFile(pathIn(scratch, "damaged.filter"), source, error)) << error;
            EXPECT_EQ(error.rfind("The file damaged.filter does not seem to be a valid filter file.", 0), 0u) << error;
            EXPECT_TRUE(Held(*p) == before);
        }
    auto p = withFilters();
    const Held before(*p);
    std::string error;
    EXPECT_FALSE(p->loadFilterFile(pathIn(scratch, "missing.filter"), true, error));
    EXPECT_EQ(error, "Unable to open the file missing.filter.");
    EXPECT_TRUE(Held(*p) == before);
}

// A save that fails half-way (the file size limit, as a full disk) or cannot start (no folder)
// leaves the old file as it was and says so.
TEST(TonemendProcessor, AFailedSaveKeepsTheOldFile)
{
    ScratchFolder scratch;
    TonemendProcessor p;
    ASSERT_TRUE(p.setFormat(denoiseFormat(1), denoiseFormat(1)));
    std::string error;
    ASSERT_TRUE(p.setSourceFilter(someFilter(1, 4000), 48000.0, error));
    writeBytes(fileIn(scratch, "kept.filter"), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    bool saved = true;
    {
        const FileSizeLimit limit(4096);
        saved = p.saveSourceFilterFile(pathIn(scratch, "kept.filter"), error);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(error.rfind("Unable to create the file kept.filter.", 0), 0u) << error;
    EXPECT_EQ(bytesOf(fileIn(scratch, "kept.filter")), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(juce::File(juce::String(scratch.path())).getNumberOfChildFiles(juce::File::findFiles), 1);

    EXPECT_FALSE(p.saveSourceFilterFile(pathIn(scratch, "no/such/folder.filter"), error));
    EXPECT_FALSE(error.empty());
    // A good save replaces it.
    ASSERT_TRUE(p.saveSourceFilterFile(pathIn(scratch, "kept.filter"), error)) << error;
    EXPECT_EQ(bytesOf(fileIn(scratch, "kept.filter")).size(), TonemendProcessor::filterFileHeaderSize + 4000 * 4);
}
} // namespace tonemendProcessorTest
