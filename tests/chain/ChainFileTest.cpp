/*
 * Saves chains of audio processors to files, loads them back, and checks that the result has the
 * same settings and the same sound. Tests build a chain, often with fiveProcessorChain, pass it to
 * ChainFile::save, and compare the file with the bytes from stateOf or with its old contents.
 * Loading takes a second chain as a model for format and block size, and the outcome is either a
 * chain or an error text. The failure tests force writes to break, or feed in damaged bytes from a
 * table, and expect the old file untouched or no chain at all. Tests share no state: each works in
 * scratch folders of its own.
 */
#include "chain/editor/ChainFile.h"
#include "chain/factory/ProcessorFactory.h"
#include "core/streams/MemoryStream.h"
#include "dsp/filters/RemoveOffset.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "processors/external/JuceProcessorWrapper.h"
#include "processors/utility/ChannelMixerProcessor.h"
#include "processors/utility/InvertProcessor.h"
#include "processors/utility/VolumeProcessor.h"
#include "tests/support/SyncFailure.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace velmor::audio;
using velmor::files::File;

namespace
{
AudioFormat stereo()
{
    AudioFormat f;
    f.setSampleRate(48000.0);
    f.createDefaultChannelMapping(2);
    return f;
}

// Deterministic within a run: the same seed gives the same samples, filled one channel after the
// other from a single generator. The added constants give the channels different means, so channel
// 0 spans about -0.35 to 0.45 and channel 1 about -0.42 to 0.38. A change that swaps or mixes
// channels, or shifts their level, therefore shows in the output.
Signal32 noise(int channels, int length, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.4f, 0.4f);
    Signal32 s(Signal<float>(channels, length, 0.0f));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = uniform(random) + (c == 0 ? 0.05f : -0.02f);
    return s;
}

// Reads raw bytes, zeros and whitespace included. A file that cannot be opened gives an empty
// string, so a comparison with non-empty contents fails instead of throwing.
std::string readBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    // Opening truncates what was there, so a shorter text leaves no tail of an older one. The
    // temporary stream closes at the end of the statement, and the bytes are in the file before
    // the next line runs.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Gives the chain's state as bytes without touching the disk. The stream must go back to position
// 0 after saveState, since reading would otherwise begin where writing stopped. The check is
// EXPECT because ASSERT cannot be used in a function that returns a value.
std::string stateOf(CompositeAudioProcessor& chain)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    EXPECT_TRUE(chain.saveState(stream));
    std::string bytes(static_cast<std::size_t>(stream->getLength()), '\0');
    stream->setPosition(0);
    stream->read(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

/** Five processors of four types with settings away from their defaults, one bypassed. */
std::shared_ptr<CompositeAudioProcessor> fiveProcessorChain(ProcessorFactory& factory)
{
    auto chain = std::make_shared<CompositeAudioProcessor>();
    chain->setProcessorFactory(&factory);
    auto quieter = factory.createProcessor(VolumeProcessor::m_uuid);
    quieter->setParameterValue(VolumeProcessor::levelIndex, -7.5f, nullptr, false);
    auto mixer = factory.createProcessor(ChannelMixerProcessor::m_uuid);
    mixer->setParameterValue(ChannelMixerProcessor::levelIndex(0, 1), 35.0f, nullptr, false);
    mixer->setParameterValue(ChannelMixerProcessor::invertIndex(1, 1), 1.0f, nullptr, false);
    auto louder = factory.createProcessor(VolumeProcessor::m_uuid);
    louder->setParameterValue(VolumeProcessor::levelIndex, 3.25f, nullptr, false);
    // The list order is the chain order: offset removal at 0, the quieter volume at 1, the mixer
    // at 2, the inverter at 3 and the louder volume at 4. Passing the current count as the index
    // appends each one.
    for (const auto& processor : {factory.createProcessor(RemoveOffset::m_uuid), quieter, mixer,
                                  factory.createProcessor(InvertProcessor::m_uuid), louder})
    {
        EXPECT_NE(processor, nullptr);
        chain->addProcessor(chain->getNumOfProcessors(), processor);
    }
    // Index 3 is the inverter. The bypass can be set by index only once the processors are in
    // place, and the load test expects exactly this index to be bypassed.
    chain->setBypass(3, true);
    chain->setFormat(stereo(), stereo());
    return chain;
}

/** The output of a chain for three blocks of a fixed noise, after a reset. */
std::vector<float> processed(CompositeAudioProcessor& chain)
{
    chain.reset();
    std::vector<float> out;
    for (unsigned block = 0; block < 3; ++block)
    {
        // Blocks have 1000, 1037 and 1074 samples with seeds 11, 12 and 13. Calling this for two
        // chains feeds both the same input, and the uneven lengths keep the blocks from being
        // interchangeable.
        const auto result = chain.process(noise(2, 1000 + 37 * static_cast<int>(block), 11 + block), false);
        for (int c = 0; c < result.getNumChannels(); ++c)
            out.insert(out.end(), result.getReadPointer(c), result.getReadPointer(c) + result.getNumSamples());
    }
    return out;
}

/** A plug-in record (identifier, then the plug-in's own state) naming a plug-in no machine has. */
std::string missingPluginRecord()
{
    const std::string identifier = "VST3-Nowhere Reverb-1a2b3c4d-5e6f7a8b";
    // The explicit length keeps the zero byte in the middle, which would end a plain C string. The
    // 26 bytes are the 25 written out plus the literal's closing zero.
    const std::string state = std::string("\x01\x02\x00\x7f opaque plug-in state", 26);
    std::string record;
    const auto block = [&record](const std::string& bytes)
    {
        // Each block is a 32-bit length in the machine's byte order, then the bytes. With a 37
        // byte identifier and 26 bytes of state the record is 4 + 37 + 4 + 26 = 71 bytes long.
        const auto length = static_cast<int32_t>(bytes.size());
        record.append(reinterpret_cast<const char*>(&length), sizeof(length));
        record += bytes;
    };
    block(identifier);
    block(state);
    return record;
}
} // namespace

TEST(ChainFile, FiveProcessorsSavedAndLoadedProcessBitIdentically)
{
    zelvane::test::ScratchFolder folder;
    ProcessorFactory factory(nullptr, nullptr);
    auto original = fiveProcessorChain(factory);
    const File file(folder.child("five.chain"));
    std::string error;
    ASSERT_TRUE(ChainFile::save(file, *original, error)) << error;
    EXPECT_EQ(readBytes(file.getPath()), stateOf(*original)) << "the file holds exactly the chain's state";

    CompositeAudioProcessor like;
    like.setFormat(stereo(), stereo());
    // The original never gets a block size of 512, so finding it in the loaded processors shows
    // that it came from this model chain and not from the file.
    like.setEstimatedBlockSize(512);
    const auto loaded = ChainFile::load(file, factory, like);
    ASSERT_NE(loaded.chain, nullptr) << loaded.error;
    ASSERT_EQ(loaded.chain->getNumOfProcessors(), 5);
    for (int i = 0; i < 5; ++i)
    {
        // Ready for the chain they will join.
        EXPECT_EQ(loaded.chain->getProcessors()[i]->getInputFormat(), stereo());
        EXPECT_EQ(loaded.chain->getProcessors()[i]->getEstimatedBlockSize(), 512);
        EXPECT_EQ(loaded.chain->getProcessors()[i]->getUniqueIdentifier(),
                  original->getProcessors()[i]->getUniqueIdentifier());
        EXPECT_EQ(loaded.chain->getBypass(i), i == 3);
    }
    const auto expected = processed(*original);
    const auto actual = processed(*loaded.chain);
    ASSERT_EQ(actual.size(), expected.size());
    // Comparing memory is stricter than comparing floats, as it also tells 0.0 from -0.0. The size
    // check above must stay fatal, or this could read past the shorter vector.
    EXPECT_EQ(std::memcmp(actual.data(), expected.data(), expected.size() * sizeof(float)), 0);
    // And the first processor really changed the signal: a silent or pass-through chain proves nothing.
    EXPECT_NE(expected, processed(*std::make_shared<CompositeAudioProcessor>()));
}

TEST(ChainFile, SaveThatFailsLeavesTheOldFileWhole)
{
    zelvane::test::ScratchFolder folder;
    ProcessorFactory factory(nullptr, nullptr);
    const File file(folder.child("kept.chain"));
    const std::string old = "the chain file saved yesterday";
    writeBytes(file.getPath(), old);

    auto chain = fiveProcessorChain(factory);
    std::string error;
    {
        // The new state is kilobytes: the disk fills up half way.
        zelvane::test::FileSizeLimit limit(512);
        // The limit lives in this inner scope, so it is gone before the save further down, which
        // has to fail because of its processor and not because of the disk.
        EXPECT_FALSE(ChainFile::save(file, *chain, error));
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(readBytes(file.getPath()), old);

    // A chain whose element cannot write its state is not saved either.
    CompositeAudioProcessor unsaveable;
    unsaveable.addProcessor(0, std::make_shared<JuceProcessorWrapper>(nullptr, juce::String()));
    EXPECT_FALSE(ChainFile::save(file, unsaveable, error));
    EXPECT_EQ(readBytes(file.getPath()), old);
}

TEST(ChainFile, ASaveWhoseLastStepFailsSaysSoAndLeavesNoTrace)
{
    // Every processor writes its state; then the bytes cannot reach the disk, or the disk cannot
    // keep them, or the file cannot take the target's name.
    ProcessorFactory factory(nullptr, nullptr);
    // One row for each way the final steps can fail. A sizeLimit of -1 means no limit is set.
    const struct
    {
        const char* name;
        bool targetIsAFolder;
        long long sizeLimit;
        bool syncFails;
    } cases[] = {
        {"a folder holds the target's name", true, -1, false},
        {"the disk fills as the bytes are written", false, 16, false},
        {"the disk cannot write the bytes back", false, -1, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        zelvane::test::ScratchFolder folder;
        const File file(folder.child("kept.chain"));
        const std::string old = "the chain file saved yesterday";
        if (c.targetIsAFolder)
        {
            ASSERT_TRUE(std::filesystem::create_directory(file.getPath()));
            // The file inside shows afterwards that the folder was neither replaced nor emptied.
            writeBytes(file.getPath() + "/inside", old);
        }
        else
        {
            writeBytes(file.getPath(), old);
        }
        // With no processors in the chain, no element can fail to write its state, which leaves
        // the file steps as the cause. Even this state is longer than the 16 byte limit, as its
        // magic and first type identifier alone take 4 + 16 = 20 bytes.
        CompositeAudioProcessor empty;
        std::string error;
        {
            // The optionals start a fault just for the rows that ask for it. Both end with this
            // scope, so the checks below run without them.
            std::optional<zelvane::test::FileSizeLimit> limit;
            if (c.sizeLimit >= 0)
                limit.emplace(c.sizeLimit);
            std::optional<zelvane::test::SyncFailure> syncFailure;
            if (c.syncFails)
                syncFailure.emplace(EIO);
            EXPECT_FALSE(ChainFile::save(file, empty, error));
        }
        EXPECT_NE(error, "");
        if (c.targetIsAFolder)
        {
            EXPECT_EQ(readBytes(file.getPath() + "/inside"), old);
        }
        else
            EXPECT_EQ(readBytes(file.getPath()), old);
        // The listing does not descend into folders, so in the folder case kept.chain is the
        // folder itself and the file inside it does not appear. Any leftover beside the target
        // makes the list longer and fails the comparison.
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"kept.chain"}) << "the temporary file is removed";
    }
}

TEST(ChainFile, MissingPlugInLoadsAsPlaceholderAndSavesBackUnchanged)
{
    zelvane::test::ScratchFolder folder;
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    // Stays empty, so the record's identifier has nothing to match. It and the format manager are
    // declared before the factory that receives their addresses, and so outlive it.
    juce::KnownPluginList known;
    ProcessorFactory factory(&formats, &known);

    auto chain = std::make_shared<CompositeAudioProcessor>();
    auto placeholder = factory.createProcessor(JuceProcessorWrapper::m_uuid);
    auto record = std::make_shared<velmor::files::MemoryStream>();
    const auto bytes = missingPluginRecord();
    record->write(bytes.data(), static_cast<int>(bytes.size()));
    record->setPosition(0);
    // Loading must succeed although the plug-in is absent: the wrapper takes the record in and
    // becomes the placeholder.
    ASSERT_TRUE(placeholder->loadState(record));
    chain->addProcessor(0, factory.createProcessor(VolumeProcessor::m_uuid));
    chain->addProcessor(1, placeholder);
    // Soloing the placeholder also checks that the solo index survives when the processor it
    // points to is unavailable.
    chain->setSoloIndex(1);
    const File first(folder.child("first.chain"));
    std::string error;
    ASSERT_TRUE(ChainFile::save(first, *chain, error)) << error;

    const auto loaded = ChainFile::load(first, factory, *chain);
    ASSERT_NE(loaded.chain, nullptr) << loaded.error;
    ASSERT_EQ(loaded.chain->getNumOfProcessors(), 2);
    auto* wrapper = dynamic_cast<JuceProcessorWrapper*>(loaded.chain->getProcessors()[1].get());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_TRUE(wrapper->isPluginMissing());
    EXPECT_EQ(wrapper->getName(), "Unavailable Plug-in");
    EXPECT_EQ(loaded.chain->getSoloIndex(), 1);

    const File second(folder.child("second.chain"));
    ASSERT_TRUE(ChainFile::save(second, *loaded.chain, error)) << error;
    // Equal files alone would not be enough, since both saves could drop the record in the same
    // way. The search below rules that out.
    EXPECT_EQ(readBytes(second.getPath()), readBytes(first.getPath()));
    EXPECT_NE(readBytes(first.getPath()).find(bytes), std::string::npos) << "the record is kept byte for byte";
}

namespace
{
// A name for the failure trace and a function that turns the bytes of a good file into a damaged
// copy. It is a plain function pointer, so the lambdas in the table cannot capture anything.
struct DamagedFile
{
    const char* name;
    std::string (*make)(const std::string& good);
};

std::string replaceType(const std::string& good)
{
    // The first processor's type identifier, made unknown.
    std::string bad = good;
    const auto bytes = VolumeProcessor::m_uuid.toBytes();
    // The search finds the first volume, which fiveProcessorChain puts at index 1. XOR with a
    // non-zero value is sure to change the byte. If the identifier is not found the bytes come
    // back unchanged, and the test stops at its check that they differ from the good ones.
    const auto at = bad.find(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (at != std::string::npos)
        bad[at] = static_cast<char>(bad[at] ^ 0x5a);
    return bad;
}

// Several rows rely on fixed offsets in the saved layout, so a change of format means working
// these out again. The good bytes start with a 4 byte magic, which is why "written twice" appends
// from offset 4 while "the magic twice" appends everything.
const DamagedFile damagedFiles[] = {
    {"empty", [](const std::string&) { return std::string(); }},
    {"another kind of file", [](const std::string&) { return std::string("RIFF\x24\0\0\0WAVEfmt ", 16); }},
    {"magic only", [](const std::string& good) { return good.substr(0, 4); }},
    {"cut in the middle", [](const std::string& good) { return good.substr(0, good.size() / 2); }},
    {"cut before the solo entry", [](const std::string& good) { return good.substr(0, good.size() - 30); }},
    {"unknown processor type", replaceType},
    {"list length beyond the file",
     [](const std::string& good)
     {
         // The length fills bytes 20 to 27, and 4 + 16 + 6 = 26 is its second highest byte in
         // little-endian order. The value becomes huge, yet stays positive even when read as
         // signed.
         std::string bad = good;
         // The list object's 64-bit length follows the magic and its type identifier.
         bad[4 + 16 + 6] = '\x7f';
         return bad;
     }},
    {"element count beyond the list",
     [](const std::string& good)
     {
         // The offset is 4 + 16 + 8 + 16 = 44, the lowest byte of the count, so the list claims 64
         // elements where it holds 5.
         std::string bad = good;
         // The list's element count follows its length and its element type.
         bad[4 + 16 + 8 + 16] = '\x40';
         return bad;
     }},
    {"a child state cut short",
     [](const std::string& good)
     {
         // The search for the count starts at the volume's identifier, so an equal pattern earlier
         // in the file is not hit. The count goes from 2 to 112.
         std::string bad = good;
         const auto bytes = VolumeProcessor::m_uuid.toBytes();
         const auto at = bad.find(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
         // The record count of the first volume's state, far beyond its records.
         const auto state = bad.find(std::string("\x02\0\0\0", 4), at);
         if (state != std::string::npos)
             bad[state] = '\x70';
         return bad;
     }},
    // Data that is not the chain's: the reader's searches would pass over it unseen.
    {"junk after the chain", [](const std::string& good) { return good + std::string(1 << 20, 'j'); }},
    {"zeros after the chain", [](const std::string& good) { return good + std::string(4096, '\0'); }},
    {"written twice", [](const std::string& good) { return good + good.substr(4); }},
    {"the magic twice", [](const std::string& good) { return good + good; }},
    {"a second solo entry", [](const std::string& good) { return good + good.substr(good.size() - 28); }},
};
} // namespace

TEST(ChainFile, DamagedFilesLoadNothingAndSayWhy)
{
    zelvane::test::ScratchFolder folder;
    ProcessorFactory factory(nullptr, nullptr);
    auto original = fiveProcessorChain(factory);
    const std::string good = stateOf(*original);
    // The undamaged bytes must load first. Without this, a loader that refuses everything would
    // pass all the cases below.
    ASSERT_NE(ChainFile::loadBytes(good.data(), good.size(), factory, *original).chain, nullptr);

    for (const auto& damaged : damagedFiles)
    {
        SCOPED_TRACE(damaged.name);
        const auto bytes = damaged.make(good);
        // Guards against a row that did no damage, for example because its search found nothing.
        ASSERT_NE(bytes, good);
        const File file(folder.child("damaged.chain"));
        writeBytes(file.getPath(), bytes);
        const auto loaded = ChainFile::load(file, factory, *original);
        EXPECT_EQ(loaded.chain, nullptr);
        EXPECT_FALSE(loaded.error.empty());
    }

    const auto missing = ChainFile::load(File(folder.child("no such file.chain")), factory, *original);
    EXPECT_EQ(missing.chain, nullptr);
    // The message has to name the file, not just report a failure.
    EXPECT_NE(missing.error.find("no such file.chain"), std::string::npos) << missing.error;
}

TEST(ChainFile, EmptyChainRoundTrips)
{
    zelvane::test::ScratchFolder folder;
    ProcessorFactory factory(nullptr, nullptr);
    CompositeAudioProcessor empty;
    const File file(folder.child("empty.chain"));
    std::string error;
    ASSERT_TRUE(ChainFile::save(file, empty, error)) << error;
    const auto loaded = ChainFile::load(file, factory, empty);
    ASSERT_NE(loaded.chain, nullptr) << loaded.error;
    EXPECT_EQ(loaded.chain->getNumOfProcessors(), 0);
    // -1 means that no processor is soloed, and it must come back as such from a file with no
    // processors.
    EXPECT_EQ(loaded.chain->getSoloIndex(), -1);
}
