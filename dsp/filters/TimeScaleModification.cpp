#include "dsp/filters/TimeScaleModification.h"

#include "dsp/blocks/FftPlanner.h"
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/processor/WindowFunctions.h"
#include "dsp/signal/VectorOperations.h"
#include "dsp/signal/WriteZeros.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float quietestPeak = 1.5848926e-5f; // -96 dB
constexpr float risingBin = 1.45f;
constexpr int reconstructionIterations = 4;
/** An onset: a hop with this many times the energy of each of the three before it, and a peak
    above this fraction of the peak envelope. */
constexpr double onsetRise = 4.0;
constexpr float onsetLevel = 0.1f;

/** z / |z|, and 1 (the phase 0) for z = 0. */
std::complex<float> unit(std::complex<float> z)
{
    // A plain square root: hypot's care for overflow costs more than the rest of the frame.
    const float power = z.real() * z.real() + z.imag() * z.imag();
    if (!(power > 0.0f))
        return {1.0f, 0.0f};
    const float scale = 1.0f / std::sqrt(power);
    return {z.real() * scale, z.imag() * scale};
}

/** unit() of every bin, two bins at a time where the processor has the vector unit: the same
    operations in the same order, so the same results. */
void toUnits(const std::complex<float>* z, std::complex<float>* u, int n)
{
    int k = 0;
#if defined(__SSE2__)
    const float* x = reinterpret_cast<const float*>(z);
    float* y = reinterpret_cast<float*>(u);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 phaseZero = _mm_setr_ps(1.0f, 0.0f, 1.0f, 0.0f);
    for (; k + 2 <= n; k += 2)
    {
        const __m128 v = _mm_loadu_ps(x + 2 * k);
        const __m128 squares = _mm_mul_ps(v, v);
        const __m128 power = _mm_add_ps(squares, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m128 positive = _mm_cmpgt_ps(power, zero);
        const __m128 scale =
            _mm_div_ps(one, _mm_sqrt_ps(_mm_or_ps(_mm_and_ps(positive, power), _mm_andnot_ps(positive, one))));
        const __m128 scaled = _mm_and_ps(positive, _mm_mul_ps(v, scale));
        _mm_storeu_ps(y + 2 * k, _mm_or_ps(scaled, _mm_andnot_ps(positive, phaseZero)));
    }
#endif
    for (; k < n; ++k)
        u[k] = unit(z[k]);
}

/** m[k] u[k] for every bin, two bins at a time where the processor has the vector unit. */
void scalePhasors(const float* m, const std::complex<float>* u, std::complex<float>* z, int n)
{
    int k = 0;
#if defined(__SSE2__)
    const float* x = reinterpret_cast<const float*>(u);
    float* y = reinterpret_cast<float*>(z);
    for (; k + 2 <= n; k += 2)
    {
        const __m128 pair = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(m + k)));
        _mm_storeu_ps(y + 2 * k, _mm_mul_ps(_mm_loadu_ps(x + 2 * k), _mm_unpacklo_ps(pair, pair)));
    }
#endif
    for (; k < n; ++k)
        z[k] = {m[k] * u[k].real(), m[k] * u[k].imag()};
}

/** a b, without the checks for infinite parts that the library's product makes. */
std::complex<float> times(std::complex<float> a, std::complex<float> b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

/** a conj(b). */
std::complex<float> timesConjugate(std::complex<float> a, std::complex<float> b)
{
    return {a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag()};
}

/** The magnitude of every bin into magnitudes. */
void toMagnitudes(const ComplexSignal32& spectrum, Signal32& magnitudes)
{
    magnitudes.ensureDimensions(spectrum.getNumChannels(), spectrum.getNumSamples());
    for (int c = 0; c < spectrum.getNumChannels(); ++c)
        vo::calcMagnitudes(spectrum.getReadPointer(c), magnitudes.getWritePointer(c), spectrum.getNumSamples());
}

/** source's samples into destination's own block, which keeps its storage when large enough. */
template <typename SignalType> void copyInto(const SignalType& source, SignalType& destination)
{
    destination.ensureDimensions(source.getNumChannels(), source.getNumSamples());
    for (int c = 0; c < source.getNumChannels(); ++c)
        std::copy_n(source.getReadPointer(c), source.getNumSamples(), destination.getWritePointer(c));
}

/** a x f + b x (1 - f) into mixed. */
void mix(const Signal32& a, const Signal32& b, float f, Signal32& mixed)
{
    mixed.ensureDimensions(a.getNumChannels(), a.getNumSamples());
    for (int c = 0; c < a.getNumChannels(); ++c)
    {
        const float* x = a.getReadPointer(c);
        const float* y = b.getReadPointer(c);
        float* z = mixed.getWritePointer(c);
        for (int k = 0; k < a.getNumSamples(); ++k)
            z[k] = x[k] * f + y[k] * (1.0f - f);
    }
}

/** The unit phasor of every bin, from the spectrum and its magnitudes, into phasors. */
void toPhasors(const ComplexSignal32& spectrum, const Signal32& magnitudes, ComplexSignal32& phasors)
{
    phasors.ensureDimensions(spectrum.getNumChannels(), spectrum.getNumSamples());
    for (int c = 0; c < spectrum.getNumChannels(); ++c)
    {
        const std::complex<float>* x = spectrum.getReadPointer(c);
        const float* m = magnitudes.getReadPointer(c);
        std::complex<float>* u = phasors.getWritePointer(c);
        for (int k = 0; k < spectrum.getNumSamples(); ++k)
            u[k] = m[k] > 0.0f ? x[k] / m[k] : std::complex<float>(1.0f, 0.0f);
    }
}
} // namespace

void TimeScaleModification::BlockAssembler::reset()
{
    m_firstFrame = 0;
    m_frameCount = 0;
    m_output.clear();
    m_expected = 0.0;
    m_together = 0.0;
    m_gain = 1.0f;
}

void TimeScaleModification::BlockAssembler::prepare(const float* window, int hop)
{
    // Where both frames hold the same signal y, their energies add to (h1^2 + h2^2) y^2 and their
    // sum, h1 + h2 being 1, to y^2: weighted by these factors the frames' energies tell what
    // their sum would hold if their phases agreed.
    m_weights.resize(static_cast<size_t>(hop));
    for (int j = 0; j < hop; ++j)
        m_weights[static_cast<size_t>(j)] = 1.0f / (window[j] * window[j] + window[hop + j] * window[hop + j]);
}

void TimeScaleModification::BlockAssembler::prepareStorage(int channels, int frameSize, int outputRoom)
{
    const int overlap = m_owner.m_overlap;
    m_frames.resize(static_cast<size_t>(overlap + 1));
    for (auto& frame : m_frames)
    {
        frame.ensureDimensions(channels, frameSize);
        writeZeros(frame);
    }
    m_block.ensureDimensions(channels, frameSize / overlap);
    m_output.reserve(channels, outputRoom);
}

void TimeScaleModification::BlockAssembler::keepLevel(double expected, double together)
{
    // Where the phases of two neighbouring frames disagree (noise, several partials in a bin,
    // the frames of a stretch) their sum loses up to 1.25 dB. The gain that makes up for it
    // follows the ratio over some eight hops and moves smoothly across each hop.
    constexpr double memory = 7.0 / 8.0;
    constexpr double largest = 1.1547005383792515; // sqrt(4/3), frames wholly out of phase
    m_expected = memory * m_expected + expected;
    m_together = memory * m_together + together;
    float target = m_gain;
    if (m_together > 0.0 && m_expected > 0.0)
        target = static_cast<float>(std::clamp(std::sqrt(m_expected / m_together), 1.0, largest));
    if (target == 1.0f && m_gain == 1.0f)
        return;
    const int channels = m_block.getNumChannels();
    const int hop = m_block.getNumSamples();
    const float step = (target - m_gain) / static_cast<float>(hop);
    for (int c = 0; c < channels; ++c)
    {
        float* x = m_block.getWritePointer(c);
        for (int j = 0; j < hop; ++j)
            x[j] *= m_gain + step * static_cast<float>(j + 1);
    }
    m_gain = target;
}

void TimeScaleModification::BlockAssembler::append(const Signal32& frame)
{
    const int overlap = m_owner.m_overlap;
    const int hop = m_owner.m_frameSize / overlap;
    const int channels = frame.getNumChannels();
    const int slots = overlap + 1;
    if (static_cast<int>(m_frames.size()) != slots)
    {
        m_frames.assign(static_cast<size_t>(slots), Signal32());
        m_firstFrame = 0;
        m_frameCount = 0;
    }
    copyInto(frame, m_frames[static_cast<size_t>((m_firstFrame + m_frameCount) % slots)]);
    ++m_frameCount;
    // Frames are non-zero on their two central hops only, so only two of them reach a hop.
    const int support = (m_owner.m_frameSize - 2 * hop) / 2;
    while (m_frameCount > overlap)
    {
        m_block.ensureDimensions(channels, hop);
        for (int c = 0; c < channels; ++c)
            vo::setToZero(m_block.getWritePointer(c), hop);
        double expected = 0.0;
        for (int i = 0; i < overlap; ++i)
        {
            const int offset = (overlap - 1 - i) * hop;
            if (offset < support || offset >= support + 2 * hop)
                continue;
            const Signal32& pending = m_frames[static_cast<size_t>((m_firstFrame + i) % slots)];
            for (int c = 0; c < channels; ++c)
            {
                const float* x = pending.getReadPointer(c) + offset;
                const bool weighted = static_cast<int>(m_weights.size()) == hop;
                for (int j = 0; j < hop && weighted; ++j)
                    expected += static_cast<double>(m_weights[static_cast<size_t>(j)] * x[j] * x[j]);
                vo::add(m_block.getReadPointer(c), x, m_block.getWritePointer(c), hop);
            }
        }
        double together = 0.0;
        for (int c = 0; c < channels; ++c)
            together += vo::dotProduct(m_block.getReadPointer(c), m_block.getReadPointer(c), hop);
        keepLevel(expected, together);
        m_output.add(m_block);
        m_firstFrame = (m_firstFrame + 1) % slots;
        --m_frameCount;
    }
}

TimeScaleModification::TimeScaleModification() : m_assembler(std::make_unique<BlockAssembler>(*this))
{
    m_factor.initialize("TimeScaleFactor", "%", 25.0f, 400.0f, 100.0f, 2);
    addParameter(&m_factor);
}

TimeScaleModification::~TimeScaleModification() = default;

std::string TimeScaleModification::getName() const
{
    return "Time Stretch";
}

bool TimeScaleModification::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    BaseAudioProcessor::setFormat(input, output);
    if (input.getNumChannels() != output.getNumChannels() || input.getSampleRate() != output.getSampleRate())
        return false;
    const int n = nearestPowerOfTwo(static_cast<int>(input.getSampleRate() / 12.5));
    // Below 8 samples a frame has no eighth to hop by.
    if (n < 8 || input.getNumChannels() < 1)
        return false;
    m_frameSize = n;
    m_overlap = n / (n / 8);
    m_channels = input.getNumChannels();
    m_fft.allocate(2 * n);

    m_analysisWindow = WindowFunctions::generateHannWindow(m_channels, n);
    // A short Hann window h of two hops in the middle of the frame, divided by what the analysis
    // window and the unnormalised inverse transform put on: copies of h at every hop sum to 1.
    const int length = 2 * n / m_overlap;
    const int offset = (n - length) / 2;
    const Signal32 shortWindow = WindowFunctions::generateHannWindow(1, length);
    m_synthesisWindow = Signal32(m_channels, n, 0.0f);
    for (int c = 0; c < m_channels; ++c)
    {
        float* s = m_synthesisWindow.getWritePointer(c);
        const float* a = m_analysisWindow.getReadPointer(c);
        for (int i = 0; i < length; ++i)
            s[offset + i] = shortWindow.getReadPointer(0)[i] / (2.0f * static_cast<float>(n) * a[offset + i]);
    }
    m_history = Signal32(m_channels, 2 * n, 0.0f);
    m_shortWindow = Signal32(1, n, 0.0f);
    for (int i = 0; i < n; ++i)
        m_shortWindow.getWritePointer(0)[i] = 2.0f * static_cast<float>(n) * m_analysisWindow.getReadPointer(0)[i] *
                                              m_synthesisWindow.getReadPointer(0)[i];
    m_copy = Signal32(m_channels, n, 0.0f);
    m_assembler->prepare(m_shortWindow.getReadPointer(0) + offset, length / 2);
    double shortEnergy = 0.0;
    double analysisEnergy = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double h = m_shortWindow.getReadPointer(0)[i];
        const double a = m_analysisWindow.getReadPointer(0)[i];
        shortEnergy += h * h;
        analysisEnergy += a * a;
    }
    m_energyShare = shortEnergy / (4.0 * n * n * analysisEnergy);
    m_dueAt.assign(static_cast<size_t>(n + 1), -1.0);
    reset();
    // Everything the largest factor and a block of up to preparedBlock samples need, so that no
    // factor allocates while processing: the output runs up to four times the input.
    constexpr int preparedBlock = 4096;
    const int room = 2 * (n + n / m_overlap + preparedBlock);
    m_pending.reserve(m_channels, room);
    m_input.reserve(m_channels, room);
    m_assembler->prepareStorage(m_channels, n, 4 * room);
    m_output.ensureDimensions(m_channels, 4 * room);
    m_frame.ensureDimensions(m_channels, n);
    m_preRoll.ensureDimensions(m_channels, n);
    // All of it written once here: a larger factor later reaches storage whose pages would
    // otherwise come in, one fault each, while it processes.
    const Signal32 silence(m_channels, room, 0.0f);
    for (SignalQueue<Signal32>* queue : {&m_pending, &m_input})
    {
        queue->add(silence);
        queue->clear();
    }
    auto& assembled = m_assembler->getOutput();
    for (int k = 0; k < 4; ++k)
        assembled.add(silence);
    assembled.clear();
    // The frames' work buffers too, so that the first frames allocate nothing.
    const int bins = n + 1;
    for (Signal32* buffer : {&m_padded, &m_monoPadded})
        buffer->ensureDimensions(buffer == &m_padded ? m_channels : 1, 2 * n);
    for (Signal32* buffer : {&m_channelMagnitudes, &m_previousChannelMagnitudes, &m_mixedChannelMagnitudes})
        buffer->ensureDimensions(m_channels, bins);
    for (Signal32* buffer : {&m_monoMagnitudes, &m_previousMonoMagnitudes, &m_mixedMonoMagnitudes})
        buffer->ensureDimensions(1, bins);
    m_synthesisFrame.ensureDimensions(m_channels, n);
    for (Signal32* buffer : {&m_output, &m_frame, &m_preRoll, &m_padded, &m_monoPadded, &m_channelMagnitudes,
                             &m_previousChannelMagnitudes, &m_mixedChannelMagnitudes, &m_monoMagnitudes,
                             &m_previousMonoMagnitudes, &m_mixedMonoMagnitudes, &m_synthesisFrame})
        writeZeros(*buffer);
    for (ComplexSignal32* buffer : {&m_spectrum, &m_channelPhases})
        buffer->ensureDimensions(m_channels, bins);
    for (ComplexSignal32* buffer :
         {&m_monoSpectrum, &m_monoPhase, &m_previousMonoPhase, &m_synthesisPhase, &m_phaseAdvance, &m_phase})
        buffer->ensureDimensions(1, bins);
    for (ComplexSignal32* buffer : {&m_spectrum, &m_channelPhases, &m_monoSpectrum, &m_monoPhase, &m_previousMonoPhase,
                                    &m_synthesisPhase, &m_phaseAdvance, &m_phase})
        writeZeros(*buffer);
    return true;
}

ProcessingInfo TimeScaleModification::getProcessingInfo() const
{
    ProcessingInfo info;
    const int overlap = m_overlap > 0 ? m_overlap : 1;
    info.processingDelay = m_frameSize + m_frameSize / overlap;
    info.lengthRatio = static_cast<double>(m_factor.getValue() / 100.0f);
    return info;
}

void TimeScaleModification::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    restart();
    m_pending.clear();
    m_wasBypassed = false;
}

void TimeScaleModification::restart()
{
    m_input.clear();
    m_assembler->reset();
    m_firstFrame = true;
    m_synthesising = false;
    m_accumulator = 1.0f;
    m_envelope = 0.0f;
    m_frameStart = 0;
    m_slot = 0;
    m_onsetCount = 0;
    std::fill(m_dueAt.begin(), m_dueAt.end(), -1.0);
    m_expectedEnergy = 0.0;
    m_frameEnergy = 0.0;
}

Signal32 TimeScaleModification::process(const Signal32& input, bool bypass)
{
    const FftPlanner::ProcessingScope processing;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int n = m_frameSize;
    if (n == 0 || input.getNumChannels() != m_channels)
        return input;
    const int hop = n / m_overlap;
    const int delay = n + hop;

    m_pending.add(input);
    if (m_pending.getNumSamples() > delay + input.getNumSamples())
        m_pending.skip(static_cast<int>(m_pending.getNumSamples()) - delay - input.getNumSamples());

    if (bypass)
    {
        // What the processed stream still owed is returned dry, so that the output neither
        // jumps ahead nor repeats; frames still in the assembler are dropped.
        if (!m_wasBypassed)
            m_assembler->reset();
        m_wasBypassed = true;
        const int available = static_cast<int>(m_pending.getNumSamples()) - delay;
        if (available <= 0)
            return Signal32(m_channels, 0);
        return m_pending.get(available);
    }

    if (m_wasBypassed)
    {
        // Resume from the first input sample the bypassed output has not returned.
        restart();
        const int held = static_cast<int>(m_pending.getNumSamples()) - input.getNumSamples();
        if (held > 0)
            m_input.add(m_pending.peek(held));
        m_wasBypassed = false;
    }

    // The analysis frames the input holds whole, counting each one hop on from the last.
    const auto wholeFrames = [&]
    {
        const auto held = static_cast<int>(m_input.getNumSamples());
        return held > n ? (held - n - 1) / hop + 1 : 0;
    };
    const int before = wholeFrames();
    m_input.add(input);
    int budget = std::numeric_limits<int>::max();
    if (m_paced)
        budget = (wholeFrames() - before) * static_cast<int>(std::ceil(m_factor.getValue() / 100.0f)) + 1;
    if (m_synthesising && !synthesiseDue(budget))
        return takeOutput();
    while (m_input.getNumSamples() > n)
    {
        m_frame.ensureDimensions(m_channels, n);
        m_input.peek(m_frame);
        m_input.skip(hop);
        const Signal32& frame = m_frame;
        if (m_firstFrame)
        {
            // Frames that start 7, 6, ..., 1 hops before the first one, holding only its start,
            // so that the output begins at input sample 0 without a fade-in.
            for (int k = 1; k < m_overlap; ++k)
            {
                Signal32& preRoll = m_preRoll;
                preRoll.ensureDimensions(m_channels, n);
                for (int c = 0; c < m_channels; ++c)
                {
                    float* p = preRoll.getWritePointer(c);
                    vo::setToZero(p, n);
                    const float* x = frame.getReadPointer(c);
                    const float* a = m_analysisWindow.getReadPointer(c);
                    const float* s = m_synthesisWindow.getReadPointer(c);
                    for (int i = n - k * hop; i < n; ++i)
                        p[i] = x[i - (n - k * hop)] * 2.0f * static_cast<float>(n) * a[i] * s[i];
                }
                m_assembler->append(preRoll);
            }
        }
        analyse(frame);
        m_firstFrame = false;
        if (!synthesiseDue(budget))
            break;
    }
    return takeOutput();
}

Signal32 TimeScaleModification::takeOutput()
{
    auto& queue = m_assembler->getOutput();
    const int count = static_cast<int>(queue.getNumSamples());
    if (count == 0)
        return Signal32();
    m_output.ensureDimensions(m_channels, count);
    queue.get(m_output);
    m_pending.skip(static_cast<int>(std::min<std::int64_t>(count, m_pending.getNumSamples())));
    return m_output;
}

void TimeScaleModification::analyse(const Signal32& x)
{
    const int n = m_frameSize;
    const int bins = n + 1;
    const int channels = m_channels;

    m_padded.ensureDimensions(channels, 2 * n);
    m_monoPadded.ensureDimensions(1, 2 * n);
    float* mono = m_monoPadded.getWritePointer(0);
    vo::setToZero(mono, 2 * n);
    for (int c = 0; c < channels; ++c)
    {
        float* p = m_padded.getWritePointer(c);
        vo::multiply(x.getReadPointer(c), m_analysisWindow.getReadPointer(c), p, n);
        vo::setToZero(p + n, n);
        vo::add(mono, p, mono, n);
    }
    m_spectrum.ensureDimensions(channels, bins);
    m_fft.forwardReal(m_padded, m_spectrum);
    m_monoSpectrum.ensureDimensions(1, bins);
    m_fft.forwardReal(m_monoPadded, m_monoSpectrum);
    toMagnitudes(m_spectrum, m_channelMagnitudes);
    toPhasors(m_spectrum, m_channelMagnitudes, m_channelPhases);
    toMagnitudes(m_monoSpectrum, m_monoMagnitudes);
    toPhasors(m_monoSpectrum, m_monoMagnitudes, m_monoPhase);

    const int hop = n / m_overlap;
    if (m_firstFrame)
    {
        // A synthesis frame's content sits at its centre N/2, which lands on the output at
        // (slot x hop + N/2); it must come from input (slot x hop + N/2) / factor, so the first
        // slot starts that far from the first analysis frame. Without this every event would be
        // off by (1 - factor) N/2.
        const float centreHops = static_cast<float>(m_overlap) / 2.0f;
        m_accumulator = 1.0f + centreHops * (100.0f / m_factor.getValue() - 1.0f);
        for (int c = 0; c < channels; ++c)
            vo::setToZero(m_history.getWritePointer(c), 2 * n);
    }
    // The input [frame start - N, frame start + N).
    for (int c = 0; c < channels; ++c)
    {
        float* h = m_history.getWritePointer(c);
        std::copy(h + hop, h + 2 * n, h);
        vo::copy(x.getReadPointer(c), h + n, n);
    }
    if (m_firstFrame)
    {
        copyInto(m_channelMagnitudes, m_previousChannelMagnitudes);
        copyInto(m_monoMagnitudes, m_previousMonoMagnitudes);
        copyInto(m_monoPhase, m_previousMonoPhase);
        copyInto(m_monoPhase, m_synthesisPhase);
    }
    m_phaseAdvance.ensureDimensions(1, bins);
    {
        const auto* now = m_monoPhase.getReadPointer(0);
        const auto* before = m_previousMonoPhase.getReadPointer(0);
        auto* advance = m_phaseAdvance.getWritePointer(0);
        for (int k = 0; k < bins; ++k)
            advance[k] = timesConjugate(now[k], before[k]);
    }

    // A peak envelope that halves in a second.
    const float decay =
        static_cast<float>(std::pow(2.0, -static_cast<double>(n) / (m_overlap * m_inputFormat.getSampleRate())));
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
        peak = std::max(peak, vo::calcMaxAbs(x.getReadPointer(c), n));
    peak = std::max(peak, quietestPeak);
    m_envelope = std::max(m_envelope * decay + (1.0f - decay) * peak, peak);

    findOnset(x);
    m_synthesising = true;
    m_firstOfFrame = true;
}

bool TimeScaleModification::synthesiseDue(int& budget)
{
    while (m_accumulator <= 1.0f)
    {
        if (budget <= 0)
            return false;
        --budget;
        if (!copyAroundOnset())
        {
            synthesise(m_firstOfFrame);
            m_firstOfFrame = false;
        }
        ++m_slot;
    }

    const int hop = m_frameSize / m_overlap;
    m_synthesising = false;
    m_accumulator -= 1.0f;
    m_frameStart += hop;
    // The current frame's buffers are all written anew by the next analysis.
    std::swap(m_previousMonoPhase, m_monoPhase);
    std::swap(m_previousChannelMagnitudes, m_channelMagnitudes);
    std::swap(m_previousMonoMagnitudes, m_monoMagnitudes);
    return true;
}

void TimeScaleModification::findOnset(const Signal32& x)
{
    // Only the newest hop is new; an onset there is kept until the output has passed it. The
    // rise is looked for in the level and in the level of the first difference: a sharp attack
    // under a loud low tone hardly moves the former, and the phase vocoder would otherwise
    // place it where its first trace enters a frame, tens of milliseconds early.
    const int n = m_frameSize;
    const int hop = n / m_overlap;
    double energy[4] = {};
    double edgeEnergy[4] = {};
    for (int h = 0; h < 4; ++h)
        for (int c = 0; c < m_channels; ++c)
        {
            const float* row = x.getReadPointer(c) + n - (4 - h) * hop;
            energy[h] += vo::dotProduct(row, row, hop);
            // The hop's first sample takes its difference from the last one of the hop before;
            // the oldest hop's from itself.
            for (int i = h == 0 ? 1 : 0; i < hop; ++i)
            {
                const double d = static_cast<double>(row[i]) - row[i - 1];
                edgeEnergy[h] += d * d;
            }
        }
    const bool level = energy[3] > onsetRise * std::max({energy[0], energy[1], energy[2]});
    // The difference's rise against the middle of the three hops before: one click among them
    // must not hide the next.
    const double middle = std::max(std::min(edgeEnergy[0], edgeEnergy[1]),
                                   std::min(std::max(edgeEnergy[0], edgeEnergy[1]), edgeEnergy[2]));
    const bool edge = edgeEnergy[3] > onsetRise * middle;
    float peak = 0.0f;
    for (int c = 0; c < m_channels; ++c)
        peak = std::max(peak, vo::calcMaxAbs(x.getReadPointer(c) + n - hop, hop));
    if (!((level || edge) && peak > onsetLevel * m_envelope))
        return;
    // The onset is where the hop first reaches half its peak, in the level that rose; in the
    // difference when only that did.
    const auto value = [&](int c, int i)
    {
        const float* row = x.getReadPointer(c) + n - hop;
        return level ? std::abs(row[i]) : std::abs(row[i] - row[i - 1]);
    };
    float top = 0.0f;
    for (int c = 0; c < m_channels; ++c)
        for (int i = 0; i < hop; ++i)
            top = std::max(top, value(c, i));
    int at = hop - 1;
    for (int i = 0; i < hop && at == hop - 1; ++i)
        for (int c = 0; c < m_channels; ++c)
            if (value(c, i) >= 0.5f * top)
            {
                at = i;
                break;
            }
    const std::int64_t onset = m_frameStart + n - hop + at;
    // A click on the border of two hops rises in both: one onset.
    if (m_onsetCount > 0 && onset - m_onsets[static_cast<size_t>(m_onsetCount - 1)] < hop)
        return;
    if (m_onsetCount == maxOnsets)
    {
        std::copy(m_onsets.begin() + 1, m_onsets.end(), m_onsets.begin());
        --m_onsetCount;
    }
    m_onsets[static_cast<size_t>(m_onsetCount++)] = onset;
}

bool TimeScaleModification::copyAroundOnset()
{
    // Near an onset the output plays the input at its own speed, placed so that the onset lands
    // at factor x its input time: it then comes once, sharp, where it belongs. A repeated or
    // blended frame would play it twice a hop apart.
    const int n = m_frameSize;
    const int hop = n / m_overlap;
    const double factor = m_factor.getValue() / 100.0;
    const double reach = (2.0 + factor) * hop;
    const double centre = static_cast<double>(m_slot) * hop + n / 2;
    // Onsets are dropped once the output has passed them and no copy can reach back to them.
    const std::int64_t reachable = m_frameStart - n - 3 * hop;
    int kept = 0;
    for (int i = 0; i < m_onsetCount; ++i)
        if (factor * static_cast<double>(m_onsets[static_cast<size_t>(i)]) + reach > centre ||
            m_onsets[static_cast<size_t>(i)] >= reachable)
            m_onsets[static_cast<size_t>(kept++)] = m_onsets[static_cast<size_t>(i)];
    m_onsetCount = kept;
    // Of several onsets in reach the copy follows the nearest: anchored on another, an onset
    // would land (factor - 1) times their distance away, or twice from two frames anchored
    // differently.
    int nearest = -1;
    for (int i = 0; i < m_onsetCount; ++i)
    {
        const double distance = std::abs(factor * static_cast<double>(m_onsets[static_cast<size_t>(i)]) - centre);
        if (distance < reach &&
            (nearest < 0 ||
             distance < std::abs(factor * static_cast<double>(m_onsets[static_cast<size_t>(nearest)]) - centre)))
            nearest = i;
    }
    if (nearest >= 0)
    {
        const auto onset = static_cast<double>(m_onsets[static_cast<size_t>(nearest)]);
        // Output sample slot x hop + j plays input sample start + j.
        const double wanted = static_cast<double>(m_slot) * hop + (1.0 - factor) * onset;
        const std::int64_t oldest = m_frameStart - n;
        const std::int64_t first =
            std::clamp(static_cast<std::int64_t>(std::llround(wanted)), oldest - 3 * hop, oldest + 2 * n - 5 * hop);
        // A copy that would play another onset plays it before or after its own time: that
        // frame is left to the phase vocoder, or the onset would come twice.
        for (int i = 0; i < m_onsetCount; ++i)
        {
            const std::int64_t other = m_onsets[static_cast<size_t>(i)];
            if (i != nearest && other >= first + 3 * hop && other < first + 5 * hop)
                return false;
        }
        const int from = static_cast<int>(first - oldest);
        const float* h = m_shortWindow.getReadPointer(0);
        for (int c = 0; c < m_channels; ++c)
        {
            const float* in = m_history.getReadPointer(c);
            float* out = m_copy.getWritePointer(c);
            vo::setToZero(out, n);
            for (int j = 3 * hop; j < 5 * hop; ++j)
                out[j] = in[from + j] * h[j];
        }
        m_assembler->append(m_copy);
        // The frames after it go on from the analysed phase.
        copyInto(m_monoPhase, m_synthesisPhase);
        m_accumulator += 100.0f / m_factor.getValue();
        return true;
    }
    return false;
}

void TimeScaleModification::synthesise(bool first)
{
    const int n = m_frameSize;
    const int bins = n + 1;
    const int channels = m_channels;

    // Phases are carried as unit phasors: adding angles is multiplying phasors, which spares
    // every arc tangent, sine and cosine.
    m_phase.ensureDimensions(1, bins);
    std::complex<float>* phi = m_phase.getWritePointer(0);
    const std::complex<float>* carried = m_synthesisPhase.getReadPointer(0);
    const std::complex<float>* advance = m_phaseAdvance.getReadPointer(0);
    for (int k = 0; k < bins; ++k)
        phi[k] = times(carried[k], advance[k]);
    const std::complex<float>* analysed = m_monoPhase.getReadPointer(0);
    const float* magnitude = m_monoMagnitudes.getReadPointer(0);
    const float* previousMagnitude = m_previousMonoMagnitudes.getReadPointer(0);
    const int hop = n / m_overlap;
    const double factor = m_factor.getValue() / 100.0;
    const double start = static_cast<double>(m_slot) * hop;
    if (first && bins >= 3)
    {
        // A bin that jumps holds something new, first seen near the end of the frame. Where it
        // lies in the frame is read from the phase step to the next bin (its group delay); it
        // is due at factor x that input time. Taking the analysis phase at once would fix it
        // where it lies in this frame, which maps input to output only at the frame's centre.
        for (int k = 1; k < bins - 1; ++k)
        {
            if (magnitude[k] <= risingBin * previousMagnitude[k])
                continue;
            const std::complex<float> step = timesConjugate(analysed[k + 1], analysed[k]);
            double at = -std::atan2(static_cast<double>(step.imag()), static_cast<double>(step.real())) * n / pi;
            at = std::clamp(at, 0.0, static_cast<double>(n - 1));
            m_dueAt[static_cast<size_t>(k)] = factor * (static_cast<double>(m_frameStart) + at);
        }
    }
    // Bins due within this frame's synthesis window take the analysis phase, moved so that what
    // they hold lands at its due sample; a peak's neighbours turn with it.
    const double windowEnd = start + n / 2 + hop;
    for (int k = 1; k < bins - 1; ++k)
    {
        const double due = m_dueAt[static_cast<size_t>(k)];
        if (due < 0.0 || due >= windowEnd)
            continue;
        m_dueAt[static_cast<size_t>(k)] = -1.0;
        // In this analysis frame it lies at due / factor - frame start; it must come out at
        // due - start.
        const double shift = due - start - (due / factor - static_cast<double>(m_frameStart));
        const auto moved = [&](int bin)
        {
            const double angle = -pi * static_cast<double>(bin) * shift / n;
            return times(analysed[bin], {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))});
        };
        phi[k] = moved(k);
        if (magnitude[k] >= std::max(magnitude[k - 1], magnitude[k + 1]))
            for (int neighbour : {k - 1, k + 1})
                if (m_dueAt[static_cast<size_t>(neighbour)] < 0.0)
                    phi[neighbour] = moved(neighbour);
    }

    const float f = std::clamp(m_accumulator, 0.0f, 1.0f);
    mix(m_monoMagnitudes, m_previousMonoMagnitudes, f, m_mixedMonoMagnitudes);
    mix(m_channelMagnitudes, m_previousChannelMagnitudes, f, m_mixedChannelMagnitudes);
    const Signal32& monoMagnitudes = m_mixedMonoMagnitudes;
    const Signal32& channelMagnitudes = m_mixedChannelMagnitudes;

    // Refine the phase towards one whose signal fits the first half, as the analysis frames do.
    const float* m = monoMagnitudes.getReadPointer(0);
    for (int i = 0; i < reconstructionIterations; ++i)
    {
        m_monoSpectrum.ensureDimensions(1, bins);
        scalePhasors(m, phi, m_monoSpectrum.getWritePointer(0), bins);
        m_monoPadded.ensureDimensions(1, 2 * n);
        m_fft.inverseRealDestroying(m_monoSpectrum, m_monoPadded);
        vo::setToZero(m_monoPadded.getWritePointer(0) + n, n);
        m_monoSpectrum.ensureDimensions(1, bins);
        m_fft.forwardReal(m_monoPadded, m_monoSpectrum);
        toUnits(m_monoSpectrum.getReadPointer(0), phi, bins);
    }

    // Each channel keeps its phase relation to the channel sum.
    m_spectrum.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        const std::complex<float>* own = m_channelPhases.getReadPointer(c);
        const float* a = channelMagnitudes.getReadPointer(c);
        std::complex<float>* out = m_spectrum.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
            out[k] = a[k] * timesConjugate(times(phi[k], own[k]), analysed[k]);
    }
    m_padded.ensureDimensions(channels, 2 * n);
    m_fft.inverseRealDestroying(m_spectrum, m_padded);
    Signal32& frame = m_synthesisFrame;
    frame.ensureDimensions(channels, n);
    double whole = 0.0;
    double kept = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        whole += vo::dotProduct(m_padded.getReadPointer(c), m_padded.getReadPointer(c), 2 * n);
        vo::multiply(m_padded.getReadPointer(c), m_synthesisWindow.getReadPointer(c), frame.getWritePointer(c), n);
        kept += vo::dotProduct(frame.getReadPointer(c), frame.getReadPointer(c), n);
    }
    // A frame whose phases do not fit the first half (noise, mixed partials) spills energy into
    // the second half, which is cut off: the window keeps less than the share of the frame's
    // energy it keeps of a signal that fits. Made up over some eight frames, by at most 6 dB;
    // a frame is never made weaker.
    constexpr double memory = 7.0 / 8.0;
    m_expectedEnergy = memory * m_expectedEnergy + m_energyShare * whole;
    m_frameEnergy = memory * m_frameEnergy + kept;
    if (m_frameEnergy > 0.0 && m_expectedEnergy > m_frameEnergy)
    {
        const float gain = static_cast<float>(std::min(2.0, std::sqrt(m_expectedEnergy / m_frameEnergy)));
        for (int c = 0; c < channels; ++c)
            vo::constantMultiply(frame.getReadPointer(c), gain, frame.getWritePointer(c), n);
    }
    m_assembler->append(frame);

    m_accumulator += 100.0f / m_factor.getValue();
    std::swap(m_synthesisPhase, m_phase);
}
} // namespace velmor::audio
