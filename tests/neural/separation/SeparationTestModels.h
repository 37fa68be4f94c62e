#pragma once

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
    header.sampleRate = rate;
    header.frameSize = frame;
    header.hopSize = frame / 4;
    header.binCount = frame / 2 + 1;
    return ModelFileWriter(header)
        .conv("score", "input", TensorValues::filled({1, 1, 1, 1}, 0.0f), TensorValues::filled({1}, score))
        .finish("score");
}

/** A model whose scores depend on the input spectrum through random weights. */
inline std::vector<uint8_t> randomScoreModel(unsigned seed)
{
    return ModelFileWriter(testHeader(1, 0))
        .conv("score", "input", TensorValues::random({2, 1, 1, 1}, seed, 0.05f), TensorValues::random({1}, seed + 1, 1.0f))
        .finish("score");
}

inline velmor::neural::NeuralModel loadTestModel(const std::vector<uint8_t>& bytes)
{
    velmor::neural::NeuralModel model;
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
} // namespace zelvane::test
