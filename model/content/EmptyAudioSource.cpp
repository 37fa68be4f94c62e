/*
 * Supplies silence by zeroing whatever signal the caller passes in, for audio and envelope alike.
 * The source's length is only reported; its readers do not stop there.
 */
#include "model/content/EmptyAudioSource.h"

#include "dsp/signal/VectorOperations.h"
#include "model/content/EnvelopeEncoder.h"

namespace velmor::audio
{
namespace
{
void clear(Signal32& signal)
{
    for (int c = 0; c < signal.getNumChannels(); ++c)
        vo::setToZero(signal.getWritePointer(c), signal.getNumSamples());
}
} // namespace

int EmptyAudioSource::AudioReader::read(Signal32& block)
{
    clear(block);
    return block.getNumSamples();
}

bool EmptyAudioSource::EnvelopeReader::readEnvelope(Signal32& minima, Signal32& maxima)
{
    clear(minima);
    clear(maxima);
    return true;
}

EmptyAudioSource::EmptyAudioSource(long long length, AudioFormat format) : m_length(length), m_format(std::move(format))
{
}

std::shared_ptr<BaseAudioReader> EmptyAudioSource::createAudioReader(int) const
{
    return std::make_shared<AudioReader>();
}

std::shared_ptr<BaseEnvelopeReader> EmptyAudioSource::createEnvelopeReader() const
{
    // Uses the same level size as EnvelopeEncoder, 441 samples at 44100 Hz, so silence and
    // recorded audio have matching levels.
    return std::make_shared<EnvelopeReader>(getSamplesPerEnvelopeLevel(m_format.getSampleRate()));
}
} // namespace velmor::audio
