#include "dsp/processor/BaseSpectralProcessor.h"

#include "dsp/blocks/FftPlanner.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace velmor::audio
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
} // namespace

int nearestPowerOfTwo(int target)
{
    // Counted in 64 bits: above 2^30 the next power of two is no int, and 2^30 is the answer.
    long long c = 1;
    while (c < target)
        c *= 2;
    const long long half = c / 2;
    const long long nearest = std::abs(c - target) < std::abs(half - target) ? c : half;
    return static_cast<int>(std::min<long long>(nearest, 1 << 30));
}

BaseSpectralProcessor::~BaseSpectralProcessor() = default;

bool BaseSpectralProcessor::configureFrames(int frameSize, int hopSize)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A hop of 0 would never consume input; a hop above N / 2 leaves the default synthesis
    // window no room in the frame.
    if (frameSize < 1 || hopSize < 1 || 2 * hopSize > frameSize)
    {
        m_frameSize = 0;
        m_hopSize = 0;
        m_analysisWindow = Signal32();
        m_synthesisWindow = Signal32();
        flush();
        return false;
    }
    m_frameSize = frameSize;
    m_hopSize = hopSize;
    if (m_fft.getLength() != frameSize)
        m_fft.allocate(frameSize);
    generateWindows();
    reset();
    return true;
}

void BaseSpectralProcessor::generateWindows()
{
    const int n = m_frameSize;
    const int h = m_hopSize;
    if (n < 1 || h < 1 || 2 * h > n)
    {
        m_analysisWindow = Signal32();
        m_synthesisWindow = Signal32();
        return;
    }

    std::vector<double> analysis(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        if (n < 3 * h)
        {
            analysis[static_cast<size_t>(i)] = std::sqrt(0.5 - 0.5 * std::cos(twoPi * (i + 0.5) / n));
        }
        else if (m_lowLatencyWindow)
        {
            // Skewed towards the end of the frame, where the synthesis support lies.
            const double x = (i + 0.5) / n;
            analysis[static_cast<size_t>(i)] = std::sqrt(0.5 - 0.5 * std::cos(twoPi * x * x));
        }
        else
        {
            analysis[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(twoPi * (i + 0.5) / n);
        }
    }
    m_synthesisOffset = m_lowLatencyWindow ? 0 : (n - 2 * h) / (2 * h);
    m_overlapCount = 2;

    std::vector<double> synthesis(static_cast<size_t>(n), 0.0);
    const int start = n - 2 * h - m_synthesisOffset * h;
    for (int j = 0; j < 2 * h; ++j)
        synthesis[static_cast<size_t>(start + j)] = 0.5 - 0.5 * std::cos(twoPi * (j + 0.5) / (2 * h));

    // Scaled so that a sinusoid centred on a bin has the bin magnitude of its amplitude, and
    // analysis times synthesis is the placed Hann window over N (the inverse is unnormalised).
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        synthesis[static_cast<size_t>(i)] /= analysis[static_cast<size_t>(i)];
        sum += analysis[static_cast<size_t>(i)];
    }
    const double v = 2.0 / sum;

    Signal32 analysisWindow(1, n);
    Signal32 synthesisWindow(1, n);
    float* a = analysisWindow.getWritePointer(0);
    float* s = synthesisWindow.getWritePointer(0);
    for (int i = 0; i < n; ++i)
    {
        a[i] = static_cast<float>(analysis[static_cast<size_t>(i)] * v);
        s[i] = static_cast<float>(synthesis[static_cast<size_t>(i)] / (v * n));
    }
    m_analysisWindow = analysisWindow.createMultichannelSignal(std::max(1, m_inputFormat.getNumChannels()));
    m_synthesisWindow = synthesisWindow.createMultichannelSignal(std::max(1, m_outputFormat.getNumChannels()));
}

ProcessingInfo BaseSpectralProcessor::getProcessingInfo() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ProcessingInfo info;
    info.processingKind = ProcessingInfo::streaming;
    info.processingDelay = isConfigured() ? (m_synthesisOffset + m_overlapCount + 1) * m_hopSize : 0;
    info.latency = 0;
    info.lengthRatio = 1.0;
    info.length = 0;
    return info;
}

void BaseSpectralProcessor::reset()
{
    flush();
}

void BaseSpectralProcessor::flush()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    while (!m_outputFrames.empty())
    {
        m_spareFrames.push_back(std::move(m_outputFrames.front()));
        m_outputFrames.pop_front();
    }
    m_inputStart = 0;
    m_inputEnd = 0;
    const int channels = m_inputFormat.getNumChannels();
    const int preRoll = m_frameSize - (m_synthesisOffset + 1) * m_hopSize;
    if (channels < 1 || !isConfigured())
        return;
    // Room for a frame and a few blocks, so that processing seldom moves and never allocates.
    const int capacity = 2 * m_frameSize + 8192;
    if (m_input.getNumChannels() != channels || m_input.getNumSamples() < capacity)
        m_input = Signal32(channels, capacity);
    if (m_inputFormat.getSampleRate() > 0 && preRoll > 0)
    {
        for (int c = 0; c < channels; ++c)
            vo::setToZero(m_input.getWritePointer(c), preRoll);
        m_inputEnd = preRoll;
    }
}

bool BaseSpectralProcessor::isConfigured() const
{
    return m_frameSize >= 1 && m_hopSize >= 1 && m_analysisWindow.getNumSamples() == m_frameSize &&
           m_synthesisWindow.getNumSamples() == m_frameSize && m_overlapCount >= 1 && m_synthesisOffset >= 0 &&
           (m_synthesisOffset + m_overlapCount) * m_hopSize <= m_frameSize;
}

void BaseSpectralProcessor::appendInput(const Signal32& input, int channels)
{
    const int length = input.getNumSamples();
    const int queued = m_inputEnd - m_inputStart;
    if (m_input.getNumChannels() != channels || m_inputEnd + length > m_input.getNumSamples())
    {
        // Move what is not yet framed to the front, into a larger buffer when it does not fit.
        if (m_input.getNumChannels() != channels || queued + length > m_input.getNumSamples())
        {
            Signal32 larger(channels, std::max(2 * (queued + length), 2 * m_frameSize));
            for (int c = 0; c < channels; ++c)
            {
                if (c < m_input.getNumChannels())
                    vo::copy(m_input.getReadPointer(c) + m_inputStart, larger.getWritePointer(c), queued);
                else
                    vo::setToZero(larger.getWritePointer(c), queued);
            }
            m_input = larger;
        }
        else
        {
            for (int c = 0; c < channels; ++c)
            {
                float* row = m_input.getWritePointer(c);
                std::memmove(row, row + m_inputStart, sizeof(float) * static_cast<size_t>(queued));
            }
        }
        m_inputStart = 0;
        m_inputEnd = queued;
    }
    for (int c = 0; c < channels; ++c)
    {
        float* destination = m_input.getWritePointer(c) + m_inputEnd;
        if (c < input.getNumChannels())
            vo::copy(input.getReadPointer(c), destination, length);
        else
            vo::setToZero(destination, length);
    }
    m_inputEnd += length;
}

Signal32 BaseSpectralProcessor::takeFrameBuffer(int channels)
{
    while (!m_spareFrames.empty())
    {
        Signal32 frame = std::move(m_spareFrames.back());
        m_spareFrames.pop_back();
        if (frame.getNumChannels() == channels && frame.getNumSamples() == m_frameSize && frame.hasStorage())
            return frame;
    }
    return Signal32(channels, m_frameSize);
}

void BaseSpectralProcessor::synthesise(ComplexSignal32& spectrum, int channels)
{
    const int n = m_frameSize;
    const int h = m_hopSize;
    // Overlap-add reads only this section of a frame.
    const int first = n - (m_overlapCount + m_synthesisOffset) * h;
    const int length = m_overlapCount * h;
    Signal32 frame = takeFrameBuffer(channels);
    if (spectrum.getNumSamples() != n / 2 + 1)
    {
        // A spectrum of another size keeps the timing but contributes silence.
        for (int c = 0; c < channels; ++c)
            vo::setToZero(frame.getWritePointer(c) + first, length);
        m_outputFrames.push_back(std::move(frame));
        return;
    }
    const int usable = std::min(channels, spectrum.getNumChannels());
    m_inverse.ensureDimensions(spectrum.getNumChannels(), n);
    m_fft.inverseRealDestroying(spectrum, m_inverse);
    for (int c = 0; c < channels; ++c)
    {
        float* destination = frame.getWritePointer(c) + first;
        if (c < usable)
            vo::multiply(m_inverse.getReadPointer(c) + first, m_synthesisWindow.getReadPointer(c) + first, destination,
                         length);
        else
            vo::setToZero(destination, length);
    }
    m_outputFrames.push_back(std::move(frame));
}

Signal32 BaseSpectralProcessor::process(const Signal32& input, bool bypass)
{
    const FftPlanner::ProcessingScope processing;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!isConfigured())
        return input;

    const int n = m_frameSize;
    const int h = m_hopSize;
    const int channels = m_analysisWindow.getNumChannels();
    const int outputChannels = std::min(channels, m_synthesisWindow.getNumChannels());
    if (input.getNumSamples() > 0)
        appendInput(input, channels);

    while (m_inputEnd - m_inputStart >= n)
    {
        m_windowedFrame.ensureDimensions(channels, n);
        for (int c = 0; c < channels; ++c)
            vo::multiply(m_input.getReadPointer(c) + m_inputStart, m_analysisWindow.getReadPointer(c),
                         m_windowedFrame.getWritePointer(c), n);
        if (!m_passWindowedFrame)
        {
            m_frame.ensureDimensions(channels, n);
            for (int c = 0; c < channels; ++c)
                vo::copy(m_input.getReadPointer(c) + m_inputStart, m_frame.getWritePointer(c), n);
        }
        m_inputStart += h;
        m_spectrum.ensureDimensions(channels, n / 2 + 1);
        m_fft.forwardReal(m_windowedFrame, m_spectrum);
        std::vector<ComplexSignal32> spectra =
            process(m_spectrum, m_passWindowedFrame ? m_windowedFrame : m_frame, bypass);
        // Without our reference, a spectrum handed back unchanged is transformed in place; its
        // storage then serves the next frame.
        m_spectrum = ComplexSignal32();
        for (auto& spectrum : spectra)
            synthesise(spectrum, outputChannels);
        if (!spectra.empty())
            m_spectrum = std::move(spectra.back());
    }

    const int k = m_overlapCount;
    const int l = m_synthesisOffset;
    const int blocks = std::max(0, static_cast<int>(m_outputFrames.size()) - k);
    Signal32 output(channels, blocks * h);
    for (int c = outputChannels; c < channels; ++c)
        vo::setToZero(output.getWritePointer(c), blocks * h);
    for (int b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < outputChannels; ++c)
        {
            float* destination = output.getWritePointer(c) + b * h;
            vo::copy(m_outputFrames[0].getReadPointer(c) + n - (1 + l) * h, destination, h);
            for (int i = 1; i < k; ++i)
                vo::add(m_outputFrames[static_cast<size_t>(i)].getReadPointer(c) + n - (i + 1 + l) * h, destination,
                        destination, h);
        }
        m_spareFrames.push_back(std::move(m_outputFrames.front()));
        m_outputFrames.pop_front();
    }
    return output;
}
} // namespace velmor::audio
