#include "dsp/processor/BaseSpectralProcessor.h"

#include "dsp/blocks/FftPlanner.h"
#include "dsp/signal/VectorOperations.h"
#include "dsp/signal/WriteZeros.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace velmor::audio
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

/** Moves count samples from start to the front of every channel; when the buffer has other
    channels or fewer than needed samples, into a new one of grownSize samples, where channels
    the old one lacked are silent. */
void moveToFront(Signal32& buffer, int channels, int start, int count, int needed, int grownSize)
{
    if (buffer.getNumChannels() == channels && needed <= buffer.getNumSamples())
    {
        for (int c = 0; c < channels; ++c)
        {
            float* row = buffer.getWritePointer(c);
            std::memmove(row, row + start, sizeof(float) * static_cast<size_t>(count));
        }
        return;
    }
    Signal32 larger(channels, grownSize);
    for (int c = 0; c < channels; ++c)
    {
        if (c < buffer.getNumChannels())
            vo::copy(buffer.getReadPointer(c) + start, larger.getWritePointer(c), count);
        else
            vo::setToZero(larger.getWritePointer(c), count);
    }
    buffer = larger;
}

/** Storage for channels x samples, set to zero when it is new. */
template <typename SignalType> void prepareWritten(SignalType& signal, int channels, int samples)
{
    if (signal.ensureDimensions(channels, samples))
        writeZeros(signal);
}

/** Whether all n values are zero; stops at the first that is not. */
bool allZero(const float* x, int n)
{
    for (int i = 0; i < n; ++i)
        if (x[i] != 0.0f)
            return false;
    return true;
}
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
    if (m_pairChannels && frameSize % 2 == 0 && m_pairedFft.getLength() != frameSize)
        m_pairedFft.allocate(frameSize);
    generateWindows();
    m_scaledSynthesisWindow = m_synthesisWindow;
    for (int c = 0; c < m_scaledSynthesisWindow.getNumChannels(); ++c)
    {
        float* s = m_scaledSynthesisWindow.getWritePointer(c);
        for (int i = 0; i < frameSize; ++i)
            s[i] *= static_cast<float>(frameSize);
    }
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
    m_inputStart = 0;
    m_inputEnd = 0;
    m_overlapStart = 0;
    m_pendingHops = 0;
    const int channels = m_inputFormat.getNumChannels();
    const int preRoll = m_frameSize - (m_synthesisOffset + 1) * m_hopSize;
    if (channels < 1 || !isConfigured())
        return;
    // Room for a frame and a few blocks, so that processing seldom moves and never allocates, and
    // the frame's work buffers and the returned block, so that the first frames allocate nothing.
    // New storage is written once here: its pages are then in place before the first frame.
    const int capacity = 2 * m_frameSize + 8192;
    if (m_input.getNumChannels() != channels || m_input.getNumSamples() < capacity)
        m_input = Signal32(channels, capacity, 0.0f);
    const int outputChannels = std::min(m_analysisWindow.getNumChannels(), m_synthesisWindow.getNumChannels());
    const int overlapCapacity = (m_overlapCount + 2) * m_hopSize + 2 * 8192;
    if (m_overlap.getNumChannels() != outputChannels || m_overlap.getNumSamples() < overlapCapacity)
        m_overlap = Signal32(outputChannels, overlapCapacity, 0.0f);
    m_added.reserve(static_cast<size_t>(outputChannels));
    m_resultIn.reserve(static_cast<size_t>(channels));
    prepareWritten(m_windowedFrame, channels, m_frameSize);
    prepareWritten(m_spectrum, channels, m_frameSize / 2 + 1);
    prepareWritten(m_inverse, channels, m_frameSize);
    prepareWritten(m_output, channels, overlapCapacity);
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
        moveToFront(m_input, channels, m_inputStart, queued, queued + length,
                    std::max(2 * (queued + length), 2 * m_frameSize));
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

void BaseSpectralProcessor::makeRoomForHop(int channels)
{
    const int h = m_hopSize;
    const int pending = m_pendingHops * h;
    if (m_overlap.getNumChannels() == channels && m_overlapStart + pending + h <= m_overlap.getNumSamples())
        return;
    moveToFront(m_overlap, channels, m_overlapStart, pending, pending + h, 2 * (pending + h));
    m_overlapStart = 0;
}

void BaseSpectralProcessor::synthesise(ComplexSignal32& spectrum, int channels)
{
    const int n = m_frameSize;
    const int h = m_hopSize;
    const int k = m_overlapCount;
    const int l = m_synthesisOffset;
    makeRoomForHop(channels);
    // This frame opens the newest hop with the last hop of its synthesis support and adds its
    // earlier hops to the K - 1 hops before; hops already returned are left out.
    const int newest = m_overlapStart + m_pendingHops * h;
    const bool usableSize = spectrum.getNumSamples() == n / 2 + 1;
    const int usable = usableSize ? std::min(channels, spectrum.getNumChannels()) : 0;
    // Channels whose hops a paired inverse has already overlap-added.
    m_added.assign(static_cast<size_t>(std::max(channels, 0)), 0);
    const int last = n - (1 + l) * h;
    if (usable > 0)
    {
        m_inverse.ensureDimensions(spectrum.getNumChannels(), n);
        for (int c = 0; c < spectrum.getNumChannels(); ++c)
        {
            if (resultIn(c) != ResultIn::spectrum)
                continue;
            // A silent channel is left out of a pair, so that it stays exactly silent and its
            // partner takes none of its rounding.
            const auto silent = [&](int channel)
            { return allZero(reinterpret_cast<const float*>(spectrum.getReadPointer(channel)), n + 2); };
            if (!pairsAt(c, spectrum.getNumChannels()) || resultIn(c + 1) != ResultIn::spectrum || silent(c) ||
                silent(c + 1))
            {
                m_fft.inverseRealDestroying(spectrum, m_inverse, c);
                continue;
            }
            if (c + 1 >= usable)
            {
                m_pairedFft.inverse(spectrum.getReadPointer(c), spectrum.getReadPointer(c + 1),
                                    m_inverse.getWritePointer(c), m_inverse.getWritePointer(c + 1));
                ++c;
                continue;
            }
            // Only the hops the overlap-add takes are parted out of the pair, windowed on the way.
            m_pairedFft.inverseKept(spectrum.getReadPointer(c), spectrum.getReadPointer(c + 1));
            const float* windowA = m_synthesisWindow.getReadPointer(c);
            const float* windowB = m_synthesisWindow.getReadPointer(c + 1);
            float* sumsA = m_overlap.getWritePointer(c);
            float* sumsB = m_overlap.getWritePointer(c + 1);
            m_pairedFft.windowSection(last, h, windowA, windowB, sumsA + newest, sumsB + newest, false);
            for (int i = 1; i < k && i <= m_pendingHops; ++i)
                m_pairedFft.windowSection(n - (i + 1 + l) * h, h, windowA, windowB, sumsA + newest - i * h,
                                          sumsB + newest - i * h, true);
            m_added[static_cast<size_t>(c)] = m_added[static_cast<size_t>(c + 1)] = 1;
            ++c;
        }
    }
    for (int c = 0; c < channels; ++c)
    {
        float* sums = m_overlap.getWritePointer(c);
        if (c >= usable)
        {
            // A spectrum of another size keeps the timing but contributes silence.
            vo::setToZero(sums + newest, h);
            continue;
        }
        if (m_added[static_cast<size_t>(c)] != 0)
            continue;
        const ResultIn in = resultIn(c);
        const float* frame = (in == ResultIn::windowedFrame ? m_windowedFrame : m_inverse).getReadPointer(c);
        const float* window =
            (in == ResultIn::spectrum ? m_synthesisWindow : m_scaledSynthesisWindow).getReadPointer(c);
        vo::multiply(frame + last, window + last, sums + newest, h);
        for (int i = 1; i < k && i <= m_pendingHops; ++i)
        {
            const int section = n - (i + 1 + l) * h;
            vo::multiplyAndAdd(frame + section, window + section, sums + newest - i * h, h);
        }
    }
    ++m_pendingHops;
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
        m_spectrum.ensureDimensions(channels, n / 2 + 1);
        // Each channel is transformed right after it is windowed, while it is still in the cache.
        for (int c = 0; c < channels; ++c)
        {
            if (!pairsAt(c, channels))
            {
                vo::multiply(m_input.getReadPointer(c) + m_inputStart, m_analysisWindow.getReadPointer(c),
                             m_windowedFrame.getWritePointer(c), n);
                m_fft.forwardReal(m_windowedFrame, m_spectrum, c);
                continue;
            }
            const float* a = m_input.getReadPointer(c) + m_inputStart;
            const float* b = m_input.getReadPointer(c + 1) + m_inputStart;
            const float* windowA = m_analysisWindow.getReadPointer(c);
            const float* windowB = m_analysisWindow.getReadPointer(c + 1);
            ++c;
            if (!m_readsFrame)
            {
                // Packed without a copy of the windowed frame; a silent channel, which stays out
                // of the pair as below, is windowed again for its own transform.
                if (m_pairedFft.packWindowed(a, b, windowA, windowB) == 3)
                {
                    m_pairedFft.forwardPacked(m_spectrum.getWritePointer(c - 1), m_spectrum.getWritePointer(c));
                    continue;
                }
                vo::multiply(a, windowA, m_windowedFrame.getWritePointer(c - 1), n);
                vo::multiply(b, windowB, m_windowedFrame.getWritePointer(c), n);
                m_fft.forwardReal(m_windowedFrame, m_spectrum, c - 1);
                m_fft.forwardReal(m_windowedFrame, m_spectrum, c);
                continue;
            }
            // Windowed and packed for the pair in one pass.
            m_pairedFft.packWindowed(a, b, windowA, windowB, m_windowedFrame.getWritePointer(c - 1),
                                     m_windowedFrame.getWritePointer(c));
            // A silent channel stays out of the pair, as in synthesise.
            if (allZero(m_windowedFrame.getReadPointer(c - 1), n) || allZero(m_windowedFrame.getReadPointer(c), n))
            {
                m_fft.forwardReal(m_windowedFrame, m_spectrum, c - 1);
                m_fft.forwardReal(m_windowedFrame, m_spectrum, c);
                continue;
            }
            m_pairedFft.forwardPacked(m_spectrum.getWritePointer(c - 1), m_spectrum.getWritePointer(c));
        }
        if (!m_passWindowedFrame)
        {
            m_frame.ensureDimensions(channels, n);
            for (int c = 0; c < channels; ++c)
                vo::copy(m_input.getReadPointer(c) + m_inputStart, m_frame.getWritePointer(c), n);
        }
        m_inputStart += h;
        const Signal32& frame = m_passWindowedFrame ? m_windowedFrame : m_frame;
        // Sized once: assigning within its capacity allocates nothing.
        m_resultIn.assign(static_cast<size_t>(channels), ResultIn::spectrum);
        const bool inPlace = processInPlace(m_spectrum, frame, bypass);
        if (inPlace)
            synthesise(m_spectrum, outputChannels);
        m_resultIn.clear();
        if (inPlace)
            continue;
        std::vector<ComplexSignal32> spectra = process(m_spectrum, frame, bypass);
        // Without our reference, a spectrum handed back unchanged is transformed in place; its
        // storage then serves the next frame.
        m_spectrum = ComplexSignal32();
        for (auto& spectrum : spectra)
            synthesise(spectrum, outputChannels);
        if (!spectra.empty())
            m_spectrum = std::move(spectra.back());
    }

    // A hop is complete once K frames have added to it; it is returned one frame later.
    const int blocks = std::max(0, m_pendingHops - m_overlapCount);
    m_output.ensureDimensions(channels, blocks * h);
    for (int c = 0; c < channels; ++c)
    {
        if (c < outputChannels)
            vo::copy(m_overlap.getReadPointer(c) + m_overlapStart, m_output.getWritePointer(c), blocks * h);
        else
            vo::setToZero(m_output.getWritePointer(c), blocks * h);
    }
    m_overlapStart += blocks * h;
    m_pendingHops -= blocks;
    return m_output;
}

bool BaseSpectralProcessor::processInPlace(ComplexSignal32&, const Signal32&, bool)
{
    return false;
}

bool BaseSpectralProcessor::takeWindowedFrame(int c)
{
    if (c < 0 || c >= static_cast<int>(m_resultIn.size()))
        return false;
    m_resultIn[static_cast<size_t>(c)] = ResultIn::windowedFrame;
    return true;
}

float* BaseSpectralProcessor::timeDomainResult(int c)
{
    if (c < 0 || c >= static_cast<int>(m_resultIn.size()))
        return nullptr;
    m_inverse.ensureDimensions(m_spectrum.getNumChannels(), m_frameSize);
    m_resultIn[static_cast<size_t>(c)] = ResultIn::timeDomain;
    return m_inverse.getWritePointer(c);
}
} // namespace velmor::audio
