/*
 * Turns a reader's samples into the bytes of one CD track. produce only moves forward, so prepare
 * must run before each new pass.
 */
#include "files/cd/AudioTrackProducer.h"

#include "dsp/processor/BaseAudioReader.h"

#include <algorithm>

namespace velmor::cd
{
AudioTrackProducer::AudioTrackProducer(std::shared_ptr<audio::BaseAudioReader> reader) : m_reader(std::move(reader))
{
    m_conversion.setFormat(audio::NumberFormat::signed16, false);
}

int64_t AudioTrackProducer::getLengthInBlocks() const
{
    // Rounds up to whole blocks: 588 frames give 1, 589 give (589 + 587) / 588 = 2, and a negative
    // length counts as 0.
    return (std::max<int64_t>(m_reader->getNumOfSourceSamples(), 0) + cdBlockFrames - 1) / cdBlockFrames;
}

void AudioTrackProducer::prepare()
{
    m_reader->setPosition(0);
    m_position = 0;
}

int AudioTrackProducer::produce(unsigned char* buffer, int length)
{
    const int frames = length / 4;
    if (m_block.getNumSamples() != frames)
        m_block.ensureDimensions(2, frames);
    const int got = m_reader->read(m_block);
    // A source that stops short of its length failed: its silence must not reach the disc.
    const int64_t due = std::clamp<int64_t>(m_reader->getNumOfSourceSamples() - m_position, 0, frames);
    if (got < due)
        return -1;
    m_position += frames;
    // The stride of 2 samples interleaves: left starts at byte 0, right at byte 2.
    for (int c = 0; c < 2; ++c)
        m_conversion.write(m_block.getReadPointer(c), buffer + c * 2, frames, 2);
    return length;
}
} // namespace velmor::cd
