#pragma once

#include "dsp/processor/BaseAudioReader.h"
#include "dsp/processor/BaseMediaSource.h"
#include "dsp/signal/AudioFormat.h"
#include "model/content/BaseEnvelopeReader.h"

namespace velmor::audio
{
/** Silence of a given length: fills gaps in segment lists. Positions inside it do not matter. */
class EmptyAudioSource : public editing::BaseMediaSource
{
public:
    /** Delivers zeros in every channel of every block, wherever it is positioned. */
    class AudioReader : public BaseAudioReader
    {
    public:
        bool setPosition(int64_t) override { return true; }
        int read(Signal32& block) override;
    };

    /** Levels of zeros. */
    class EnvelopeReader : public BaseEnvelopeReader
    {
    public:
        explicit EnvelopeReader(int samplesPerLevel) : m_samplesPerLevel(samplesPerLevel) {}
        bool readEnvelope(Signal32& minima, Signal32& maxima) override;
        void seek(int64_t) override {}
        int getNumOfSamplesPerEnvelopeLevel() override { return m_samplesPerLevel; }

    private:
        int m_samplesPerLevel;
    };

    EmptyAudioSource(long long length, AudioFormat format);

    std::shared_ptr<BaseAudioReader> createAudioReader(int) const override;
    std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader() const override;
    AudioFormat getAudioFormat() const override { return m_format; }
    int64_t getLength() const override { return m_length; }

private:
    long long m_length;
    AudioFormat m_format;
};
} // namespace velmor::audio
