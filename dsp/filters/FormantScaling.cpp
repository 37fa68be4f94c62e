#include "dsp/filters/FormantScaling.h"

#include "dsp/blocks/FirFilter.h"
#include "dsp/processor/WindowFunctions.h"
#include "dsp/signal/VectorOperations.h"
#include "dsp/signal/WriteZeros.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
constexpr float silentEnvelope = 2.5118843e-10f; // -192 dB, for bins read beyond the spectrum
constexpr float smallestEnvelope = 1e-10f;
constexpr float lowestRatio = 0.01f;
constexpr float highestRatio = 100.0f;
/** The share of the envelope window over which a peak must be the largest, and over which the
    gain is smoothed: narrow enough to keep a formant's shape, wide enough to span harmonics. */
constexpr int peakShare = 3;
constexpr int gainShare = 4;
} // namespace

FormantScaling::FormantScaling()
{
    m_scaling.initialize("FormantScaling", "%", 10.0f, 1000.0f, 100.0f, 1);
    m_width.initialize("SmoothingWidth", "Hz", 50.0f, 2000.0f, 500.0f, 0);
    addParameter(&m_scaling);
    addParameter(&m_width);
    m_envelope.mode = SlidingFilter<float>::maximum;
}

FormantScaling::~FormantScaling() = default;

bool FormantScaling::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    const int frameSize = nearestPowerOfTwo(static_cast<int>(input.getSampleRate() / 25.0));
    if (frameSize < 2)
        return false;
    if (!configureFrames(frameSize, frameSize / 2))
        return false;
    // The widest smoothing a width can ask for is below a frame.
    m_gainKernel.reserve(static_cast<size_t>(frameSize) + 1);
    updateFilters();
    // The frames' work buffers, made and written here so that the first frames allocate nothing.
    const int channels = input.getNumChannels();
    const int bins = frameSize / 2 + 1;
    for (Signal32* buffer : {&m_magnitudes, &m_peakEnvelope, &m_ratioDb, &m_gainDb})
    {
        buffer->ensureDimensions(channels, bins);
        writeZeros(*buffer);
    }
    return true;
}

std::string FormantScaling::getName() const
{
    return "Formant scaling";
}

void FormantScaling::updateFilters()
{
    const double rate = m_inputFormat.getSampleRate();
    const float product = static_cast<float>(m_frameSize) * m_width.getValue();
    const int length = rate > 0.0 ? static_cast<int>(std::nearbyint(product / rate)) : 1;
    m_windowLength = std::max(1, length);
    m_envelope.windowLength = m_windowLength;
    const int smoothing = std::max(1, m_windowLength / gainShare);
    // A Hann window scaled to sum to 2, written in place: the storage is reserved with the format,
    // so that a change of width while processing allocates nothing.
    constexpr double twoPi = 6.283185307179586476925286766559;
    const float scale = 2.0f / static_cast<float>(smoothing);
    m_gainKernel.resize(static_cast<size_t>(smoothing));
    for (int i = 0; i < smoothing; ++i)
        m_gainKernel[static_cast<size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(twoPi * (i + 0.5) / smoothing)) * scale;
}

void FormantScaling::reserveEnvelope(int channels, int bins)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The widest window is below a frame.
    const int widest = std::max(m_frameSize, 1);
    const int padded = bins + widest / 2;
    // Written once here, so that their pages are in place before the first frame.
    for (Signal32* buffer : {&m_padded, &m_sliding})
    {
        buffer->ensureDimensions(channels, padded);
        writeZeros(*buffer);
    }
    if (m_envelope.channels != channels)
    {
        m_envelope.channels = channels;
        m_envelope.queues.resize(static_cast<size_t>(channels));
    }
    for (auto& queue : m_envelope.queues)
        queue.reserve(static_cast<size_t>(widest) + 1);
}

Signal32 FormantScaling::generateFormantSignal(const Signal32& magnitudes)
{
    Signal32 envelope;
    generateFormantSignal(magnitudes, envelope);
    return envelope;
}

void FormantScaling::generateFormantSignal(const Signal32& magnitudes, Signal32& envelope)
{
    if (m_width.fetchChanged() || m_windowLength < 1)
        updateFilters();
    m_scaling.fetchChanged();

    const int channels = magnitudes.getNumChannels();
    const int bins = magnitudes.getNumSamples();
    const int half = m_windowLength / 2;
    // The zeros behind the spectrum let the window reach past the last bin, and stay in the
    // window as the reach below bin 0 of the next call.
    m_padded.ensureDimensions(channels, bins + half);
    for (int c = 0; c < channels; ++c)
    {
        float* p = m_padded.getWritePointer(c);
        std::copy_n(magnitudes.getReadPointer(c), bins, p);
        std::fill(p + bins, p + bins + half, 0.0f);
    }
    m_envelope.process(m_padded, m_sliding);
    envelope.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
        std::copy_n(m_sliding.getReadPointer(c) + half, bins, envelope.getWritePointer(c));
}

void FormantScaling::generatePeakEnvelope(const Signal32& magnitudes, Signal32& envelope) const
{
    // The envelope through the spectral peaks (the harmonics), straight lines in dB between
    // them: it keeps a formant's peak where it is. A sliding maximum as wide as the smoothing
    // would flatten the formant into a plateau that a move mostly overlaps.
    const int channels = magnitudes.getNumChannels();
    const int bins = magnitudes.getNumSamples();
    const int reach = std::max(1, m_windowLength / (2 * peakShare));
    envelope.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        const float* m = magnitudes.getReadPointer(c);
        float* e = envelope.getWritePointer(c);
        int last = -1;
        float lastDb = 0.0f;
        for (int b = 0; b < bins; ++b)
        {
            bool peak = m[b] > 0.0f;
            for (int j = std::max(0, b - reach); j <= std::min(bins - 1, b + reach) && peak; ++j)
                peak = m[j] < m[b] || (m[j] == m[b] && j >= b);
            if (!peak)
                continue;
            const float db = std::log(std::max(m[b], smallestEnvelope));
            if (last < 0)
                for (int k = 0; k < b; ++k)
                    e[k] = db;
            else
                for (int k = last; k < b; ++k)
                    e[k] = lastDb + (db - lastDb) * static_cast<float>(k - last) / static_cast<float>(b - last);
            last = b;
            lastDb = db;
        }
        if (last < 0)
        {
            std::fill(e, e + bins, std::log(smallestEnvelope));
            last = 0;
            lastDb = e[0];
        }
        for (int k = last; k < bins; ++k)
            e[k] = lastDb;
        for (int k = 0; k < bins; ++k)
            e[k] = std::exp(e[k]);
    }
}

void FormantScaling::computeGains(int channels, int bins)
{
    if (m_width.fetchChanged() || m_windowLength < 1)
        updateFilters();
    m_scaling.fetchChanged();
    generatePeakEnvelope(m_magnitudes, m_peakEnvelope);

    const float scale = m_scaling.getValue() / 100.0f;
    m_ratioDb.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        const float* e = m_peakEnvelope.getReadPointer(c);
        float* r = m_ratioDb.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
        {
            const int i = static_cast<int>(std::nearbyint(static_cast<float>(k) * scale));
            const float moved = i < bins ? e[i] : silentEnvelope;
            const float ratio = std::clamp(moved / std::max(e[k], smallestEnvelope), lowestRatio, highestRatio);
            r[k] = 20.0f * std::log10(ratio);
        }
    }

    // The ratios smoothed across the bins, the end values extended.
    FirFilter::applyKernelDirectly(m_gainKernel, m_ratioDb, m_gainDb, true);
}

std::vector<ComplexSignal32> FormantScaling::process(const ComplexSignal32& spectrum, const Signal32& frame,
                                                     bool bypass)
{
    ComplexSignal32 output = spectrum;
    processInPlace(output, frame, bypass);
    return {output};
}

bool FormantScaling::processInPlace(ComplexSignal32& spectrum, const Signal32&, bool bypass)
{
    if (bypass)
        return true;
    const int channels = spectrum.getNumChannels();
    const int bins = spectrum.getNumSamples();
    m_magnitudes.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
        vo::calcMagnitudes(spectrum.getReadPointer(c), m_magnitudes.getWritePointer(c), bins);
    computeGains(channels, bins);

    // The frame keeps its energy: the envelope moved, the partials stay where they are, so a
    // move down leaves fewer of them under a formant and a move up more, which would change the
    // level by several decibels. Only the balance between the bands changes.
    double before = 0.0;
    double after = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        float* g = m_gainDb.getWritePointer(c);
        const float* m = m_magnitudes.getReadPointer(c);
        for (int k = 0; k < bins; ++k)
        {
            g[k] = std::pow(10.0f, g[k] / 20.0f);
            const double energy = static_cast<double>(m[k]) * m[k];
            before += energy;
            after += energy * g[k] * g[k];
        }
    }
    const float level = after > 0.0 ? static_cast<float>(std::sqrt(before / after)) : 1.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float* g = m_gainDb.getReadPointer(c);
        std::complex<float>* x = spectrum.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
            x[k] *= level * g[k];
    }
    return true;
}
} // namespace velmor::audio
