/*
 * Assembles a binary model file in memory from chained calls, one per layer. Each layer method
 * appends its record to m_bytes and notes byte offsets in m_marks, counted from the first record.
 * finish() then writes the header, which holds the layer count and so has to wait for the records,
 * puts it in front, moves the marks along and appends the output name. Offsets are therefore final
 * only after finish(), and a writer serves for one file, since the layer count is not reset.
 * Shapes, names and references are written unchecked, so tests can build inconsistent files as
 * well.
 */
#pragma once

// Writes ".rna" model files for tests and benchmarks; the product itself never writes one.

#include "core/streams/MemoryStream.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zelvane::test
{
// writeHeader() narrows the integer fields: channels, modes and normalise to one signed byte, the
// sizes, binCount and latency to 16 bits, so a frameSize above 32767 does not survive.
struct ModelHeader
{
    int32_t version = 4097;
    double sampleRate = 48000.0;
    int inputChannels = 1;
    int secondInputByte = 0;
    int outputKind = 0;
    int outputChannels = 1;
    int windowChannelMode = 0;
    int frameSize = 1024;
    int hopSize = 256;
    int binCount = 513;
    int latency = 0;
    int normalise = 0;
    float inputGain = 0.0f;
    float levelTimeConstant = 1.0f;
};

struct TensorValues
{
    std::vector<int> shape;
    std::vector<float> values;

    static TensorValues filled(std::vector<int> shape, float value)
    {
        // The product of the dimensions, so {3, 5, 1, 32} gives 480 values. An empty shape gives
        // none rather than the empty product 1, and stands in the file as a lone zero rank byte.
        long long n = shape.empty() ? 0 : 1;
        for (int e : shape)
            n *= e;
        return {std::move(shape), std::vector<float>(static_cast<size_t>(n), value)};
    }
    static TensorValues random(std::vector<int> shape, unsigned seed, float scale)
    {
        TensorValues t = filled(std::move(shape), 0.0f);
        std::mt19937 generator(seed);
        std::uniform_real_distribution<float> distribution(-scale, scale);
        for (auto& v : t.values)
            v = distribution(generator);
        return t;
    }
};

struct ConvFields
{
    int timeStride = 1;
    int frequencyStride = 1;
    int timeDilation = 1;
    int frequencyDilation = 1;
    int timeOffset = 0;
};

/** Builds a model file field by field; mark() names byte offsets for tests that damage them. */
class ModelFileWriter
{
public:
    // A layerCount of 0 or more is written to the header as it stands; a negative one means the
    // number of records added.
    explicit ModelFileWriter(const ModelHeader& header = {}, int layerCount = -1) : m_header(header)
    {
        m_layerCountGiven = layerCount;
    }

    ModelFileWriter& conv(const std::string& name, const std::string& predecessor, const TensorValues& weights,
                          const TensorValues& bias, const ConvFields& fields = {}, int code = 2)
    {
        record(name, code);
        string(predecessor);
        tensor(weights, name + ".weights");
        tensor(bias, name + ".bias");
        mark(name + ".strides");
        i8(fields.timeStride);
        i8(fields.frequencyStride);
        i8(fields.timeDilation);
        i8(fields.frequencyDilation);
        i8(fields.timeOffset);
        return *this;
    }
    ModelFileWriter& transposedConv(const std::string& name, const std::string& predecessor,
                                    const TensorValues& weights, const TensorValues& bias,
                                    const ConvFields& fields = {})
    {
        return conv(name, predecessor, weights, bias, fields, 3);
    }
    /** ReLU 4, ELU 5, sigmoid 6, control 10, fill mask 11, log 13. */
    ModelFileWriter& plain(const std::string& name, int code, const std::string& predecessor)
    {
        record(name, code);
        mark(name + ".predecessor");
        string(predecessor);
        return *this;
    }
    ModelFileWriter& leakyRelu(const std::string& name, const std::string& predecessor, float slope)
    {
        record(name, 12);
        string(predecessor);
        f32(slope);
        return *this;
    }
    // Offset goes before scale here, while fixation() writes scale first; swapped tensors of the
    // same shape would go unnoticed.
    ModelFileWriter& norm(const std::string& name, const std::string& predecessor, const TensorValues& offset,
                          const TensorValues& scale)
    {
        record(name, 7);
        string(predecessor);
        tensor(offset, name + ".offset");
        tensor(scale, name + ".scale");
        return *this;
    }
    ModelFileWriter& fixation(const std::string& name, const std::string& predecessor, const TensorValues& scale,
                              const TensorValues& offset)
    {
        record(name, 8);
        string(predecessor);
        tensor(scale, name + ".scale");
        tensor(offset, name + ".offset");
        return *this;
    }
    ModelFileWriter& concat(const std::string& name, const std::vector<std::string>& inputs)
    {
        record(name, 9);
        i16(static_cast<int>(inputs.size()));
        for (const auto& input : inputs)
            string(input);
        return *this;
    }
    ModelFileWriter& dense(const std::string& name, const std::string& predecessor, const TensorValues& weights)
    {
        record(name, 14);
        string(predecessor);
        i8(0);
        i8(0);
        tensor(weights, name + ".weights");
        return *this;
    }
    ModelFileWriter& separable(const std::string& name, const std::string& predecessor, const TensorValues& timeKernel,
                               const TensorValues& frequencyKernel)
    {
        record(name, 15);
        string(predecessor);
        tensor(timeKernel, name + ".time");
        tensor(frequencyKernel, name + ".frequency");
        return *this;
    }
    ModelFileWriter& preNorm(const std::string& name, const std::string& predecessor, int history)
    {
        record(name, 16);
        string(predecessor);
        // For history 0 the shape {0} still writes rank 1 and a zero dimension, unlike an empty
        // shape.
        tensor(TensorValues::filled({history}, 0.0f), name + ".history");
        return *this;
    }

    /** The whole file, ending with the name of the layer that feeds the output. */
    std::vector<uint8_t> finish(const std::string& last)
    {
        std::vector<uint8_t> file;
        // Sets the records aside and leaves m_bytes empty, so that the header's marks count from
        // byte 0.
        std::swap(file, m_bytes);
        const auto records = std::move(file);
        const auto recordMarks = std::move(m_marks);
        m_marks.clear();
        writeHeader();
        // The default header takes 52 bytes, so the first record's mark moves from 0 to 52. A
        // layer named like a header field replaces that field's mark.
        const size_t base = m_bytes.size();
        for (const auto& entry : recordMarks)
            m_marks[entry.first] = entry.second + base;
        m_bytes.insert(m_bytes.end(), records.begin(), records.end());
        mark("output");
        string(last);
        std::vector<uint8_t> result;
        std::swap(result, m_bytes);
        return result;
    }

    /** Offset of a named field in the finished file. */
    size_t offset(const std::string& name) const { return m_marks.at(name); }

    static std::shared_ptr<velmor::files::MemoryStream> toStream(const std::vector<uint8_t>& bytes)
    {
        auto stream = std::make_shared<velmor::files::MemoryStream>();
        if (!bytes.empty())
            stream->write(bytes.data(), static_cast<int>(bytes.size()));
        stream->setPosition(0);
        return stream;
    }

private:
    void writeHeader()
    {
        mark("magic");
        string("RNAe.model");
        mark("version");
        i32(m_header.version);
        mark("sampleRate");
        f64(m_header.sampleRate);
        mark("inputChannels");
        i8(m_header.inputChannels);
        i8(m_header.secondInputByte);
        // Versions up to 4096 have no such byte, so every later header offset is one lower:
        // outputChannels lies at 28 instead of 29.
        if (m_header.version > 4096)
            i8(m_header.outputKind);
        mark("outputChannels");
        i8(m_header.outputChannels);
        i8(m_header.windowChannelMode);
        mark("frameSize");
        i16(m_header.frameSize);
        mark("hopSize");
        i16(m_header.hopSize);
        mark("binCount");
        i16(m_header.binCount);
        mark("latency");
        i16(m_header.latency);
        i8(m_header.normalise);
        f32(m_header.inputGain);
        mark("levelTimeConstant");
        f32(m_header.levelTimeConstant);
        mark("layerCount");
        i32(m_layerCountGiven >= 0 ? m_layerCountGiven : m_layerCount);
    }
    // The layer's own mark points at the length before its name, and the .type mark at the 16-bit
    // code.
    void record(const std::string& name, int code)
    {
        ++m_layerCount;
        mark(name);
        string(name);
        mark(name + ".type");
        i16(code);
    }
    // Rank byte, 32-bit dimensions, then the values. For shape {32} the .values mark lies 1 + 4 =
    // 5 bytes after the tensor's own.
    void tensor(const TensorValues& t, const std::string& name)
    {
        mark(name);
        i8(static_cast<int>(t.shape.size()));
        for (int e : t.shape)
            i32(e);
        mark(name + ".values");
        for (float v : t.values)
            f32(v);
    }
    // Has to come before the field is written, to hold the offset of its first byte. A repeated
    // name keeps only the last offset.
    void mark(const std::string& name) { m_marks[name] = m_bytes.size(); }
    // Length prefix, no terminator: "conv0" takes 4 + 5 = 9 bytes.
    void string(const std::string& s)
    {
        i32(static_cast<int>(s.size()));
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
    }
    // Copies the value in the byte order of the machine, with no padding between fields.
    template <typename T> void put(T value)
    {
        uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        m_bytes.insert(m_bytes.end(), bytes, bytes + sizeof(T));
    }
    void i8(int v) { put(static_cast<int8_t>(v)); }
    void i16(int v) { put(static_cast<int16_t>(v)); }
    void i32(int v) { put(static_cast<int32_t>(v)); }
    void f32(float v) { put(v); }
    void f64(double v) { put(v); }

    ModelHeader m_header;
    int m_layerCount = 0;
    int m_layerCountGiven = -1;
    std::vector<uint8_t> m_bytes;
    std::map<std::string, size_t> m_marks;
};

/** A mask model of realistic size: a small U-net of strided convolutions and transposed
    convolutions over 512 bins, with random weights. */
inline std::vector<uint8_t> realisticRandomModel(unsigned seed = 1)
{
    ModelHeader header;
    // 512 halves evenly at both strides of 2, to 256 and 128, so the transposed layers can return
    // to 256 and 512 and match the skip inputs.
    header.binCount = 512;
    header.latency = 0;
    ModelFileWriter writer(header);
    const auto w = [&seed](std::vector<int> shape) { return TensorValues::random(std::move(shape), ++seed, 0.1f); };
    writer.conv("conv0", "input", w({3, 5, 1, 32}), w({32}));
    writer.plain("elu0", 5, "conv0");
    writer.conv("conv1", "elu0", w({3, 5, 32, 64}), w({64}), {1, 2, 1, 1, 0});
    writer.plain("elu1", 5, "conv1");
    writer.conv("conv2", "elu1", w({3, 3, 64, 64}), w({64}), {1, 2, 1, 1, 0});
    writer.plain("elu2", 5, "conv2");
    // Transposed weights name the output channels third and the input channels last, the reverse
    // of conv: 64 from elu2 become 32, as the bias length shows.
    writer.transposedConv("uconv0", "elu2", w({1, 4, 32, 64}), w({32}), {1, 2, 1, 1, 0});
    writer.concat("skip0", {"uconv0", "elu1"});
    // The 96 input channels are the 32 of uconv0 joined with the 64 of elu1.
    writer.transposedConv("uconv1", "skip0", w({1, 4, 32, 96}), w({32}), {1, 2, 1, 1, 0});
    writer.concat("skip1", {"uconv1", "elu0"});
    // The 64 inputs are 32 from uconv1 and 32 from elu0; one output channel remains as the mask.
    writer.conv("mask", "skip1", w({1, 1, 64, 1}), w({1}));
    writer.plain("sigmoid", 6, "mask");
    return writer.finish("sigmoid");
}
} // namespace zelvane::test
