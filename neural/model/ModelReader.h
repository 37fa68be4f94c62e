#pragma once

#include "neural/tensor/Tensor.h"

#include <cstdint>
#include <map>
#include <string>

namespace velmor::files
{
class InputStream;
}

namespace velmor::neural
{
class NeuralModel;

/** Reads a ".rna" model and checks all of it: every field present, sizes, rates, strides and
    kernel lengths in range, weight shapes that fit the frames each layer will receive, names
    that refer to earlier layers, and an overall cap on the memory the model and its work
    buffers take. Any fault throws FormatError naming it; the model read into is then to be
    discarded. */
class ModelReader
{
public:
    /** Floats the stored tensors of one model may take together (1 GiB); each must also be
        present in the file. */
    static constexpr long long maxModelElements = 1LL << 28;
    /** Floats of everything a model makes for itself beyond its file: dilated kernels, frame
        histories, accumulators and output frames (64 MiB), so that a small file cannot ask
        for a huge allocation. */
    static constexpr long long maxWorkElements = 1LL << 24;
    static constexpr int maxLayers = 4096;
    static constexpr int maxNameLength = 1024;
    static constexpr int maxLatency = 4096;
    /** Multiply-adds the layers may take per second of audio at the model's rate, so that a small
        file cannot make processing run far slower than the audio plays. */
    static constexpr double maxWorkPerSecond = 2.0e10;
    /** The delay of the latency and the frame together, at the model's rate; the processors
        scale the frame with the stream's rate, so this also bounds the frames they hold. */
    static constexpr double maxDelaySeconds = 4.0;

    explicit ModelReader(files::InputStream& stream) : m_stream(stream) {}

    void read(NeuralModel& model);

private:
    /** Largest magnitude of a stored input gain in dB and of any stored tensor value: no
        trained model comes near them, and within them a frame stays finite far longer. */
    static constexpr float maxInputGainDb = 120.0f;
    static constexpr float maxStoredValue = 1.0e6f;
    static constexpr float maxLevelTimeConstant = 3600.0f;

    /** Width and channels of the frames a layer pushes on, and the frames it pushes per input
        frame (framesUp / framesDown, in lowest terms). */
    struct FrameShape
    {
        long long width = 0;
        long long channels = 0;
        long long framesUp = 1;
        long long framesDown = 1;
    };

    void readHeader(NeuralModel& model, int32_t version);
    void readLayer(NeuralModel& model, int32_t version);

    /** Little-endian, as the host. */
    template <typename T> T readValue(const char* field);
    int8_t readInt8(const char* field);
    int16_t readInt16(const char* field);
    int32_t readInt32(const char* field);
    float readFloat(const char* field);
    double readDouble(const char* field);
    std::string readName(const char* field);
    Tensor<float> readTensor(const char* field);
    void readBytes(void* buffer, int count, const char* field);
    /** Counts stored elements against the model's cap. */
    void spend(long long elements, const std::string& what);
    /** Counts work elements against their cap. */
    void spendWork(long long elements, const std::string& what);
    /** Counts the multiply-adds of one frame of a layer that runs at the shape's frame rate. */
    void spendFrameWork(double operations, const FrameShape& shape, const std::string& what);
    const FrameShape& shapeOf(const std::string& name) const;

    files::InputStream& m_stream;
    std::map<std::string, FrameShape> m_shapes;
    long long m_spent = 0;
    long long m_workSpent = 0;
    double m_framesPerSecond = 0.0;
    double m_frameWork = 0.0;
};
} // namespace velmor::neural
