#include "dsp/blocks/FirFilter.h"

#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <complex>

namespace velmor::audio
{
namespace
{
constexpr int directTaps = 128;

int nextPowerOfTwo(int x)
{
    int p = 1;
    while (p < x)
        p *= 2;
    return p;
}

bool isPowerOfTwo(int x)
{
    return x > 0 && (x & (x - 1)) == 0;
}

/** dst[i] += a[i] * b[i] */
void multiplyAccumulate(const std::complex<float>* a, const std::complex<float>* b, std::complex<float>* dst, int n)
{
    const float* x = reinterpret_cast<const float*>(a);
    const float* y = reinterpret_cast<const float*>(b);
    float* out = reinterpret_cast<float*>(dst);
    for (int i = 0; i < n; ++i)
    {
        const float xr = x[2 * i], xi = x[2 * i + 1];
        const float yr = y[2 * i], yi = y[2 * i + 1];
        out[2 * i] += xr * yr - xi * yi;
        out[2 * i + 1] += xr * yi + xi * yr;
    }
}

void zero(Signal32& s)
{
    for (int c = 0; c < s.getNumChannels(); ++c)
        vo::setToZero(s.getWritePointer(c), s.getNumSamples());
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Partition

FirFilter::Partition::Partition(int channels, int responses, int offset, int size)
    : m_channels(channels), m_responses(responses), m_offset(offset), m_size(size),
      m_spectra(static_cast<size_t>(responses)), m_frame(channels, 2 * size), m_frameSpectrum(channels, size + 1)
{
    m_fft.allocate(2 * size);
}

void FirFilter::Partition::setImpulseResponses(const std::vector<Signal32>& responses)
{
    // The overlap-save scale 1 / 2S is folded into the stored spectra.
    const float scale = 1.0f / static_cast<float>(2 * m_size);
    for (int r = 0; r < m_responses; ++r)
    {
        const Signal32& response = responses[static_cast<size_t>(r)];
        const int taps = std::max(0, std::min(response.getNumSamples() - m_offset, m_size));
        zero(m_frame);
        for (int c = 0; c < m_channels; ++c)
        {
            if (c < response.getNumChannels())
                vo::copy(response.getReadPointer(c) + m_offset, m_frame.getWritePointer(c), taps);
        }
        ComplexSignal32& spectrum = m_spectra[static_cast<size_t>(r)];
        if (spectrum.getNumChannels() != m_channels || spectrum.getNumSamples() != m_size + 1)
            spectrum = ComplexSignal32(m_channels, m_size + 1);
        m_fft.forwardReal(m_frame, spectrum);
        for (int c = 0; c < m_channels; ++c)
            vo::constantMultiply(spectrum.getReadPointer(c), std::complex<float>(scale, 0.0f),
                                 spectrum.getWritePointer(c), m_size + 1);
    }
}

void FirFilter::Partition::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    for (auto& queue : m_queues)
    {
        queue.start = 0;
        queue.count = 0;
    }
}

void FirFilter::Partition::silence()
{
    for (auto& queue : m_queues)
        zero(queue.ring);
}

void FirFilter::Partition::prepareQueues(int queues, int channels, int blockSize)
{
    if (static_cast<int>(m_queues.size()) != queues ||
        (!m_queues.empty() && m_queues.front().ring.getNumChannels() != channels))
    {
        m_queues.assign(static_cast<size_t>(queues), OutputQueue());
    }
    // Between calls at most offset samples stay queued, and one call adds at most the block.
    const int needed = blockSize + m_offset + m_size;
    for (auto& queue : m_queues)
    {
        const int capacity = queue.ring.getNumSamples();
        if (capacity >= needed)
            continue;
        Signal32 larger(channels, needed);
        for (int c = 0; c < channels; ++c)
        {
            float* destination = larger.getWritePointer(c);
            vo::setToZero(destination, needed);
            if (capacity > 0)
            {
                const float* ring = queue.ring.getReadPointer(c);
                const int first = std::min(queue.count, capacity - queue.start);
                vo::copy(ring + queue.start, destination, first);
                vo::copy(ring, destination + first, queue.count - first);
            }
        }
        queue.ring = larger;
        queue.start = 0;
    }
}

void FirFilter::Partition::appendTail(OutputQueue& queue, const Signal32& frame)
{
    const int capacity = queue.ring.getNumSamples();
    const int position = (queue.start + queue.count) % capacity;
    const int first = std::min(m_size, capacity - position);
    for (int c = 0; c < queue.ring.getNumChannels(); ++c)
    {
        const float* source = frame.getReadPointer(c) + m_size;
        float* ring = queue.ring.getWritePointer(c);
        vo::copy(source, ring + position, first);
        vo::copy(source + first, ring, m_size - first);
    }
    queue.count += m_size;
}

void FirFilter::Partition::takeInto(OutputQueue& queue, Signal32& output, bool accumulate)
{
    const int capacity = queue.ring.getNumSamples();
    const int length = std::min(output.getNumSamples(), queue.count);
    const int first = std::min(length, capacity - queue.start);
    for (int c = 0; c < output.getNumChannels(); ++c)
    {
        const float* ring = queue.ring.getReadPointer(c);
        float* destination = output.getWritePointer(c);
        if (accumulate)
        {
            vo::add(ring + queue.start, destination, destination, first);
            vo::add(ring, destination + first, destination + first, length - first);
        }
        else
        {
            vo::copy(ring + queue.start, destination, first);
            vo::copy(ring, destination + first, length - first);
            vo::setToZero(destination + length, output.getNumSamples() - length);
        }
    }
    queue.start = capacity > 0 ? (queue.start + length) % capacity : 0;
    queue.count -= length;
}

void FirFilter::Partition::process(const CircularBuffer<Signal32>& history, std::vector<Signal32>& outputs,
                                   bool accumulate)
{
    const int blockSize = outputs.empty() ? 0 : outputs.front().getNumSamples();
    prepareQueues(m_responses, m_channels, blockSize);
    const int queued = m_queues.front().count;
    // Exactly the frames whose input is already in the history.
    const int frames = (blockSize + m_size + m_offset - queued) / m_size - 1;
    if (frames > 0)
    {
        m_product.ensureDimensions(m_channels, m_size + 1);
        m_inverse.ensureDimensions(m_channels, 2 * m_size);
        for (int f = 0; f < frames; ++f)
        {
            history.peek(f * m_size - (m_size + m_offset - queued), m_frame);
            m_fft.forwardReal(m_frame, m_frameSpectrum);
            for (int r = 0; r < m_responses; ++r)
            {
                const ComplexSignal32& spectrum = m_spectra[static_cast<size_t>(r)];
                for (int c = 0; c < m_channels; ++c)
                    vo::multiply(m_frameSpectrum.getReadPointer(c), spectrum.getReadPointer(c),
                                 m_product.getWritePointer(c), m_size + 1);
                m_fft.inverseReal(m_product, m_inverse);
                appendTail(m_queues[static_cast<size_t>(r)], m_inverse);
            }
        }
    }
    for (int r = 0; r < m_responses; ++r)
        takeInto(m_queues[static_cast<size_t>(r)], outputs[static_cast<size_t>(r)], accumulate);
}

void FirFilter::Partition::processSummed(const CircularBuffer<Signal32>& history, Signal32& output, bool accumulate)
{
    const int blockSize = output.getNumSamples();
    prepareQueues(1, m_responses, blockSize);
    OutputQueue& queue = m_queues.front();
    const int queued = queue.count;
    // Exactly the frames whose input is already in the history.
    const int frames = (blockSize + m_size + m_offset - queued) / m_size - 1;
    if (frames > 0)
    {
        m_product.ensureDimensions(m_responses, m_size + 1);
        m_inverse.ensureDimensions(m_responses, 2 * m_size);
        for (int f = 0; f < frames; ++f)
        {
            history.peek(f * m_size - (m_size + m_offset - queued), m_frame);
            m_fft.forwardReal(m_frame, m_frameSpectrum);
            for (int r = 0; r < m_responses; ++r)
            {
                const ComplexSignal32& spectrum = m_spectra[static_cast<size_t>(r)];
                std::complex<float>* product = m_product.getWritePointer(r);
                vo::multiply(m_frameSpectrum.getReadPointer(0), spectrum.getReadPointer(0), product, m_size + 1);
                for (int c = 1; c < m_channels; ++c)
                    multiplyAccumulate(m_frameSpectrum.getReadPointer(c), spectrum.getReadPointer(c), product,
                                       m_size + 1);
            }
            m_fft.inverseReal(m_product, m_inverse);
            appendTail(queue, m_inverse);
        }
    }
    takeInto(queue, output, accumulate);
}

// ---------------------------------------------------------------------------------------------
// FirFilter

FirFilter::FirFilter(const Signal32& impulseResponse)
{
    setImpulseResponse(impulseResponse);
}

void FirFilter::setImpulseResponse(const Signal32& impulseResponse)
{
    setMultipleIRs({impulseResponse});
}

void FirFilter::setMultipleIRs(const std::vector<Signal32>& impulseResponses)
{
    const int count = static_cast<int>(impulseResponses.size());
    const int channels = count > 0 ? impulseResponses.front().getNumChannels() : 0;
    int length = 1;
    for (const auto& response : impulseResponses)
        length = std::max(length, response.getNumSamples());

    // Every response gets the same length and channel count, so no tap is read past an end.
    std::vector<Signal32> responses;
    responses.reserve(static_cast<size_t>(count));
    for (const auto& response : impulseResponses)
    {
        if (response.getNumSamples() == length && response.getNumChannels() == channels && response.hasStorage())
        {
            responses.push_back(response);
            continue;
        }
        Signal32 padded(channels, length, 0.0f);
        for (int c = 0; c < std::min(channels, response.getNumChannels()); ++c)
            vo::copy(response.getReadPointer(c), padded.getWritePointer(c), response.getNumSamples());
        responses.push_back(padded);
    }

    if (count != m_numResponses || channels != m_numChannels)
    {
        m_history.clear();
        m_headPartition.reset();
        m_tailPartitions.clear();
        m_partitionSizes.clear();
    }
    m_responses = std::move(responses);
    m_numResponses = count;
    m_numChannels = channels;
    m_responseLength = length;

    if (m_headSize > 0 && m_headPartition == nullptr)
        m_headPartition = std::make_shared<Partition>(m_numChannels, m_numResponses, 0, m_headSize);
    if (m_headPartition != nullptr)
        m_headPartition->setImpulseResponses(m_responses);

    const int headLength = std::min(length, directTaps);
    m_directHeads.clear();
    for (const auto& response : m_responses)
    {
        Signal32 head(channels, headLength);
        for (int c = 0; c < channels; ++c)
            vo::reverse(response.getReadPointer(c), head.getWritePointer(c), headLength);
        m_directHeads.push_back(head);
    }

    planPartitions();
    updateActivePartitions();
    m_history.resize(std::max(directTaps, m_headSize) + m_coveredLength + m_history.getLargestBlock());
}

void FirFilter::planPartitions()
{
    std::vector<int> sizes;
    int offset = directTaps;
    int size = directTaps;
    while (offset < m_responseLength)
    {
        const int remaining = m_responseLength - offset;
        if (remaining < size)
        {
            while (size / 2 > remaining)
                size /= 2;
            sizes.push_back(size);
            break;
        }
        sizes.push_back(size);
        offset += size;
        size *= 2;
    }

    offset = directTaps;
    for (size_t k = 0; k < sizes.size(); ++k)
    {
        const bool reusable = k < m_tailPartitions.size() && m_tailPartitions[k]->getSize() == sizes[k] &&
                              m_tailPartitions[k]->getOffset() == offset;
        if (!reusable)
        {
            auto partition = std::make_unique<Partition>(m_numChannels, m_numResponses, offset, sizes[k]);
            if (k < m_tailPartitions.size())
                m_tailPartitions[k] = std::move(partition);
            else
                m_tailPartitions.push_back(std::move(partition));
        }
        m_tailPartitions[k]->setImpulseResponses(m_responses);
        offset += sizes[k];
    }
    m_tailPartitions.resize(sizes.size());
    m_partitionSizes = sizes;
    m_coveredLength = std::max(m_responseLength, directTaps);
}

void FirFilter::updateActivePartitions()
{
    // Sections below the head size are inside the head partition.
    for (auto& partition : m_tailPartitions)
        partition->setActive(partition->getOffset() >= m_headSize);
}

void FirFilter::updateBlockSize(int blockSize)
{
    if (blockSize == m_blockSize)
        return;
    m_blockSize = blockSize;
    if (blockSize >= directTaps && isPowerOfTwo(blockSize))
    {
        if (m_headSize != blockSize)
        {
            m_headPartition = std::make_shared<Partition>(m_numChannels, m_numResponses, 0, blockSize);
            m_headPartition->setImpulseResponses(m_responses);
            m_headSize = blockSize;
        }
    }
    else
    {
        m_headPartition.reset();
        m_headSize = -1;
    }
    updateActivePartitions();
}

void FirFilter::ensureHistoryFor(int blockSize)
{
    const int block = nextPowerOfTwo(blockSize);
    const int needed = std::max(directTaps, block) + std::max(block, nextPowerOfTwo(m_coveredLength));
    if (m_history.getCapacity() < needed)
        m_history.resize(needed + m_history.getLargestBlock());
}

Signal32 FirFilter::adaptChannels(const Signal32& block) const
{
    if (block.getNumChannels() == m_numChannels)
        return block;
    Signal32 adapted(m_numChannels, block.getNumSamples(), 0.0f);
    for (int c = 0; c < std::min(m_numChannels, block.getNumChannels()); ++c)
        vo::copy(block.getReadPointer(c), adapted.getWritePointer(c), block.getNumSamples());
    return adapted;
}

void FirFilter::convolveHeadDirectly(int blockSize, std::vector<Signal32>& outputs)
{
    const int taps = m_directHeads.front().getNumSamples();
    m_directInput.ensureDimensions(m_numChannels, blockSize + taps - 1);
    m_history.peek(1 - taps, m_directInput);
    for (int r = 0; r < m_numResponses; ++r)
    {
        const Signal32& head = m_directHeads[static_cast<size_t>(r)];
        Signal32& output = outputs[static_cast<size_t>(r)];
        for (int c = 0; c < m_numChannels; ++c)
        {
            const float* h = head.getReadPointer(c);
            const float* x = m_directInput.getReadPointer(c);
            float* y = output.getWritePointer(c);
            for (int n = 0; n < blockSize; ++n)
                y[n] = vo::dotProduct(h, x + n, taps);
        }
    }
}

void FirFilter::convolveHeadDirectlySummed(int blockSize, Signal32& output)
{
    const int taps = m_directHeads.front().getNumSamples();
    m_directInput.ensureDimensions(m_numChannels, blockSize + taps - 1);
    m_history.peek(1 - taps, m_directInput);
    for (int r = 0; r < m_numResponses; ++r)
    {
        const Signal32& head = m_directHeads[static_cast<size_t>(r)];
        float* y = output.getWritePointer(r);
        for (int n = 0; n < blockSize; ++n)
        {
            float sum = 0.0f;
            for (int c = 0; c < m_numChannels; ++c)
                sum += vo::dotProduct(head.getReadPointer(c), m_directInput.getReadPointer(c) + n, taps);
            y[n] = sum;
        }
    }
}

std::vector<Signal32> FirFilter::processMultiple(const Signal32& block)
{
    const int blockSize = block.getNumSamples();
    std::vector<Signal32> outputs;
    if (m_numResponses == 0 || m_numChannels == 0)
        return outputs;
    for (int r = 0; r < m_numResponses; ++r)
        outputs.emplace_back(m_numChannels, blockSize);
    if (blockSize == 0)
        return outputs;

    ensureHistoryFor(blockSize);
    m_history.add(adaptChannels(block));
    updateBlockSize(blockSize);

    if (m_headPartition != nullptr)
        m_headPartition->process(m_history, outputs, false);
    else
        convolveHeadDirectly(blockSize, outputs);
    for (auto& partition : m_tailPartitions)
        if (partition->isActive())
            partition->process(m_history, outputs, true);

    m_history.advanceReadBase(blockSize);
    return outputs;
}

Signal32 FirFilter::processSummed(const Signal32& block)
{
    const int blockSize = block.getNumSamples();
    if (m_numResponses == 0 || m_numChannels == 0)
        return Signal32();
    Signal32 output(m_numResponses, blockSize);
    if (blockSize == 0)
        return output;

    ensureHistoryFor(blockSize);
    m_history.add(adaptChannels(block));
    updateBlockSize(blockSize);

    if (m_headPartition != nullptr)
        m_headPartition->processSummed(m_history, output, false);
    else
        convolveHeadDirectlySummed(blockSize, output);
    for (auto& partition : m_tailPartitions)
        if (partition->isActive())
            partition->processSummed(m_history, output, true);

    m_history.advanceReadBase(blockSize);
    return output;
}

Signal32 FirFilter::applyDirectly(const Signal32& x, bool extendEdges, int)
{
    reset();
    const int length = x.getNumSamples();
    const int channels = x.getNumChannels();
    if (m_numResponses == 0 || length == 0)
        return Signal32(channels, 0);
    const int taps = m_responseLength;
    const int front = (taps - 1) / 2;
    const int back = taps - 1 - front;
    Signal32 padded(channels, length + taps - 1);
    for (int c = 0; c < channels; ++c)
    {
        const float* source = x.getReadPointer(c);
        float* destination = padded.getWritePointer(c);
        vo::setToValue(extendEdges ? source[0] : 0.0f, destination, front);
        vo::copy(source, destination + front, length);
        vo::setToValue(extendEdges ? source[length - 1] : 0.0f, destination + front + length, back);
    }
    const std::vector<Signal32> outputs = processMultiple(padded);
    return outputs.front().extractSection(taps - 1, length);
}

void FirFilter::reset()
{
    m_history.silence();
    if (m_headPartition != nullptr)
        m_headPartition->silence();
    for (auto& partition : m_tailPartitions)
        partition->silence();
}
} // namespace velmor::audio
