/*
 * Pulls fixed blocks from a source, passes them through a processor and queues the result, so that
 * a request of any length can be served from the queue. The loop in read drives this;
 * construction, seek and resume prepare it by clearing the queue and setting how many leading
 * samples to drop. Two counters, source samples read and output samples queued, run from the last
 * restart and decide where the output ends once the source runs short. Counters, queue and
 * position change under m_lock, while the pause and bypass flags are atomics.
 */
#include "model/readers/AudioProcessingReader.h"

#include "dsp/processor/BaseAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmor::audio
{
namespace
{
// About 24 seconds at 44.1 kHz: far beyond any latency a processor may report.
constexpr int maxEmptyBlocks = 1024;

// Both values must be positive. A processor with only one side set up counts as not configured and
// gets the source's format on both.
bool isConfigured(const AudioFormat& format)
{
    return format.getNumChannels() > 0 && format.getSampleRate() > 0.0;
}
} // namespace

AudioProcessingReader::AudioProcessingReader(std::shared_ptr<BaseAudioReader> source,
                                             std::shared_ptr<BaseAudioProcessor> processor)
    : m_source(std::move(source)), m_processor(std::move(processor))
{
    m_sourceFormat = m_source->getFormat();
    if (m_processor == nullptr)
    {
        m_format = m_sourceFormat;
    }
    else if (isConfigured(m_processor->getInputFormat()) && isConfigured(m_processor->getOutputFormat()))
    {
        const AudioFormat& input = m_processor->getInputFormat();
        if (input.getSampleRate() != m_sourceFormat.getSampleRate() ||
            input.getNumChannels() != m_sourceFormat.getNumChannels())
            throw std::invalid_argument("The processor is set up for another sample rate or channel count than "
                                        "the audio it should process.");
        m_format = m_processor->getOutputFormat();
        // Possibly shared: it may still hold another reader's stream when this one starts.
        m_flushPending = true;
    }
    else
    {
        m_format = m_sourceFormat;
        m_processor->setFormat(m_sourceFormat, m_sourceFormat);
    }
    // restartStream expects the lock and asks for the latency, so it comes after the branch that
    // may give the processor its formats.
    std::lock_guard<std::mutex> lock(m_lock);
    restartStream();
}

AudioProcessingReader::~AudioProcessingReader() = default;

// Both counters return to zero together because read compares them: a stale m_sourceRead would let
// the drain run past the new stream's end. A negative latency drops nothing, and under bypass no
// latency is dropped at all.
void AudioProcessingReader::restartStream()
{
    m_queue.clear();
    m_sourceRead = 0;
    m_outputQueued = 0;
    m_samplesToSkip = 0;
    if (m_processor != nullptr && !m_bypass.load())
        m_samplesToSkip = std::max(0, m_processor->getProcessingInfo().latency);
}

bool AudioProcessingReader::canSeek() const
{
    return m_source->canSeek();
}

bool AudioProcessingReader::setPosition(int64_t position)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_queue.clear();
    m_outputPosition = static_cast<double>(position);
    if (m_processor != nullptr)
    {
        m_processor->flush();
        m_processor->setProcessingPosition(position);
        // Readers made together over one processor are seeked up front and read in turn.
        m_flushPending = true;
        m_streamStart = position;
    }
    restartStream();
    // Left set after the source had ended, this would make read find nothing owed and return zero
    // samples at once.
    m_sourceEnded = false;
    return m_source->setPosition(position);
}

int64_t AudioProcessingReader::getPosition() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int64_t>(std::llround(m_outputPosition));
}

int64_t AudioProcessingReader::getNumOfSourceSamples() const
{
    const int64_t length = m_source->getNumOfSourceSamples();
    if (m_processor == nullptr)
        return length;
    return static_cast<int64_t>(
        std::llround(static_cast<double>(length) * m_processor->getProcessingInfo().lengthRatio));
}

// With 1000 source samples read and a ratio of 1.5, the stream owes 1500 output samples. The
// running total is scaled, not each block, so rounding errors do not add up.
long long AudioProcessingReader::endOfOutput(double ratio) const
{
    return static_cast<long long>(std::llround(static_cast<double>(m_sourceRead) * ratio));
}

int AudioProcessingReader::read(Signal32& out)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int wanted = out.getNumSamples();
    const int channels = m_sourceFormat.getNumChannels();
    // Loaded once per call, so that the ratio, the end of the output and the position agree for
    // the whole request even if another thread changes the flag.
    const bool bypass = m_bypass.load();
    const double processorRatio = m_processor != nullptr ? m_processor->getProcessingInfo().lengthRatio : 1.0;
    // Written as a negation so that zero, a negative ratio and NaN fall back to 1; the position is
    // divided by this value below.
    const double ratio = bypass || !(processorRatio > 0.0) ? 1.0 : processorRatio;
    if (m_flushPending && m_processor != nullptr)
    {
        // Whatever the processor holds now came from another reader's stream.
        m_processor->flush();
        // Negative means no seek has happened since construction, so there is no position to pass
        // on.
        if (m_streamStart >= 0)
            m_processor->setProcessingPosition(m_streamStart);
    }
    m_flushPending = false;
    int emptyBlocks = 0;
    while (m_queue.getNumSamples() < wanted)
    {
        // Loaded for each block and kept in a local, so that the source read, the drain test and
        // the trim of one pass agree.
        const bool paused = m_isPaused.load();
        const bool draining = m_sourceEnded && !paused;
        if (draining && m_outputQueued >= endOfOutput(ratio))
            break;
        m_workBuffer.ensureDimensions(channels, blockSize);
        int delivered = 0;
        if (!paused && !m_sourceEnded)
        {
            delivered = std::clamp(m_source->read(m_workBuffer), 0, blockSize);
            m_sourceRead += delivered;
            // Only a short block marks the end. A source whose length is a multiple of 1024 is
            // found out one read later, when it delivers 0.
            m_sourceEnded = delivered < blockSize;
        }
        // Past the source's end the processor hears silence, which pushes out what it holds.
        for (int c = 0; c < channels && delivered < blockSize; ++c)
            std::fill(m_workBuffer.getWritePointer(c) + delivered, m_workBuffer.getWritePointer(c) + blockSize, 0.0f);
        Signal32 block = m_processor != nullptr ? m_processor->process(m_workBuffer, bypass) : m_workBuffer;
        // The latency may span blocks: at 1500 samples, a first block of 1024 goes entirely and
        // the second loses 476.
        if (m_samplesToSkip > 0 && block.getNumSamples() > 0)
        {
            const int skipped = static_cast<int>(std::min<long long>(m_samplesToSkip, block.getNumSamples()));
            m_samplesToSkip -= skipped;
            block = block.extractSection(skipped, block.getNumSamples() - skipped);
        }
        if (m_sourceEnded && !paused)
        {
            // With ratio 1, a latency of 256 and 1324 source samples, the first block queues 768
            // after the drop. The second gets only 300 from the source, leaving room for 1324 -
            // 768 = 556 of its 1024 samples; the rest is padding and is cut.
            const long long room = std::max(0LL, endOfOutput(ratio) - m_outputQueued);
            if (block.getNumSamples() > room)
                block = room > 0 ? block.extractSection(0, static_cast<int>(room)) : Signal32();
            // Nothing more is owed, so control returns to the drain test without counting this
            // block as an empty one.
            if (room == 0)
                continue;
        }
        // A processor that never delivers would hang the thread that pulls.
        emptyBlocks = block.getNumSamples() > 0 ? 0 : emptyBlocks + 1;
        if (emptyBlocks > maxEmptyBlocks)
            throw std::runtime_error("The processor delivers no audio.");
        m_outputQueued += block.getNumSamples();
        // Shares the block's storage; the next source read separates the work buffer from it.
        m_queue.add(block);
    }
    const int delivered = static_cast<int>(std::min<int64_t>(wanted, m_queue.getNumSamples()));
    if (delivered == wanted && wanted > 0)
    {
        m_queue.get(out);
    }
    else if (delivered < wanted)
    {
        if (delivered > 0)
        {
            const Signal32 part = m_queue.get(delivered);
            for (int c = 0; c < out.getNumChannels() && c < part.getNumChannels(); ++c)
                std::copy(part.getReadPointer(c), part.getReadPointer(c) + delivered, out.getWritePointer(c));
        }
        for (int c = 0; c < out.getNumChannels(); ++c)
            std::fill(out.getWritePointer(c) + delivered, out.getWritePointer(c) + wanted, 0.0f);
    }
    // The position is in source samples: at ratio 2, 1024 samples handed out advance it by 512.
    // Silence added after the end is not counted.
    m_outputPosition += static_cast<double>(delivered) / ratio;
    return delivered;
}

void AudioProcessingReader::setPaused(bool paused)
{
    // A repeated call must not restart the stream, which would drop queued audio.
    if (m_isPaused.load() == paused)
        return;
    m_isPaused.store(paused);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        restartStream();
    }
    if (m_processor != nullptr)
    {
        if (paused)
            m_processor->flush();
        else
            m_processor->reset();
        m_processor->setPaused(paused);
    }
}
} // namespace velmor::audio
