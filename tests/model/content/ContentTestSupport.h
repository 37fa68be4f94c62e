/*
 * Helpers that the content tests share: audio whose samples can be predicted, and the steps that
 * bring it into storage and into a clip. The samples come either from a hash of index and channel
 * or from a ramp source that computes them on demand, so a test can work out the expected value
 * anywhere without keeping a copy. To go through the temporary files, a region is written through
 * the manager and committed, and its segments are then placed in a clip, one per channel.
 */
#pragma once

#include "core/editing/EditingProperties.h"
#include "dsp/processor/BaseMediaSource.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"
#include "model/content/SegmentedAudio.h"
#include "model/content/TemporaryAudio.h"
#include "model/content/TemporarySegmentManager.h"
#include "tests/support/TestFolders.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zelvane::test
{
inline velmor::audio::AudioFormat makeFormat(int channels, double rate = 44100.0)
{
    velmor::audio::AudioFormat format;
    format.createDefaultChannelMapping(channels);
    format.setSampleRate(rate);
    return format;
}

/** A reproducible, distinct float in [-1, 1) for every (index, channel). */
inline float generatedSample(int64_t index, int channel, uint64_t seed = 1)
{
    // Unsigned arithmetic wraps modulo 2^64, so neither a large nor a negative index overflows in
    // an undefined way.
    uint64_t x = static_cast<uint64_t>(index) * 0x9E3779B97F4A7C15ULL +
                 static_cast<uint64_t>(channel) * 0xD1B54A32D192ED03ULL + seed;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 29;
    // The upper 32 bits are taken as a signed number and scaled by 2^31: 0x40000000 gives 0.5 and
    // 0x80000000 gives -1.
    return static_cast<float>(static_cast<int32_t>(x >> 32)) / 2147483648.0f;
}

/** Fills block with generatedSample(start + i, c). */
inline void fillGenerated(velmor::audio::Signal32& block, int64_t start, uint64_t seed = 1)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        float* out = block.getWritePointer(c);
        for (int i = 0; i < block.getNumSamples(); ++i)
            out[i] = generatedSample(start + i, c, seed);
    }
}

/** A source whose sample at position p of channel c is p + 0.25 c (exact in float below 2^22). */
class RampSource : public velmor::editing::BaseMediaSource
{
public:
    // Computes samples from the position alone. It does not know the source's length, so the ramp
    // simply goes on below 0 and past the end; silence seen in a test must come from the code
    // reading through it.
    class Reader : public velmor::audio::BaseAudioReader
    {
    public:
        explicit Reader(int channels) : m_channels(channels) {}
        bool canSeek() const override { return true; }
        bool setPosition(int64_t position) override
        {
            m_position = position;
            return true;
        }
        int64_t getPosition() const override { return m_position; }
        int read(velmor::audio::Signal32& block) override
        {
            for (int c = 0; c < block.getNumChannels(); ++c)
            {
                float* out = block.getWritePointer(c);
                for (int i = 0; i < block.getNumSamples(); ++i)
                    out[i] = static_cast<float>(m_position + i) + 0.25f * static_cast<float>(c);
            }
            // Moved only after all channels are filled, since each channel counts from the same
            // start.
            m_position += block.getNumSamples();
            return block.getNumSamples();
        }

    private:
        [[maybe_unused]] int m_channels;
        int64_t m_position = 0;
    };

    RampSource(int64_t length, velmor::audio::AudioFormat format) : m_length(length), m_format(std::move(format)) {}
    std::shared_ptr<velmor::audio::BaseAudioReader> createAudioReader(int) const override
    {
        return std::make_shared<Reader>(m_format.getNumChannels());
    }
    velmor::audio::AudioFormat getAudioFormat() const override { return m_format; }
    int64_t getLength() const override { return m_length; }

private:
    int64_t m_length;
    velmor::audio::AudioFormat m_format;
};

/** Points the global temporary folder at a scratch folder for the life of the object. */
class TemporaryFolderScope
{
public:
    TemporaryFolderScope()
        : m_previous(velmor::editing::properties::_gPropertiesContainer.getVariant(
              velmor::editing::properties::temporaryFolder))
    {
        setFolder(m_folder.path());
    }
    // Restores the value found at construction, however often setFolder() was called. The body
    // runs before m_folder is destroyed, so the property stops naming the scratch folder first.
    ~TemporaryFolderScope()
    {
        velmor::editing::properties::_gPropertiesContainer.setProperty(velmor::editing::properties::temporaryFolder,
                                                                       m_previous, false);
    }
    void setFolder(const std::string& path)
    {
        velmor::editing::properties::_gPropertiesContainer.setProperty(velmor::editing::properties::temporaryFolder,
                                                                       path, false);
    }
    const ScratchFolder& folder() const { return m_folder; }

private:
    ScratchFolder m_folder;
    velmor::Variant m_previous;
};

/** Writes length generated samples into a new committed region, in blocks of blockSize. */
inline std::shared_ptr<velmor::audio::TemporaryAudio>
writeGeneratedRegion(const std::shared_ptr<velmor::audio::TemporarySegmentManager>& manager, int channels,
                     int64_t length, int blockSize = 4096, uint64_t seed = 1)
{
    auto region = manager->create(manager, velmor::audio::NumberFormat::float32);
    if (region == nullptr)
        return nullptr;
    region->setFormat(makeFormat(channels));
    auto writer = region->createAudioWriter();
    velmor::audio::Signal32 block;
    // blockSize must be above zero, or done never reaches length. With 10000 samples and blocks of
    // 4096 the writes are 4096, 4096 and 1808.
    for (int64_t done = 0; done < length; done += blockSize)
    {
        const int n = static_cast<int>(std::min<int64_t>(blockSize, length - done));
        block.ensureDimensions(channels, n);
        fillGenerated(block, done, seed);
        // A short write gives up before the commit, so callers must check for null.
        if (writer->write(block) != n)
            return nullptr;
    }
    // The segments that commit() returns are dropped here; a caller that needs them commits the
    // returned region again.
    manager->commit(region);
    return region;
}
/** Inserts a committed region's segments, one per channel, at position. */
inline void insertRegion(velmor::audio::SegmentedAudio& clip, const std::vector<velmor::audio::AudioSegment>& segments,
                         long long position = 0)
{
    if (segments.empty())
        return;
    // The channel count must be known before getSingleChannelSelection() can single out one
    // channel. A clip that already has channels keeps its format.
    if (clip.getNumOfChannels() == 0)
        clip.setFormat(segments.front().m_source->getAudioFormat());
    for (const auto& segment : segments)
        clip.insertSegment(clip.getSingleChannelSelection(segment.m_sourceChannel), position, segment, false);
}
} // namespace zelvane::test
