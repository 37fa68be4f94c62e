/*
 * Turns three time constants into a minimum-phase FIR response, filters each channel with it and
 * applies the output level as a plain gain. designImpulseResponse samples the curve, builds the
 * taps and corrects them; updateFilter puts the result into the live filter, while
 * setParameterValue prepares a whole new filter and swaps it in. A counter and the parameters'
 * change flags decide who designs: process does so for a flagged change only when no setter is at
 * work. m_lock guards the live filter and m_designLock the design tools; where both are held,
 * m_lock is taken first.
 */
#include "dsp/filters/PhonoFilter.h"

#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;
/** Design grid points per tap, and how often the faded taps are measured and corrected. */
constexpr int designOversampling = 4;
// The loop ends on a design, so three corrections mean four designs.
constexpr int designCorrections = 3;
} // namespace

PhonoFilter::PhonoFilter()
{
    m_filterMode.initialize("Filter mode", "", 0, 1, 1, 0);
    m_outputLevel.initialize("Output level", "dB", -24.0f, 24.0f, 0.0f, 1);
    m_t1.initialize("T1", "\xce\xbcs", 0.0f, 10000.0f, 3180.0f, 1);
    m_t2.initialize("T2", "\xce\xbcs", 0.0f, 10000.0f, 318.0f, 1);
    m_t3.initialize("T3", "\xce\xbcs", 0.0f, 10000.0f, 75.0f, 1);
    // The order of registration sets the indices: the output level is 1, which setParameterValue
    // tests to skip the design.
    for (ProcessorParameter* p :
         std::initializer_list<ProcessorParameter*>{&m_filterMode, &m_outputLevel, &m_t1, &m_t2, &m_t3})
        addParameter(p);
}

bool PhonoFilter::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (input.getSampleRate() != output.getSampleRate())
        return false;
    BaseAudioProcessor::setFormat(input, output);
    if (input.getNumChannels() > 0 && input.getSampleRate() > 0.0)
    {
        updateFilter();
        reset();
    }
    return true;
}

void PhonoFilter::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_filter)
        m_filter->reset();
}

Signal32 PhonoFilter::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Bypass feeds nothing to the filter, so its history stands still meanwhile.
    if (bypass || !m_filter)
        return input;
    // A change not made through setParameterValue is taken up here.
    bool redesign = false;
    // The exchange stands first so that each flag is cleared even once redesign is true; the other
    // way round, a flag left set would cause another design in the next block.
    if (m_designsBeingMade.load() == 0)
        for (ProcessorParameter* p : std::initializer_list<ProcessorParameter*>{&m_filterMode, &m_t1, &m_t2, &m_t3})
            redesign = p->m_changed.exchange(false) || redesign;
    // The level needs no design, as it is read afresh for each block below.
    m_outputLevel.m_changed.store(false);
    if (redesign)
        updateFilter();
    // Into the kept outputs, scaled in place: steady processing allocates nothing.
    m_filter->processMultiple(input, m_filtered);
    if (m_filtered.empty())
        return input;
    // 6 dB gives a factor of about 1.995; 0 dB gives exactly 1 and skips the multiplication.
    const auto gain = static_cast<float>(std::pow(10.0, m_outputLevel.getValue() / 20.0));
    Signal32& output = m_filtered.front();
    if (gain != 1.0f)
        for (int c = 0; c < output.getNumChannels(); ++c)
            vo::constantMultiply(output.getReadPointer(c), gain, output.getWritePointer(c), output.getNumSamples());
    return output;
}

// At 48000 Hz e is 2400: a stops at 4096, 1696 away, but 2048 is only 352 away and wins. A tie
// goes to the smaller power, and the test a < 2 keeps the result at 1 or more.
int PhonoFilter::filterLengthFor(double sampleRate)
{
    const double e = std::nearbyint(50.0 * sampleRate / 1000.0);
    double a = 1.0;
    while (a < e)
        a *= 2.0;
    return static_cast<int>(std::abs(a - e) < std::abs(a / 2.0 - e) || a < 2.0 ? a : a / 2.0);
}

// setFormat and process call this with m_lock already held, which is why the mutex must be
// recursive.
void PhonoFilter::updateFilter()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const double rate = m_inputFormat.getSampleRate();
    const int channels = m_inputFormat.getNumChannels();
    if (channels <= 0 || rate <= 0.0)
        return;
    {
        std::lock_guard<std::mutex> design(m_designLock);
        m_impulseResponse = designImpulseResponse(rate, channels);
    }
    if (m_filter)
        m_filter->setImpulseResponse(m_impulseResponse);
    else
        m_filter = std::make_unique<FirFilter>(m_impulseResponse);
    m_filter->reset();
}

void PhonoFilter::setParameterValue(int index, float value, void* sender, bool notify)
{
    const bool curve = index != 1;
    // Counted before the value changes, so a block processed in between leaves the design to this
    // thread.
    if (curve)
        m_designsBeingMade.fetch_add(1);
    BaseAudioProcessor::setParameterValue(index, value, sender, notify);
    if (!curve)
        return;
    double rate = 0.0;
    int channels = 0;
    int largestBlock = 4096;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        rate = m_inputFormat.getSampleRate();
        channels = m_inputFormat.getNumChannels();
        // The replacement is built for the same largest block as the filter it takes over from.
        if (m_filter)
            largestBlock = m_filter->getMaximumBlockSize();
    }
    Signal32 response;
    std::unique_ptr<FirFilter> filter;
    if (channels > 0 && rate > 0.0)
    {
        // m_lock is free during the design, so blocks go on through the old filter.
        std::lock_guard<std::mutex> design(m_designLock);
        response = designImpulseResponse(rate, channels);
        filter = std::make_unique<FirFilter>(response, largestBlock);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // A format set meanwhile designed its own.
        if (filter && m_filter && rate == m_inputFormat.getSampleRate() && channels == m_inputFormat.getNumChannels())
        {
            std::swap(m_filter, filter);
            std::swap(m_impulseResponse, response);
        }
        // Flags and count change under the lock that process holds, so no block sees a zero count
        // with this change still flagged.
        for (ProcessorParameter* p : std::initializer_list<ProcessorParameter*>{&m_filterMode, &m_t1, &m_t2, &m_t3})
            p->m_changed.store(false);
        m_designsBeingMade.fetch_sub(1);
    }
    // The filter replaced is released here, not on the processing thread.
}

Signal32 PhonoFilter::designImpulseResponse(double rate, int channels)
{
    const int n = filterLengthFor(rate);
    // The fade-out of the taps shortens the slow bass tail and would leave the bass about 0.1 dB
    // low; the design runs on a finer grid and corrects the wanted magnitudes by what the faded
    // taps actually give, a few times over.
    const int grid = designOversampling * n;
    // At 48000 Hz n is 2048 and the grid 8192, so 4097 bins run from 0 Hz to half the rate in
    // steps of about 5.9 Hz.
    const int bins = grid / 2 + 1;
    std::vector<float> frequencies(static_cast<size_t>(bins));
    for (size_t k = 0; k < frequencies.size(); ++k)
        frequencies[k] = static_cast<float>(static_cast<double>(k) * rate / grid);
    const Signal32 target = evaluateReponseCurve(frequencies);
    Signal32 wanted = target;
    Signal32 response;
    Signal32 padded(1, grid, 0.0f);
    ComplexSignal32 spectrum(1, bins);
    for (int pass = 0;; ++pass)
    {
        response = m_phase.createImpulseResponse(PhaseDistributions::MinimumPhase, n, 0, wanted);
        if (pass == designCorrections)
            break;
        // Only the first n samples are filled; the zeros behind them make the transform sample the
        // taps' spectrum on the finer grid.
        std::copy_n(response.getReadPointer(0), n, padded.getWritePointer(0));
        m_designTransform.forwardReal(padded, spectrum);
        const std::complex<float>* got = spectrum.getReadPointer(0);
        const float* goal = target.getReadPointer(0);
        float* w = wanted.getWritePointer(0);
        // Where the taps give 0.98 for a goal of 1, the wanted value rises by about 2 percent.
        // Corrections build up in wanted while target stays fixed, and the floor prevents division
        // by zero.
        for (int k = 0; k < bins; ++k)
            w[k] *= goal[k] / std::max(std::abs(got[k]), 1e-9f);
    }
    return response.createMultichannelSignal(channels);
}

Signal32 PhonoFilter::getImpulseResponse() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_impulseResponse;
}

// The modes are reciprocals, so playback undoes recording. A time constant of 0 turns its factor
// into 1. For imaginary s each factor has real part 1, so no denominator reaches zero.
std::complex<double> PhonoFilter::evaluateTransferFunction(const std::complex<double>& s, double t1, double t2,
                                                           double t3) const
{
    const std::complex<double> one(1.0, 0.0);
    if (m_filterMode.getValue() == emphasis)
        return (one + s * t1) * (one + s * t3) / (one + s * t2);
    return (one + s * t2) / ((one + s * t1) * (one + s * t3));
}

Signal32 PhonoFilter::evaluateReponseCurve(const std::vector<float>& frequencies) const
{
    const double t1 = m_t1.getValue() / 1e6;
    const double t2 = m_t2.getValue() / 1e6;
    const double t3 = m_t3.getValue() / 1e6;
    const auto magnitude = [&](double f)
    {
        const auto h = evaluateTransferFunction({0.0, 2.0 * pi * f}, t1, t2, t3);
        return std::hypot(h.real(), h.imag());
    };
    // With the default constants in de-emphasis this is about 0.101, so the gain at 0 Hz comes out
    // near 9.9, or +19.9 dB.
    const double reference = magnitude(1000.0);
    Signal32 curve(1, static_cast<int>(frequencies.size()));
    float* out = curve.getWritePointer(0);
    for (size_t k = 0; k < frequencies.size(); ++k)
        out[k] = static_cast<float>(magnitude(frequencies[k]) / reference);
    return curve;
}
} // namespace velmor::audio
