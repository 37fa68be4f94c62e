/*
 * Builds a model's layer graph from a stream: magic, version, header, layer records, and last the
 * name of the layer that feeds the output. A record may name only layers already read, so the
 * graph cannot hold a cycle. m_shapes keeps the frame shape and rate each layer gives, and later
 * records are checked against it before their layer is built. Three running totals, for stored
 * values, working storage and arithmetic per second, cap what a file can ask for. A failed check
 * throws FormatError and can leave the model half filled.
 */
#include "neural/model/ModelReader.h"

#include "core/streams/InputStream.h"
#include "neural/convolution/ConvLayer.h"
#include "neural/convolution/SeparableChannelConvLayer.h"
#include "neural/convolution/TransposedConvLayer.h"
#include "neural/layers/ActivationLayers.h"
#include "neural/layers/ConcatLayer.h"
#include "neural/layers/ControlLayer.h"
#include "neural/layers/DenseLayer.h"
#include "neural/layers/FixationLayer.h"
#include "neural/layers/NormLayer.h"
#include "neural/layers/PreNormLayer.h"
#include "neural/model/NeuralModel.h"
#include "neural/tensor/FormatError.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

namespace velmor::neural
{
namespace
{
// Stored as a 32-bit length, 10, followed by the characters without a terminator.
const std::string magicText = "RNAe.model";
// The lowest version accepted. Files of exactly this version lack the output kind byte and store
// convolution kernels with the last two axes swapped.
constexpr int32_t firstVersion = 4096;

std::string quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

/** Frames out per frame in, times up / down; a rate past any a model could need is refused. */
void scaleRate(long long& framesUp, long long& framesDown, long long up, long long down, const std::string& where)
{
    constexpr long long maxTerm = 1LL << 20;
    // Terms that passed the check below are at most 2^20 and strides come from signed bytes, so
    // the products stay far inside 64 bits.
    framesUp *= up;
    framesDown *= down;
    // Reducing first lets strides that cancel pass: 1/2 with up = 4 becomes 4/2, then 2/1. Lowest
    // terms also let the callers compare two rates term by term.
    const long long divisor = std::gcd(framesUp, framesDown);
    framesUp /= divisor;
    framesDown /= divisor;
    if (framesUp > maxTerm || framesDown > maxTerm)
        throw FormatError(where + ": time strides out of range");
}

/** [a, b, c, d] stored as [a, b, d, c]: swaps the last two axes back. */
Tensor<float> swapLastAxes(const Tensor<float>& stored)
{
    const int a = stored.getExtent(0), b = stored.getExtent(1), d = stored.getExtent(2), c = stored.getExtent(3);
    Tensor<float> swapped({a, b, c, d});
    const float* in = stored.getData();
    float* out = swapped.getData();
    // ij runs over the first two axes as one. With d = 3 and c = 2, the stored value at v = 1, u =
    // 0 has index 2 within its block and moves to index 1.
    for (long ij = 0; ij < static_cast<long>(a) * b; ++ij)
        for (int u = 0; u < c; ++u)
            for (int v = 0; v < d; ++v)
                out[(ij * c + u) * d + v] = in[(ij * d + v) * c + u];
    return swapped;
}

/** Zeros between the taps: D[td i][fd j] = W[i][j]. */
Tensor<float> dilate(const Tensor<float>& weights, int timeDilation, int frequencyDilation)
{
    const int kt = weights.getExtent(0), kf = weights.getExtent(1);
    const long block = static_cast<long>(weights.getExtent(2)) * weights.getExtent(3);
    // The first and last taps keep the ends, so 3 taps at dilation 2 span 2 * 2 + 1 = 5 rows, at
    // 0, 2 and 4. Dilation 1 leaves an axis as it was.
    const int dt = timeDilation * (kt - 1) + 1;
    const int df = frequencyDilation * (kf - 1) + 1;
    Tensor<float> dilated({dt, df, weights.getExtent(2), weights.getExtent(3)});
    // The loop writes only the taps; the gaps between them rely on this.
    dilated.setToZero();
    for (int i = 0; i < kt; ++i)
        for (int j = 0; j < kf; ++j)
            std::copy_n(weights.getData() + (static_cast<long>(i) * kf + j) * block, block,
                        dilated.getData() + (static_cast<long>(timeDilation) * i * df + frequencyDilation * j) * block);
    return dilated;
}
} // namespace

// A short read is an error, never a partial value; field names the culprit in the message.
void ModelReader::readBytes(void* buffer, int count, const char* field)
{
    if (m_stream.read(buffer, count) != count)
        throw FormatError(std::string(field) + " cut short");
}

// Copies the bytes as they stand and swaps nothing, so multi-byte fields must be in the byte order
// of the machine that reads them.
template <typename T> T ModelReader::readValue(const char* field)
{
    T value{};
    readBytes(&value, sizeof(value), field);
    return value;
}

// Signed: a stored byte of 200 arrives as -56, which fails wherever the caller sets a lower bound.
int8_t ModelReader::readInt8(const char* field)
{
    return readValue<int8_t>(field);
}

int16_t ModelReader::readInt16(const char* field)
{
    return readValue<int16_t>(field);
}

int32_t ModelReader::readInt32(const char* field)
{
    return readValue<int32_t>(field);
}

// Refuses NaN and infinities here, so that callers' range checks deal with ordinary numbers only.
float ModelReader::readFloat(const char* field)
{
    const float value = readValue<float>(field);
    if (!std::isfinite(value))
        throw FormatError(std::string(field) + " not finite");
    return value;
}

double ModelReader::readDouble(const char* field)
{
    const double value = readValue<double>(field);
    if (!std::isfinite(value))
        throw FormatError(std::string(field) + " not finite");
    return value;
}

std::string ModelReader::readName(const char* field)
{
    const int32_t length = readInt32(field);
    // Length 0 is refused too, so no layer can have an empty name.
    if (length < 1 || length > maxNameLength)
        throw FormatError(std::string(field) + " length " + std::to_string(length) + " out of range");
    // Tested before the string is allocated, so a length that runs past the end of the stream
    // costs no memory.
    if (length > m_stream.getLength() - m_stream.getPosition())
        throw FormatError(std::string(field) + " cut short");
    std::string name(static_cast<size_t>(length), '\0');
    readBytes(name.data(), length, field);
    return name;
}

Tensor<float> ModelReader::readTensor(const char* field)
{
    try
    {
        // The constructor gets what is left of the element budget as its limit; spend then books
        // the elements the tensor really has.
        Tensor<float> tensor(m_stream, maxModelElements - m_spent);
        spend(tensor.getNumElements(), field);
        const float* values = tensor.getData();
        // Written as a negated <= because a comparison with NaN is false: NaN is refused along
        // with values that are too large.
        for (int i = 0, n = tensor.getNumElements(); i < n; ++i)
            if (!(std::fabs(values[i]) <= maxStoredValue))
                throw FormatError("tensor value out of range");
        return tensor;
    }
    catch (const FormatError& error)
    {
        // Puts the field's name in front of errors from the tensor's own parsing and from the
        // checks above. Other exception types pass through unchanged.
        throw FormatError(std::string(field) + ": " + error.what());
    }
}

void ModelReader::spend(long long elements, const std::string& what)
{
    // Compares with what remains instead of adding first, so a huge count cannot overflow the
    // total.
    if (elements < 0 || elements > maxModelElements - m_spent)
        throw FormatError(what + ": model too large");
    m_spent += elements;
}

// Same scheme as spend with a budget of its own, for the buffers that layers hold while running
// rather than values stored in the file.
void ModelReader::spendWork(long long elements, const std::string& what)
{
    if (elements < 0 || elements > maxWorkElements - m_workSpent)
        throw FormatError(what + ": model too large");
    m_workSpent += elements;
}

// operations is the cost of one frame at shape's rate; the ratio turns it into cost per input
// frame. A layer that yields 1 frame for 2 inputs at 1000 operations adds 500. Needs
// m_framesPerSecond, so readHeader must have run.
void ModelReader::spendFrameWork(double operations, const FrameShape& shape, const std::string& what)
{
    m_frameWork += operations * static_cast<double>(shape.framesUp) / static_cast<double>(shape.framesDown);
    // The negated form refuses a NaN total as well.
    if (!(m_frameWork * m_framesPerSecond <= maxWorkPerSecond))
        throw FormatError(what + ": model takes too much work per second of audio");
}

// Looks up only layers whose records are complete. A record that names itself, a later layer or
// "output" therefore fails here.
const ModelReader::FrameShape& ModelReader::shapeOf(const std::string& name) const
{
    const auto found = m_shapes.find(name);
    if (found == m_shapes.end())
        throw FormatError("unknown layer " + quoted(name));
    return found->second;
}

// The model must come with its input and output layers made and the input layer entered in
// m_layers as "input", since records look their sources up there. Nothing here empties m_shapes or
// the totals, so one reader serves one model.
void ModelReader::read(NeuralModel& model)
{
    if (!m_stream.setPosition(0))
        throw FormatError("stream cannot be read from its start");
    const int32_t magicLength = readInt32("magic");
    // Compared before the text is read, so a foreign file's length is not used for anything.
    if (magicLength != static_cast<int32_t>(magicText.size()))
        throw FormatError("not a model file");
    std::string magic(magicText.size(), '\0');
    readBytes(magic.data(), static_cast<int>(magic.size()), "magic");
    if (magic != magicText)
        throw FormatError("not a model file");
    const int32_t version = readInt32("version");
    if (version < firstVersion)
        throw FormatError("version " + std::to_string(version) + " not supported");
    readHeader(model, version);

    // The records build the input's successor list afresh.
    model.m_inputLayer->getSuccessors().clear();
    // Lets the first record name "input" as its source; its width is the bin count.
    m_shapes["input"] = {model.m_binCount, model.m_inputChannels};

    const int32_t count = readInt32("layer count");
    if (count < 0 || count > maxLayers)
        throw FormatError("layer count " + std::to_string(count) + " out of range");
    for (int32_t i = 0; i < count; ++i)
        readLayer(model, version);

    // With a layer count of 0 this can only be "input", which makes a model that passes its frames
    // straight through.
    const std::string last = readName("output layer predecessor");
    const FrameShape& shape = shapeOf(last);
    if (shape.width != model.m_binCount || shape.channels != model.m_outputChannels)
        throw FormatError("output of " + quoted(last) + " is " + std::to_string(shape.width) + " x " +
                          std::to_string(shape.channels) + ", not bins x output channels");
    // Another rate would pile frames up (or starve the output) without end.
    if (shape.framesUp != shape.framesDown)
        throw FormatError("output of " + quoted(last) + " gives " + std::to_string(shape.framesUp) + " frames for " +
                          std::to_string(shape.framesDown) + " input frames");
    // Linked only after shape and rate have passed, and as a plain pointer: the model goes on
    // owning the output layer.
    model.m_layers.at(last)->addSuccessor(model.m_outputLayer.get());
    // What follows is not the model's: a file that holds more is damaged or of another kind.
    const long long length = m_stream.getLength();
    // A negative length skips this test.
    if (length >= 0 && m_stream.getPosition() < length)
        throw FormatError(std::to_string(length - m_stream.getPosition()) + " bytes after the model");
}

// Reads the fields in file order straight into the model; apart from the sample rate, they are
// checked only after the last one is read.
void ModelReader::readHeader(NeuralModel& model, int32_t version)
{
    model.m_sampleRate = readDouble("sample rate");
    if (model.m_sampleRate < 1000.0 || model.m_sampleRate > 1.0e6)
        throw FormatError("sample rate out of range");
    model.m_inputChannels = readInt8("input channel count");
    model.m_secondInputByte = readInt8("second input byte");
    // The byte exists only in versions above the first. Reading it from a first-version file would
    // shift every later field by one byte.
    model.m_outputKind = version > firstVersion ? readInt8("output kind") : 0;
    model.m_outputChannels = readInt8("output channel count");
    model.m_windowChannelMode = readInt8("window channel mode");
    model.m_baseFrameSize = readInt16("frame size");
    model.m_baseHopSize = readInt16("hop size");
    model.m_binCount = readInt16("bin count");
    model.m_latency = readInt16("latency");
    model.m_normalise = readInt8("normalisation flag") != 0;
    model.m_inputGain = readFloat("input gain");
    model.m_levelTimeConstant = readFloat("level time constant");

    if (model.m_inputChannels < 1 || model.m_outputChannels < 1)
        throw FormatError("channel count out of range");
    const int frame = model.m_baseFrameSize;
    // A power of two shares no bit with the number below it: 512 & 511 is 0, while 768 & 767 is
    // 512.
    if (frame < 2 || (frame & (frame - 1)) != 0)
        throw FormatError("frame size " + std::to_string(frame) + " is not a power of two");
    // The centred two-hop synthesis support fits the overlap-add only at four hops a frame.
    if (model.m_baseHopSize * 4 != frame)
        throw FormatError("hop size is not a quarter of the frame size");
    // A real transform of 2048 samples has 1025 distinct bins; a model may use fewer.
    if (model.m_binCount < 1 || model.m_binCount > frame / 2 + 1)
        throw FormatError("bin count out of range");
    if (model.m_latency < 0 || model.m_latency > maxLatency)
        throw FormatError("latency out of range");
    // Checked together: each is harmless alone, but a long latency of long frames holds seconds
    // of audio (and the memory for it) at every stream rate.
    const double delay = ((model.m_latency + 4.0) * model.m_baseHopSize + model.m_baseFrameSize) / model.m_sampleRate;
    if (delay > maxDelaySeconds)
        throw FormatError("latency and frame size delay by " + std::to_string(static_cast<int>(delay)) +
                          " s at the model's rate");
    // The hop is above zero by now, being a quarter of a frame of at least 4. 48000 Hz with hop
    // 512 gives 93.75 frames a second.
    m_framesPerSecond = model.m_sampleRate / model.m_baseHopSize;
    // The time constant is checked only when normalisation is on; a file without it may hold any
    // finite value.
    if (model.m_normalise && !(model.m_levelTimeConstant > 0.0f && model.m_levelTimeConstant <= maxLevelTimeConstant))
        throw FormatError("level time constant out of range");
    if (!(std::fabs(model.m_inputGain) <= maxInputGainDb))
        throw FormatError("input gain out of range");
}

// Reads one record, works out the shape and rate its layer gives, and enters the layer in the
// graph as the last step. Until then the model's links are untouched, so a record that fails adds
// none.
void ModelReader::readLayer(NeuralModel& model, int32_t version)
{
    const std::string name = readName("layer name");
    // "input" and "output" are reserved for the model's own two layers.
    if (name == "input" || name == "output" || m_shapes.count(name) != 0)
        throw FormatError("layer name " + quoted(name) + " used twice");
    const int16_t code = readInt16("layer type");
    // Input and output have the codes below conv, so no record can create a second one.
    if (code < static_cast<int>(LayerType::conv) || code > static_cast<int>(LayerType::preNorm))
        throw FormatError("unknown layer type " + std::to_string(code));
    const auto type = static_cast<LayerType>(code);

    std::shared_ptr<BaseLayer> layer;
    FrameShape out;
    std::vector<std::string> sources;

    if (type == LayerType::concat)
    {
        const int16_t inputs = readInt16("concatenation input count");
        if (inputs < 1)
            throw FormatError("concatenation input count out of range");
        auto concat = std::make_shared<ConcatLayer>();
        std::set<std::string> seen;
        for (int i = 0; i < inputs; ++i)
        {
            const std::string source = readName("concatenation input");
            const FrameShape& shape = shapeOf(source);
            // ConcatLayer finds a queue by its source and takes the first match. A second queue
            // for the same source would stay empty and hold back all output.
            if (!seen.insert(source).second)
                throw FormatError("concatenation input " + quoted(source) + " named twice");
            if (i > 0 && shape.width != out.width)
                throw FormatError("concatenation inputs differ in width");
            // Inputs at different frame rates would queue up without end.
            if (i > 0 && (shape.framesUp != out.framesUp || shape.framesDown != out.framesDown))
                throw FormatError("concatenation inputs differ in frame rate");
            out.width = shape.width;
            out.framesUp = shape.framesUp;
            out.framesDown = shape.framesDown;
            out.channels += shape.channels;
            // The order of the names in the record becomes the order of the channels in the joined
            // frame.
            concat->addInput(model.m_layers.at(source).get());
            sources.push_back(source);
        }
        layer = concat;
    }
    else
    {
        const std::string predecessor = readName("predecessor name");
        // A copy, because in is used throughout the switch while out is changed.
        const FrameShape in = shapeOf(predecessor);
        sources.push_back(predecessor);
        // Layers that keep shape and rate need nothing more; the convolution cases overwrite out.
        out = in;
        const std::string where = "layer " + quoted(name);
        switch (type)
        {
        case LayerType::conv:
        case LayerType::transposedConv:
        {
            Tensor<float> weights = readTensor("convolution weights");
            Tensor<float> bias = readTensor("convolution bias");
            ConvolutionSettings settings;
            settings.timeStride = readInt8("time stride");
            settings.frequencyStride = readInt8("frequency stride");
            settings.timeDilation = readInt8("time dilation");
            settings.frequencyDilation = readInt8("frequency dilation");
            settings.timeOffset = readInt8("time offset");
            // Must come before swapLastAxes and the extent reads below, which rely on four axes.
            if (weights.getRank() != 4 || weights.getNumElements() < 1)
                throw FormatError(where + ": weights are not a 4-axis kernel");
            if (settings.timeStride < 1 || settings.frequencyStride < 1 || settings.timeDilation < 1 ||
                settings.frequencyDilation < 1 || settings.timeOffset < 0)
                throw FormatError(where + ": stride, dilation or offset out of range");
            if (type == LayerType::conv)
            {
                // Applies to plain convolutions alone; transposed kernels are taken as stored in
                // all versions.
                if (version == firstVersion)
                    weights = swapLastAxes(weights);
                // Both factors are at least 1, so the product is 1 only when neither axis is
                // dilated.
                if (settings.timeDilation * settings.frequencyDilation != 1)
                {
                    // Counted in 64 bits and booked before dilate allocates. A 3 x 3 kernel with
                    // dilations 2 and 4 grows to 5 x 9 taps, 45 instead of 9.
                    const long long dilated =
                        (static_cast<long long>(settings.timeDilation) * (weights.getExtent(0) - 1) + 1) *
                        (static_cast<long long>(settings.frequencyDilation) * (weights.getExtent(1) - 1) + 1) *
                        weights.getExtent(2) * weights.getExtent(3);
                    spendWork(dilated, where);
                    weights = dilate(weights, settings.timeDilation, settings.frequencyDilation);
                }
                // Read after the dilation, so kt is the full time span including the zero rows,
                // which the history budget below needs.
                const int kt = weights.getExtent(0), cin = weights.getExtent(2), cout = weights.getExtent(3);
                if (cin != in.channels)
                    throw FormatError(where + ": kernel takes " + std::to_string(cin) + " channels, gets " +
                                      std::to_string(in.channels));
                // An empty bias is allowed; otherwise there must be one value per output channel.
                if (bias.getNumElements() != 0 && bias.getNumElements() != cout)
                    throw FormatError(where + ": bias does not match the output channels");
                // Whole division drops a remainder: width 257 at stride 2 gives 128. A stride
                // above the width gives 0, refused below.
                out = {in.width / settings.frequencyStride, cout, in.framesUp, in.framesDown};
                scaleRate(out.framesUp, out.framesDown, 1, settings.timeStride, where);
                if (out.width < 1)
                    throw FormatError(where + ": frequency stride wider than its input");
                // Books kt input frames and one output frame.
                spendWork(kt * in.width * in.channels + out.width * out.channels, where);
                // Each weight is used once per output position, at the output's rate. A 3 x 3 x 16
                // x 32 kernel has 4608 weights; at output width 128 that is 589824 operations a
                // frame.
                spendFrameWork(static_cast<double>(weights.getNumElements()) * static_cast<double>(out.width), out,
                               where);
                layer = std::make_shared<ConvLayer>(std::move(weights), std::move(bias), settings);
            }
            else
            {
                // The channel axes are the other way round from a plain convolution: outputs on
                // axis 2, inputs on axis 3.
                const int kt = weights.getExtent(0), cout = weights.getExtent(2), cin = weights.getExtent(3);
                if (cin != in.channels)
                    throw FormatError(where + ": kernel takes " + std::to_string(cin) + " channels, gets " +
                                      std::to_string(in.channels));
                if (bias.getNumElements() != 0 && bias.getNumElements() != cout)
                    throw FormatError(where + ": bias does not match the output channels");
                // Strides multiply here: width and frame rate grow by them where a plain
                // convolution divides.
                out = {in.width * settings.frequencyStride, cout, in.framesUp, in.framesDown};
                scaleRate(out.framesUp, out.framesDown, settings.timeStride, 1, where);
                const long long rows = std::max(kt, settings.timeStride);
                spendWork(in.width * in.channels, where);
                // Charged with the input's width and rate, since it is each input position that is
                // spread over the whole kernel.
                spendFrameWork(static_cast<double>(weights.getNumElements()) * static_cast<double>(in.width), in,
                               where);
                // The min limits the factor before it is multiplied. One past the budget is
                // enough, as any multiple of it is still refused.
                spendWork((rows + settings.timeStride + 1) * std::min(out.width * out.channels, maxWorkElements + 1),
                          where);
                layer = std::make_shared<TransposedConvLayer>(std::move(weights), std::move(bias), settings);
            }
            break;
        }
        case LayerType::relu:
            layer = std::make_shared<ReLULayer>();
            break;
        case LayerType::elu:
            layer = std::make_shared<ELULayer>();
            break;
        case LayerType::sigmoid:
            layer = std::make_shared<SigmoidLayer>();
            break;
        case LayerType::log:
            layer = std::make_shared<LogLayer>();
            break;
        case LayerType::control:
            // Starts with offset 0 and no control values, so it passes frames on unchanged until
            // its owner sets them.
            layer = std::make_shared<ControlLayer>(false);
            break;
        case LayerType::fillMask:
            layer = std::make_shared<FillMaskLayer>();
            break;
        case LayerType::leakyRelu:
            layer = std::make_shared<LeakyReLULayer>(readFloat("slope"));
            break;
        case LayerType::norm:
        {
            // The offset comes first here, while a fixation record stores the scale first. Both
            // are read in file order, so the statements must not be swapped.
            Tensor<float> offset = readTensor("norm offset");
            Tensor<float> scale = readTensor("norm scale");
            // NormLayer reads one value per channel from each vector without a check of its own,
            // so lengths must match here.
            if (offset.getNumElements() != in.channels || scale.getNumElements() != in.channels)
                throw FormatError(where + ": vectors do not match the channels");
            layer = std::make_shared<NormLayer>(std::move(offset), std::move(scale));
            break;
        }
        case LayerType::fixation:
        {
            Tensor<float> scale = readTensor("fixation scale");
            Tensor<float> offset = readTensor("fixation offset");
            // Only the number of values counts, not the axes: FixationLayer reads both tensors as
            // flat tables.
            if (scale.getNumElements() != in.width * in.channels || offset.getNumElements() != in.width * in.channels)
                throw FormatError(where + ": tensors do not match width x channels");
            layer = std::make_shared<FixationLayer>(std::move(scale), std::move(offset));
            break;
        }
        case LayerType::dense:
        {
            const int first = readInt8("dense stored byte");
            const int second = readInt8("dense stored byte");
            Tensor<float> weights = readTensor("dense weights");
            // The rank is tested first, because the extents are only meaningful with three axes.
            // DenseLayer relies on exactly this shape when it indexes.
            if (weights.getRank() != 3 || weights.getExtent(0) != in.width || weights.getExtent(1) != in.width ||
                weights.getExtent(2) != in.channels)
                throw FormatError(where + ": weights are not width x width x channels");
            spendFrameWork(static_cast<double>(weights.getNumElements()), in, where);
            layer = std::make_shared<DenseLayer>(first, second, std::move(weights));
            break;
        }
        case LayerType::separableChannelConv:
        {
            Tensor<float> timeKernel = readTensor("time kernel");
            Tensor<float> frequencyKernel = readTensor("frequency kernel");
            // The last test catches a zero on a later axis: a [5, 0] tensor has length 5 but no
            // values to read.
            for (const auto* kernel : {&timeKernel, &frequencyKernel})
                if (kernel->getRank() < 1 || kernel->getExtent(0) < 1 ||
                    kernel->getNumElements() < kernel->getExtent(0))
                    throw FormatError(where + ": kernel length out of range");
            spendWork((timeKernel.getExtent(0) + 3) * in.width * in.channels, where);
            // The two passes add up instead of multiplying: lengths 5 and 7 cost 12 operations per
            // value, not 35.
            spendFrameWork(static_cast<double>(timeKernel.getExtent(0) + frequencyKernel.getExtent(0)) *
                               static_cast<double>(in.width * in.channels),
                           in, where);
            layer = std::make_shared<SeparableChannelConvLayer>(std::move(timeKernel), std::move(frequencyKernel));
            break;
        }
        case LayerType::preNorm:
        {
            // Only the first extent is used, as the history length; the stored values are dropped
            // and PreNormLayer starts from zeros.
            const Tensor<float> stored = readTensor("history");
            if (stored.getRank() < 1 || stored.getExtent(0) < 1)
                throw FormatError(where + ": history length out of range");
            spendWork(stored.getExtent(0), where);
            // The whole history is summed again every frame.
            spendFrameWork(static_cast<double>(stored.getExtent(0)), in, where);
            layer = std::make_shared<PreNormLayer>(stored.getExtent(0));
            break;
        }
        // The range check above and the cases here cover all codes, so this is reached only if a
        // new type is added to the enum without a case.
        default:
            throw FormatError("unknown layer type " + std::to_string(code));
        }
    }
    // Every layer keeps an output frame or two: count them against the cap.
    spendWork(2 * std::min(out.width * out.channels, maxWorkElements + 1), "layer " + quoted(name));
    // One operation per output value on top of each layer's own cost, so that cheap layers such as
    // activations count too.
    spendFrameWork(static_cast<double>(out.width * out.channels), out, "layer " + quoted(name));

    // Links follow record order, so a source pushes to its successors in the order their records
    // were read.
    for (const auto& source : sources)
        model.m_layers.at(source)->addSuccessor(layer.get());
    // m_layers holds the owning pointer; the links made above are plain pointers that stay good
    // only as long as this entry does.
    model.m_layers[name] = layer;
    m_shapes[name] = out;
}
} // namespace velmor::neural
