/*
 * Turns audio blocks into two running series of loudness values. setFormat must come first: it
 * sizes the windows and designs the two filters. measure then filters a block, squares it and
 * appends it to two queues, from which consume takes overlapping windows one step apart. Filters,
 * queues and value lists carry over between calls, so blocks have to arrive in playing order until
 * reset. gatedMean and integrate use none of this state and work on a list of levels passed in.
 */
#include "dsp/blocks/ItuLoudness.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>

namespace velmor::audio
{
namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// In the default rounding mode a tie goes to the even number: 100 ms at 11025 Hz is 1102.5 samples
// and becomes 1102.
int roundHalfEven(double value)
{
    return static_cast<int>(std::nearbyint(value));
}

// B(z^-1) / A(z^-1) at z^-1 = e^(-iw), polynomials by Horner's rule.
std::complex<double> response(const IirCoefficients& coefficients, double w)
{
    const double cosW = std::isfinite(w) ? std::cos(w) : std::nan("");
    const double sinW = std::isfinite(w) ? std::sin(w) : std::nan("");
    const std::complex<double> zInverse(cosW, -sinW);
    const auto horner = [&](const std::vector<double>& p)
    {
        std::complex<double> sum = 0.0;
        for (auto it = p.rbegin(); it != p.rend(); ++it)
            sum = sum * zInverse + *it;
        return sum;
    };
    return horner(coefficients.b) / horner(coefficients.a);
}
} // namespace

void ItuLoudness::setFormat(const AudioFormat& format)
{
    // The check comes before any member changes, so a rejected format leaves the former one in
    // force. Its upper limit holds the 3 s window to 1e9 samples, which fits an int.
    const double rate = format.getSampleRate();
    // Below this the 100 ms step rounds to no sample at all and the windows would never advance.
    if (!std::isfinite(rate) || roundHalfEven(100.0 * rate / 1000.0) < 1 || rate * 3.0 > 1.0e9)
        throw std::invalid_argument("Sample rate not supported for loudness measurement");

    m_format = format;
    m_momentaryBlock = roundHalfEven(rate * 400.0 / 1000.0);
    m_shortTermBlock = roundHalfEven(rate * 3000.0 / 1000.0);
    m_step = roundHalfEven(100.0 * rate / 1000.0);

    const IirCoefficients highPass = IirCoefficients::createHighPass(37.5, rate, 0.5);
    const IirCoefficients shelf = IirCoefficients::createHighShelf(1500.0, 1.5848932, rate);
    const double w = 2.0 * 3.14159265358979323846 * 1000.0 / rate;
    // The filters run in series, so their gains multiply; the negated level in dB is what consume
    // adds to each value.
    m_correction = static_cast<float>(-20.0 * std::log10(std::abs(response(highPass, w) * response(shelf, w))));

    const int channels = format.getNumChannels();
    m_highPass.setFilter(channels, highPass);
    m_shelf.setFilter(channels, shelf);
    reset();
}

void ItuLoudness::reset()
{
    m_momentaryValues.clear();
    m_shortTermValues.clear();
    const int channels = m_format.getNumChannels();
    m_momentaryQueue.clear();
    m_shortTermQueue.clear();
    m_momentaryQueue.add(Signal32(channels, m_momentaryBlock, 0.0f));
    m_shortTermQueue.add(Signal32(channels, m_shortTermBlock, 0.0f));
    m_highPass.reset();
    m_shelf.reset();
    m_maximumMomentary = minusInfinity;
    m_maximumShortTerm = minusInfinity;
}

void ItuLoudness::measure(const Signal32& block)
{
    if (m_step < 1)
        throw std::logic_error("Loudness measurement has no sample rate");

    const Signal32 weighted = m_shelf.process(m_highPass.process(block));
    const Signal32 squared = Signal32::sqr(weighted);
    m_momentaryQueue.add(squared);
    m_shortTermQueue.add(squared);
    consume(m_momentaryQueue, m_momentaryBlock, m_maximumMomentary, m_momentaryValues);
    consume(m_shortTermQueue, m_shortTermBlock, m_maximumShortTerm, m_shortTermValues);
}

void ItuLoudness::consume(SignalQueue<Signal32>& queue, int blockLength, float& maximum, std::vector<float>& values)
{
    // The queue starts with exactly one window of silence and the test is strict, so the first
    // value covers that silence alone. At 48 kHz a first block of 4800 samples brings the
    // momentary queue to 24000: one value comes out, the skip leaves 19200 and the loop waits for
    // more.
    while (queue.getNumSamples() > blockLength)
    {
        // Silence gives log10(0), minus infinity, which is stored like other values but cannot
        // raise the maximum.
        const float level = 10.0f * std::log10(calculateBlockLevel(queue.peek(blockLength))) + m_correction;
        if (level > maximum)
            maximum = level;
        values.push_back(level);
        queue.skip(m_step);
    }
}

float ItuLoudness::calculateBlockLevel(const Signal32& squaredBlock) const
{
    const int n = squaredBlock.getNumSamples();
    double level = 0.0;
    const int channels = std::min(squaredBlock.getNumChannels(), m_format.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        const SpeakerDescription& speaker = m_format.getSpeakerDescription(c);
        if (speaker.upperFrequencyLimit > 0.0f)
            continue;
        // A speaker exactly at the side, with y of 0, gets the rear weight.
        const double weight = speaker.y > 0.0f ? 1.0 : 1.41;
        double sum = 0.0;
        const float* row = squaredBlock.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            sum += row[i];
        level += weight * sum / n;
    }
    return static_cast<float>(level);
}

double ItuLoudness::gatedMean(const std::vector<float>& levels, std::size_t first, double absoluteGate, double gate)
{
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t i = first; i < levels.size(); ++i)
        if (levels[i] > absoluteGate && levels[i] > gate)
        {
            sum += std::pow(10.0, levels[i] / 10.0);
            ++n;
        }
    return n == 0 ? -std::numeric_limits<double>::infinity() : 10.0 * std::log10(sum / static_cast<double>(n));
}

double ItuLoudness::integrate(const std::vector<float>& levels, std::size_t first, double absoluteGate,
                              double relativeGate)
{
    // Passing the absolute gate twice leaves the second gate without effect. For levels -20, -20
    // and -40 with gates -70 and -10 this pass gives about -21.7; the next gate is then about
    // -31.7, so -40 drops out and the result is -20.
    const double ungated = gatedMean(levels, first, absoluteGate, absoluteGate);
    if (!std::isfinite(ungated))
        return ungated;
    return gatedMean(levels, first, absoluteGate, ungated + relativeGate);
}
} // namespace velmor::audio
