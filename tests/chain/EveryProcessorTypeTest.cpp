// Every registered processor type, made the way a chain makes it: constructed by the factory,
// run at two rates, its state and a chain file holding it read back, its delay measured.
#include "chain/editor/ChainFile.h"
#include "chain/factory/ProcessorFactory.h"
#include "chain/factory/ProcessorTypes.h"
#include "core/files/File.h"
#include "core/streams/MemoryStream.h"
#include "dsp/filters/RemoveOffset.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "processors/dynamics/DynamicsProcessor.h"
#include "processors/dynamics/LimitProcessor.h"
#include "processors/dynamics/MultibandDynamicsProcessor.h"
#include "processors/effects/ChorvaneProcessor.h"
#include "processors/effects/ConvolveProcessor.h"
#include "processors/effects/DitherProcessor.h"
#include "processors/effects/EchoProcessor.h"
#include "processors/effects/ModulateProcessor.h"
#include "processors/effects/SignalGeneratorProcessor.h"
#include "processors/equalizer/EqualizeLightProcessor.h"
#include "processors/equalizer/EqualizeProcessor.h"
#include "processors/external/JuceProcessorFactory.h"
#include "processors/external/JuceProcessorWrapper.h"
#include "processors/filters/PhonoFilterProcessor.h"
#include "processors/filters/RotatePhaseProcessor.h"
#include "processors/neural/DoRerevazProcessor.h"
#include "processors/neural/ExtractProcessor.h"
#include "processors/neural/ReferenceCancellerProcessor.h"
#include "processors/neural/RemixProcessor.h"
#include "processors/neural/RiDodaProcessor.h"
#include "processors/neural/VuZududiProcessor.h"
#include "processors/neural/ZaRazaProcessor.h"
#include "processors/neural/ZiVuvuProcessor.h"
#include "processors/pitch/DurivoruProcessor.h"
#include "processors/pitch/HarmonizeProcessor.h"
#include "processors/pitch/TimeStretchProcessor.h"
#include "processors/pitch/TransposeProcessor.h"
#include "processors/restoration/DeRoomcastProcessor.h"
#include "processors/restoration/DuRureProcessor.h"
#include "processors/restoration/DuVirurLightProcessor.h"
#include "processors/restoration/DuVirurProcessor.h"
#include "processors/restoration/TonemendProcessor.h"
#include "processors/restoration/ViZivodDialogueProcessor.h"
#include "processors/restoration/ViZivodProcessor.h"
#include "processors/restoration/VuZidProcessor.h"
#include "processors/reverb/ReverbProcessor.h"
#include "processors/reverb/RoomcastProcessor.h"
#include "processors/utility/ChannelMixerProcessor.h"
#include "processors/utility/FadeProcessor.h"
#include "processors/utility/InvertProcessor.h"
#include "processors/utility/NormalizeProcessor.h"
#include "processors/utility/VolumeCurveProcessor.h"
#include "processors/utility/VolumeProcessor.h"
#include "tests/support/TestFolders.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace everyProcessorTypeTest
{
namespace
{
using namespace velmor::audio;

AudioFormat stereoAt(double rate)
{
    AudioFormat f;
    f.setSampleRate(rate);
    f.createDefaultChannelMapping(2);
    return f;
}

Signal32 noise(int length, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> gaussian(0.0f, 0.1f);
    Signal32 s(Signal<float>(2, length, 0.0f));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = gaussian(random);
    return s;
}

std::string stateOf(BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    EXPECT_TRUE(processor.saveState(stream));
    std::string bytes(static_cast<std::size_t>(stream->getLength()), '\0');
    stream->setPosition(0);
    stream->read(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

bool loadStateInto(BaseAudioProcessor& processor, const std::string& bytes)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    stream->write(bytes.data(), static_cast<int>(bytes.size()));
    stream->setPosition(0);
    return processor.loadState(stream);
}

/** The input run through in blocks of 512, channel 0 of every block joined. */
struct Pass
{
    std::vector<float> in;
    std::vector<float> out;
    bool finite = true;
    bool channelsKept = true;
    /** Input taken in when the first output came, and how much came: a processor that holds
        its delay back gives its first sample that much input late. */
    long takenAtFirstOutput = -1;
    long firstOutput = 0;
};

Pass runThrough(BaseAudioProcessor& processor, int length, bool bypass)
{
    Pass run;
    const Signal32 input = noise(length, 5);
    for (int start = 0; start < length; start += 512)
    {
        const int n = std::min(512, length - start);
        Signal32 block(Signal<float>(2, n, 0.0f));
        for (int c = 0; c < 2; ++c)
            std::copy_n(input.getReadPointer(c) + start, n, block.getWritePointer(c));
        const Signal32 out = processor.process(block, bypass);
        // A block may come back empty while a delayed processor fills up.
        run.channelsKept = run.channelsKept && (out.getNumSamples() == 0 || out.getNumChannels() == 2);
        run.in.insert(run.in.end(), block.getReadPointer(0), block.getReadPointer(0) + n);
        if (run.takenAtFirstOutput < 0 && out.getNumSamples() > 0)
        {
            run.takenAtFirstOutput = static_cast<long>(run.in.size());
            run.firstOutput = out.getNumSamples();
        }
        if (out.getNumChannels() < 1)
            continue;
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const float v = out.getReadPointer(0)[i];
            run.finite = run.finite && std::isfinite(v);
            run.out.push_back(v);
        }
    }
    return run;
}

/** The lag in 0..maximumLag at which out best matches in, and how well (normalised). */
std::pair<int, double> bestLag(const Pass& run, int maximumLag)
{
    int best = -1;
    double bestScore = 0.0;
    const std::size_t length = std::min(run.in.size(), run.out.size());
    for (int lag = 0; lag <= maximumLag && static_cast<std::size_t>(lag) < length / 2; ++lag)
    {
        double cross = 0.0, inEnergy = 0.0, outEnergy = 0.0;
        for (std::size_t i = static_cast<std::size_t>(lag); i < length; ++i)
        {
            const double a = run.in[i - static_cast<std::size_t>(lag)];
            const double b = run.out[i];
            cross += a * b;
            inEnergy += a * a;
            outEnergy += b * b;
        }
        // An inverted output follows the input as well.
        const double score =
            inEnergy > 0.0 && outEnergy > 0.0 ? std::fabs(cross) / std::sqrt(inEnergy * outEnergy) : 0.0;
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    return {best, bestScore};
}

/** A value of the parameter other than its default, inside its range. */
float otherValue(const BaseAudioProcessor& processor, int index)
{
    float minimum = 0.0f, maximum = 0.0f;
    processor.getParameterRange(index, minimum, maximum);
    const float current = processor.getParameterValue(index);
    const float candidate = std::round(minimum + (maximum - minimum) * 0.375f);
    return candidate != current ? candidate : maximum;
}

/** Every built-in type made with its constructor alone, as code outside the factory makes it. */
template <typename T> std::pair<const UUID, std::function<std::shared_ptr<BaseAudioProcessor>()>> direct()
{
    return {T::m_uuid, [] { return std::make_shared<T>(); }};
}

const std::map<UUID, std::function<std::shared_ptr<BaseAudioProcessor>()>>& directConstructors()
{
    static const std::map<UUID, std::function<std::shared_ptr<BaseAudioProcessor>()>> constructors{
        direct<RemoveOffset>(),
        direct<VolumeProcessor>(),
        direct<InvertProcessor>(),
        direct<ChannelMixerProcessor>(),
        direct<DuVirurProcessor>(),
        direct<DuVirurLightProcessor>(),
        direct<ViZivodProcessor>(),
        direct<DuRureProcessor>(),
        direct<VuZidProcessor>(),
        direct<ViZivodDialogueProcessor>(),
        direct<DeRoomcastProcessor>(),
        direct<CompositeAudioProcessor>(),
        direct<LimitProcessor>(),
        direct<DynamicsProcessor>(),
        direct<MultibandDynamicsProcessor>(),
        direct<EqualizeProcessor>(),
        direct<EqualizeLightProcessor>(),
        direct<ExtractProcessor>(),
        direct<ZiVuvuProcessor>(),
        direct<VuZududiProcessor>(),
        direct<ZaRazaProcessor>(),
        direct<DoRerevazProcessor>(),
        direct<RiDodaProcessor>(),
        direct<EchoProcessor>(),
        direct<ChorvaneProcessor>(),
        direct<ConvolveProcessor>(),
        direct<DitherProcessor>(),
        direct<RoomcastProcessor>(),
        direct<ReverbProcessor>(),
        direct<PhonoFilterProcessor>(),
        direct<RotatePhaseProcessor>(),
        direct<FadeProcessor>(),
        direct<NormalizeProcessor>(),
        direct<VolumeCurveProcessor>(),
        direct<HarmonizeProcessor>(),
        direct<TransposeProcessor>(),
        direct<TimeStretchProcessor>(),
        direct<DurivoruProcessor>(),
        direct<ModulateProcessor>(),
        direct<SignalGeneratorProcessor>(),
        direct<ReferenceCancellerProcessor>(),
        direct<RemixProcessor>(),
        direct<TonemendProcessor>(),
    };
    return constructors;
}

/** The property that holds a processor's processing preference. */
constexpr int processingPreference = 8192;

/** The settings manager's own state: parameters, custom data and the current preset name. */
std::string settingsOf(velmor::ProcessorSettingsManager& manager)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    manager.getState(stream);
    std::string bytes(static_cast<std::size_t>(stream->getLength()), '\0');
    stream->setPosition(0);
    stream->read(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}
/** The test effect installed for the plug-in processor: the one type whose instances differ by
    what they host. */
struct FixtureEffect
{
    FixtureEffect()
    {
        formats.addFormat(new juce::VST3PluginFormat());
        juce::OwnedArray<juce::PluginDescription> types;
        juce::VST3PluginFormat().findAllTypesForFile(types, ZELVANE_FIXTURE_EFFECT);
        if (!types.isEmpty())
        {
            known.addType(*types[0]);
            identifier = types[0]->createIdentifierString().toStdString();
        }
    }
    juce::ScopedJuceInitialiser_GUI framework;
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::string identifier;
};

/** The test effect for the plug-in processor's type, nothing for the others. */
std::unique_ptr<FixtureEffect> pluginsFor(const UUID& type)
{
    return type == JuceProcessorWrapper::m_uuid ? std::make_unique<FixtureEffect>() : nullptr;
}

/** A factory that hosts the plug-ins given, if any. */
ProcessorFactory factoryWith(FixtureEffect* plugins)
{
    return ProcessorFactory(plugins != nullptr ? &plugins->formats : nullptr,
                            plugins != nullptr ? &plugins->known : nullptr);
}

/** A processor of the type as a chain gets it: a plug-in processor hosting the test effect, any
    other type from its identifier. */
std::shared_ptr<BaseAudioProcessor> makeRunnable(ProcessorFactory& factory, const UUID& type,
                                                 const FixtureEffect* plugins)
{
    if (plugins != nullptr)
        return factory.createPlugin(plugins->identifier);
    return factory.createProcessor(type);
}
} // namespace

class EveryProcessorType : public ::testing::TestWithParam<ProcessorType>
{
};

TEST_P(EveryProcessorType, ConstructsRunsRoundTripsAndReportsItsDelay)
{
    const ProcessorType type = GetParam();
    const auto plugins = pluginsFor(type.type);
    ProcessorFactory factory = factoryWith(plugins.get());
    ASSERT_TRUE(factory.canCreate(type.type)) << type.className << " has no class";

    for (const double rate : {44100.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        auto processor = makeRunnable(factory, type.type, plugins.get());
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(processor->getUniqueIdentifier(), type.type);
        if (auto* chain = dynamic_cast<CompositeAudioProcessor*>(processor.get()))
            chain->setProcessorFactory(&factory);
        ASSERT_TRUE(processor->setFormat(stereoAt(rate), stereoAt(rate)));
        processor->setEstimatedBlockSize(512);

        // A second of noise comes out finite, in as many channels.
        const Pass processed = runThrough(*processor, static_cast<int>(rate), false);
        EXPECT_TRUE(processed.finite);
        EXPECT_TRUE(processed.channelsKept);

        // Processed and bypassed: how late the input comes back, shifted in the stream or held
        // back (the stream as much shorter).
        processor->reset();
        const ProcessingInfo info = processor->getProcessingInfo();
        const int reported = info.latency + info.processingDelay;
        const Pass bypassed = runThrough(*processor, static_cast<int>(rate), true);
        // Measured on the processed stream where it follows the input (a generator or a wet reverb
        // does not), else on the bypassed one.
        const auto [processedLag, processedMatch] = bestLag(processed, reported + 2048);
        const bool followed = processedMatch >= 0.5;
        const Pass& measured = followed ? processed : bypassed;
        const auto [lag, match] =
            followed ? std::make_pair(processedLag, processedMatch) : bestLag(bypassed, reported + 2048);
        if (!followed)
        {
            EXPECT_GT(match, 0.9) << "the bypassed output does not follow the input";
        }
        const long heldBack = measured.takenAtFirstOutput - measured.firstOutput;
        if (lag > 0 || heldBack == 0)
        {
            // Late in the stream: by exactly the reported delay.
            EXPECT_EQ(lag, reported);
            EXPECT_EQ(heldBack, 0);
        }
        else
        {
            // Held back and given out in step with the input: never later than reported (a
            // frame-based processor gives out a frame's worth as soon as it is complete).
            EXPECT_LE(heldBack, reported);
        }
    }

    // The state, with a parameter away from its default, reads back into a new instance.
    auto original = makeRunnable(factory, type.type, plugins.get());
    ASSERT_NE(original, nullptr);
    if (auto* chain = dynamic_cast<CompositeAudioProcessor*>(original.get()))
        chain->setProcessorFactory(&factory);
    ASSERT_TRUE(original->setFormat(stereoAt(48000.0), stereoAt(48000.0)));
    for (int i = 0; i < original->getNumOfParameters(); ++i)
        if (original->hasParameter(i))
        {
            original->setParameterValue(i, otherValue(*original, i), nullptr, false);
            break;
        }
    const std::string saved = stateOf(*original);
    auto copy = factory.createProcessor(type.type);
    if (auto* chain = dynamic_cast<CompositeAudioProcessor*>(copy.get()))
        chain->setProcessorFactory(&factory);
    ASSERT_TRUE(copy->setFormat(stereoAt(48000.0), stereoAt(48000.0)));
    ASSERT_TRUE(loadStateInto(*copy, saved));
    EXPECT_EQ(stateOf(*copy), saved);
    for (int i = 0; i < original->getNumOfParameters(); ++i)
        if (original->hasParameter(i))
        {
            EXPECT_EQ(copy->getParameterValue(i), original->getParameterValue(i)) << "parameter " << i;
        }

    // A chain file holding it reads back into a chain that saves the same state.
    const zelvane::test::ScratchFolder folder;
    auto chain = std::make_shared<CompositeAudioProcessor>();
    chain->setProcessorFactory(&factory);
    chain->addProcessor(0, original);
    chain->setFormat(stereoAt(48000.0), stereoAt(48000.0));
    const velmor::files::File file(folder.child("one.chain"));
    std::string error;
    ASSERT_TRUE(ChainFile::save(file, *chain, error)) << error;
    const ChainFile::LoadResult loaded = ChainFile::load(file, factory, *chain);
    ASSERT_NE(loaded.chain, nullptr) << loaded.error;
    ASSERT_EQ(loaded.chain->getNumOfProcessors(), 1);
    EXPECT_EQ(stateOf(*loaded.chain), stateOf(*chain));
}

TEST_P(EveryProcessorType, ConstructedDirectlyEqualsConstructedByTheFactory)
{
    const ProcessorType type = GetParam();
    const auto plugins = pluginsFor(type.type);
    ProcessorFactory factory = factoryWith(plugins.get());
    // The plug-in processor hosting the test effect.
    const auto wrapper = [&plugins]() -> std::shared_ptr<BaseAudioProcessor>
    {
        return std::make_shared<JuceProcessorWrapper>(
            std::make_shared<JuceProcessorFactory>(&plugins->known, &plugins->formats),
            juce::String(plugins->identifier));
    };
    const auto constructor = directConstructors().find(type.type);
    ASSERT_TRUE(constructor != directConstructors().end() || type.type == JuceProcessorWrapper::m_uuid)
        << type.className << " is missing from the table";
    auto made = makeRunnable(factory, type.type, plugins.get());
    auto constructed = type.type == JuceProcessorWrapper::m_uuid ? wrapper() : constructor->second();
    ASSERT_NE(made, nullptr);
    ASSERT_NE(constructed, nullptr);

    EXPECT_EQ(stateOf(*constructed), stateOf(*made));
    ASSERT_EQ(constructed->getNumOfParameters(), made->getNumOfParameters());
    for (int i = 0; i < made->getNumOfParameters(); ++i)
    {
        SCOPED_TRACE(i);
        const ParameterDescription a = constructed->getParameterDescription(i);
        const ParameterDescription b = made->getParameterDescription(i);
        EXPECT_EQ(a.present, b.present);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.defaultValue, b.defaultValue);
        EXPECT_EQ(a.minimum, b.minimum);
        EXPECT_EQ(a.maximum, b.maximum);
        EXPECT_EQ(constructed->getParameterValue(i), made->getParameterValue(i));
    }

    // The processing preference that some types set at construction.
    EXPECT_EQ(constructed->hasProperty(processingPreference), made->hasProperty(processingPreference));
    EXPECT_EQ(constructed->getProperty<int>(processingPreference, -1),
              made->getProperty<int>(processingPreference, -1));

    // The settings side is bound by construction: presets, A/B and settings undo are ready.
    auto* constructedManager = dynamic_cast<velmor::ProcessorSettingsManager*>(constructed.get());
    auto* madeManager = dynamic_cast<velmor::ProcessorSettingsManager*>(made.get());
    ASSERT_EQ(constructedManager == nullptr, madeManager == nullptr);
    if (madeManager == nullptr)
        return;
    ASSERT_EQ(constructedManager->isPresetHandlingInitialized(), madeManager->isPresetHandlingInitialized());
    if (!madeManager->isPresetHandlingInitialized())
        return;
    EXPECT_EQ(settingsOf(*constructedManager), settingsOf(*madeManager));
    EXPECT_EQ(constructedManager->getCurrentPresetName(), madeManager->getCurrentPresetName());
    EXPECT_EQ(constructedManager->getNumPresets(), madeManager->getNumPresets());
    EXPECT_EQ(constructedManager->getUserPresetFolder(), madeManager->getUserPresetFolder());
    // The other A/B slot holds the constructed settings too.
    constructedManager->switchToAlternateSettings();
    madeManager->switchToAlternateSettings();
    EXPECT_EQ(stateOf(*constructed), stateOf(*made));
}

// What the factory once set up after construction is done by the constructors themselves.
TEST(EveryProcessorTypeConstructor, SetsWhatOnlyTheFactoryUsedToSet)
{
    struct Case
    {
        UUID type;
        bool preferenceZero;
        std::vector<std::pair<int, float>> defaults;
    };
    const std::vector<Case> cases{
        {RoomcastProcessor::m_uuid, true, {}},
        {ReverbProcessor::m_uuid, true, {{6, 1.0f}, {53, 1.0f}, {37, 1.0f}, {49, 1.0f}, {40, 1.0f}}},
        {ExtractProcessor::m_uuid, true, {}},
        {DuVirurLightProcessor::m_uuid, false, {{4, 1.0f}}},
        {DuVirurProcessor::m_uuid, false, {{4, 0.0f}}},
    };
    for (const auto& c : cases)
    {
        auto processor = directConstructors().at(c.type)();
        SCOPED_TRACE(processor->getName());
        if (c.preferenceZero)
        {
            EXPECT_EQ(processor->getProperty<int>(processingPreference, -1), 0);
        }
        for (const auto& [index, value] : c.defaults)
        {
            EXPECT_EQ(processor->getParameterValue(index), value) << index;
            EXPECT_EQ(processor->getParameterDescription(index).defaultValue, value) << index;
        }
        auto* manager = dynamic_cast<velmor::ProcessorSettingsManager*>(processor.get());
        ASSERT_NE(manager, nullptr);
        EXPECT_TRUE(manager->isPresetHandlingInitialized());
        // Bound to itself, not to the class it derives from.
        EXPECT_EQ(manager->getUserPresetFolder().getFileName(),
                  velmor::PresetFolders::folderNameFor(processor->getName()));
    }
}

std::vector<ProcessorType> everyType()
{
    std::vector<ProcessorType> types;
    for (const auto& type : getProcessorTypes())
        types.push_back(type);
    return types;
}

INSTANTIATE_TEST_SUITE_P(Factory, EveryProcessorType, ::testing::ValuesIn(everyType()),
                         [](const auto& info)
                         {
                             std::string name;
                             for (const char c : std::string(info.param.className))
                                 if (std::isalnum(static_cast<unsigned char>(c)))
                                     name += c;
                             return name;
                         });
} // namespace everyProcessorTypeTest
