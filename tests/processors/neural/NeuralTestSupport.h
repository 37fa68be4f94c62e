#pragma once

#include "core/streams/InputStream.h"
#include "tests/neural/processing/NeuralTestModels.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace zelvane::test
{
/** A steerable model whose mask is gain on every bin: "uconv0" answers gain whatever comes in,
    and a control layer spliced in behind it adds its control value and offsets. */
inline std::vector<uint8_t> steerableMaskModel(int channels, float gain)
{
    return ModelFileWriter(testHeader(channels, 0))
        .conv("uconv0", "input", TensorValues::filled({1, 1, channels, channels}, 0.0f),
              TensorValues::filled({channels}, gain))
        .finish("uconv0");
}

/** A stream whose every read throws, as a failing device or a reader fault would. */
class ThrowingStream : public velmor::files::InputStream
{
public:
    int read(void*, int) override { throw std::runtime_error("device gone"); }
    bool setPosition(long long) override { return true; }
    long long getPosition() override { return 0; }
    long long getLength() override { return 1 << 20; }
    void close() override {}
};
} // namespace zelvane::test
