/*
 * Builds tiny model files in memory, loads them, and serves an in-memory signal as an audio
 * reader, so separation tests need nothing on disk. The score builders return file bytes, which
 * loadTestModel turns into a model; constantStemModels repeats that once per score, keeping their
 * order as the stem order.
 */
#pragma once

#include "dsp/processor/BaseAudioReader.h"
#include "neural/model/NeuralModel.h"
#include "tests/neural/processing/NeuralTestModels.h"

#include <array>
#include <stdexcept>
#include <vector>

namespace zelvane::test
{
/** A one-channel model that scores every bin of every frame with the same value. */
inline std::vector<uint8_t> constantScoreModel(float score, double rate = 48000.0, int frame = testFrame)
{
    ModelHeader header = testHeader(1, 0);
    // Hop and bin count follow from the frame: 4096 gives a hop of 1024 and 2049 bins.
    header.sampleRate = rate;
    header.frameSize = frame;
    header.hopSize = frame / 4;
    header.binCount = frame / 2 + 1;
    // The zero weight cancels the input, so only the bias, which is the score, reaches the output.
    return ModelFileWriter(header)
        .conv("score", "input", TensorValues::filled({1, 1, 1, 1}, 0.0f), TensorValues::filled({1}, score))
        .finish("score");
}

/** A model whose scores depend on the input spectrum through random weights. */
inline std::vector<uint8_t> randomScoreModel(unsigned seed)
{
    return ModelFileWriter(testHeader(1, 0))
        .conv("score", "input", TensorValues::random({2, 1, 1, 1}, seed, 0.05f),
              TensorValues::random({1}, seed + 1, 1.0f))
        .finish("score");
}

inline velmor::neural::NeuralModel loadTestModel(const std::vector<uint8_t>& bytes)
{
    velmor::neural::NeuralModel model;
    // Throwing ends the test at once with the loader's own reason, before an unusable model can
    // blur a later check.
    if (!model.loadModel(ModelFileWriter::toStream(bytes)))
        throw std::runtime_error("test model did not load: " + model.getLoadFailureReason());
    return model;
}

/** Five constant-score models, one score per stem. */
inline std::vector<velmor::neural::NeuralModel> constantStemModels(const std::array<float, 5>& scores,
                                                                   double rate = 48000.0, int frame = testFrame)
{
    std::vector<velmor::neural::NeuralModel> models;
    for (float score : scores)
        models.push_back(loadTestModel(constantScoreModel(score, rate, frame)));
    return models;
}

/** A seekable reader of a signal held in memory; silence past its end. */
class SignalReader : public velmor::audio::BaseAudioReader
{
public:
    explicit SignalReader(velmor::audio::Signal32 signal) : m_signal(std::move(signal))
    {
        m_length = m_signal.getNumSamples();
    }
    bool canSeek() const override { return true; }
    bool setPosition(int64_t position) override
    {
        m_position = position;
        return true;
    }
    int64_t getPosition() const override { return m_position; }
    // Fills the whole block and returns its full size even past the end, so the end is never
    // signalled. With 1000 samples, position 900 and a block of 256, it copies 100, writes 156
    // zeros and moves to 1156. The block must not have more channels than the signal.
    int read(velmor::audio::Signal32& block) override
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.getWritePointer(c)[i] =
                    m_position + i < m_length ? m_signal.getReadPointer(c)[m_position + i] : 0.0f;
        m_position += block.getNumSamples();
        return block.getNumSamples();
    }

private:
    velmor::audio::Signal32 m_signal;
    int64_t m_position = 0;
};
} // namespace zelvane::test
