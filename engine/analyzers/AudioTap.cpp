#include "engine/analyzers/AudioTap.h"

#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace velmor::audio
{

using velmor::audio::Signal32;

AudioTap::AudioTap()
{
    startTimer(40);
}

AudioTap::~AudioTap()
{
    stopTimer();
}

bool AudioTap::isSilent(const Signal32& block)
{
    if (block.isEmpty() || block.getNumChannels() <= 0)
        return true;
    const int n = block.getNumSamples();
    float power = 0.0f;
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float rms = velmor::vo::calcRms(block.getReadPointer(c), n);
        power += rms * rms * static_cast<float>(n);
    }
    return std::sqrt(power / static_cast<float>(block.getNumChannels() * n)) <= 1e-10f;
}

void AudioTap::addAudio(const Signal32& block, bool silent, int64_t position)
{
    // More than a second waiting means the message thread is stuck: drop the backlog rather
    // than grow. The consumer skips it at its next look; the report is printed from there.
    if (m_ring.getNumChannels() > 0 && m_ring.getQueuedFrames() > static_cast<int64_t>(m_format.getSampleRate()))
    {
        m_ring.discardQueued();
        m_overflows.fetch_add(1);
    }
    if (silent)
        m_silentSamples.fetch_add(block.getNumSamples());
    else
    {
        m_silentSamples.store(0);
        m_analysisSuspended.store(false);
    }
    if (!m_analysisSuspended.load() && !block.isEmpty() && m_ring.getNumChannels() > 0)
    {
        const float* channels[64];
        const int count = std::min(block.getNumChannels(), 64);
        for (int c = 0; c < count; ++c)
            channels[c] = block.getReadPointer(c);
        m_ring.write(channels, count, block.getNumSamples());
    }
    m_position.store(position);
}

int AudioTap::write(const Signal32& block)
{
    addAudio(block, isSilent(block), m_position.load());
    if (m_playbackState.load() == PlaybackState::Playing)
        m_position.fetch_add(block.getNumSamples());
    return block.getNumSamples();
}

void AudioTap::sizeQueue()
{
    const int second = static_cast<int>(m_format.getSampleRate());
    // Room for a second of backlog, the block that overflows it, and a backlog the consumer has
    // not yet stepped over.
    m_ring.allocate(m_format.getNumChannels(), 2 * (second + maxBlockFrames));
}

void AudioTap::setFormat(const velmor::audio::AudioFormat& format)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_format = format;
    m_blockSize = static_cast<int>(std::nearbyint(format.getSampleRate() / 50.0));
    m_hopSize = m_blockSize;
    m_analysisSuspended.store(false);
    sizeQueue();
}

void AudioTap::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A producer may be writing: the ring is emptied from the consumer's side, up to what was
    // written by now; on the message thread at once, elsewhere at the next analysis step.
    m_resetTo.store(m_ring.getWrittenFrames());
    if (juce::MessageManager::existsAndIsCurrentThread())
        applyReset();
    m_analysisSuspended.store(false);
}

void AudioTap::applyReset()
{
    const auto to = m_resetTo.exchange(-1);
    if (to < 0)
        return;
    const auto readable = m_ring.getReadableFrames();
    const auto n = std::min<int64_t>(readable, to - m_ring.getReadIndex());
    if (n > 0)
        m_ring.skip(static_cast<int>(n));
}

void AudioTap::timerCallback()
{
    const int overflows = m_overflows.load();
    for (; m_overflowsReported < overflows; ++m_overflowsReported)
        std::fputs("Analyzer queue overflow occurred\n", stderr);

    applyReset();
    auto queued = m_ring.getReadableFrames();
    if (queued <= std::max(0, m_blockSize) || m_ring.getNumChannels() <= 0)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_analysisSuspended.load())
        return;
    const int channels = m_ring.getNumChannels();
    if (m_blockSize <= 0)
    {
        // No block size (a rate below 25 Hz): everything queued is one block, analysed once.
        const int frames = static_cast<int>(std::min<int64_t>(queued, std::numeric_limits<int>::max()));
        Signal32 block(channels, frames);
        float* out[64];
        for (int c = 0; c < channels && c < 64; ++c)
            out[c] = block.getWritePointer(c);
        m_ring.peek(out, std::min(channels, 64), frames);
        m_ring.skip(frames);
        m_analysisSuspended.store(!analyze(block, m_position.load()));
        analysisStepDone();
        return;
    }
    if (m_analysisBlock.getNumChannels() != channels || m_analysisBlock.getNumSamples() != m_blockSize)
        m_analysisBlock = Signal32(channels, m_blockSize);
    const auto position = m_position.load();
    while (queued > m_blockSize)
    {
        float* out[64];
        for (int c = 0; c < channels && c < 64; ++c)
            out[c] = m_analysisBlock.getWritePointer(c);
        m_ring.peek(out, std::min(channels, 64), m_blockSize);
        m_analysisSuspended.store(!analyze(m_analysisBlock, position));
        m_ring.skip(m_hopSize);
        queued -= m_hopSize;
    }
    analysisStepDone();
}

void AudioTap::playbackStateChanged(PlaybackState, PlaybackState) {}

} // namespace velmor::audio
