/*
 * Splits each block into two paths, the input delayed to the centre of an FIR Hilbert kernel and
 * that kernel's output, and mixes them by cosine and sine. setFormat builds the kernels, sizes the
 * working blocks and clears the histories; until then process returns its input. Afterwards
 * process feeds both paths and either takes one angle per channel from the parameters or hands
 * over to processAdaptive. There the peak asymmetries of the two paths give an angle for each
 * sample, which is smoothed, applied and averaged into the same parameters. One recursive mutex
 * guards the filters, delays and blocks.
 */
#include "dsp/filters/PhaseRotation.h"

#include "core/localization/Translator.h"
#include "dsp/processor/WindowFunctions.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// Angles beyond about 92 degrees fold back by half a turn: the estimate is ambiguous by pi.
constexpr float foldLimit = 1.605703f;
constexpr float piFloat = 3.1415927f;
// -96 dBFS: quieter blocks publish no angle.
constexpr float publishThreshold = 1.58489256e-5f;
} // namespace

void PhaseRotation::RotationEstimator::configure(int windowLength)
{
    m_maximum.windowLength = windowLength;
    m_maximum.mode = SlidingFilter<float>::maximum;
    m_minimum.windowLength = windowLength;
    m_minimum.mode = SlidingFilter<float>::minimum;
    reset();
}

// The window length and mode survive, so a configured estimator can be cleared without configuring
// it again.
void PhaseRotation::RotationEstimator::reset()
{
    for (auto* filter : {&m_maximum, &m_minimum})
    {
        filter->channels = 0;
        filter->position = 0;
        filter->queues.clear();
    }
}

Signal32 PhaseRotation::RotationEstimator::process(const Signal32& x)
{
    Signal32 result;
    process(x, result);
    return result;
}

// Computes (max + min) / (max - min) as 2 max / (max - min) - 1: a maximum of 0.8 and a minimum of
// -0.4 give 1.6 / 1.2 - 1, about 0.33. The small addend keeps the division finite when the window
// holds one constant value.
void PhaseRotation::RotationEstimator::process(const Signal32& x, Signal32& result)
{
    m_maximum.process(x, m_maxima);
    m_minimum.process(x, m_minima);
    result.ensureDimensions(x.getNumChannels(), x.getNumSamples());
    for (int c = 0; c < x.getNumChannels(); ++c)
    {
        const float* mx = m_maxima.getReadPointer(c);
        const float* mn = m_minima.getReadPointer(c);
        float* r = result.getWritePointer(c);
        for (int n = 0; n < x.getNumSamples(); ++n)
            r[n] = 2.0f * mx[n] / (std::abs(mx[n] - mn[n]) + 1e-6f) - 1.0f;
    }
}

// A length of zero or less still gets a ring of one sample; process tests length, not the ring,
// and then passes the input through.
void PhaseRotation::DelayLine::reset(int channels, int newLength)
{
    length = std::max(newLength, 0);
    ring = Signal32(std::max(channels, 1), std::max(length, 1), 0.0f);
    position = 0;
}

// Reads each slot before overwriting it, which makes the delay exactly length samples: with length
// 3, the input 1, 2, 3, 4 comes out as 0, 0, 0, 1. Input and output must be different signals,
// because y[i] is written before x[i] is read.
void PhaseRotation::DelayLine::process(const Signal32& input, Signal32& output)
{
    const int channels = input.getNumChannels();
    const int n = input.getNumSamples();
    output.ensureDimensions(channels, n);
    if (length < 1 || channels > ring.getNumChannels())
    {
        for (int c = 0; c < channels; ++c)
            std::copy_n(input.getReadPointer(c), n, output.getWritePointer(c));
        return;
    }
    int p = position;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = input.getReadPointer(c);
        float* line = ring.getWritePointer(c);
        float* y = output.getWritePointer(c);
        // Each channel starts from the same slot; the shared position moves on once, after the
        // last channel.
        p = position;
        for (int i = 0; i < n; ++i)
        {
            y[i] = line[p];
            line[p] = x[i];
            if (++p == length)
                p = 0;
        }
    }
    position = p;
}

PhaseRotation::PhaseRotation()
{
    // The order of registration fixes the indices: mode 0, link 1, angles from firstAngle on.
    // setParameterValue and processAdaptive rely on them.
    m_mode.initialize("Rotation mode", "", 0, 1, 0, 0);
    m_link.initialize("Link channels", "", true);
    addParameter(&m_mode);
    addParameter(&m_link);
    for (auto& angle : m_angles)
    {
        angle.initialize("Rotation", "Deg.", -180.0f, 180.0f, 0.0f, 1);
        addParameter(&angle);
    }
}

// At 44100 Hz, 8820 is even and becomes 8821. An odd count gives the kernel a centre tap, so its
// delay is a whole number of samples that m_directDelay can match.
int PhaseRotation::filterLengthFor(double sampleRate)
{
    const auto r = static_cast<long long>(std::nearbyint(sampleRate / 5.0));
    return static_cast<int>(r % 2 != 0 ? r : r + 1);
}

bool PhaseRotation::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Checked before the base stores and announces the formats.
    if (input.getSampleRate() != output.getSampleRate() || input.getNumChannels() > maxChannels)
        return false;
    BaseAudioProcessor::setFormat(input, output);
    const int channels = input.getNumChannels();
    const double rate = input.getSampleRate();
    if (channels < 1 || rate <= 0.0)
        return true;

    const int length = filterLengthFor(rate);
    const int half = (length - 1) / 2;
    Signal32 kernel(1, length, 0.0f);
    float* h = kernel.getWritePointer(0);
    // Ideal Hilbert taps: 2 / (k pi) at odd distances from the centre with opposite signs on the
    // two sides, zero elsewhere.
    for (int k = 1; k <= half; k += 2)
    {
        h[half + k] = static_cast<float>(2.0 / (k * pi));
        h[half - k] = static_cast<float>(-2.0 / (k * pi));
    }
    // The half-sample offset centres the Hann window on tap half, which keeps the taps
    // antisymmetric and with them the quarter-turn shift.
    for (int n = 0; n < length; ++n)
        h[n] = static_cast<float>(h[n] * (0.5 - 0.5 * std::cos(2.0 * pi * (n + 0.5) / length)));
    const Signal32 hilbert = kernel.createMultichannelSignal(channels);
    // A Hann window averages one half, so 2 / length brings the tap sum to about 1 and a constant
    // angle passes unchanged.
    const Signal32 smoothing = WindowFunctions::generateHannWindow(channels, length) * (2.0f / length);

    m_filterLength = length;
    m_hilbertFilter = std::make_unique<FirFilter>(hilbert);
    m_angleSmoothingFilter = std::make_unique<FirFilter>(smoothing);
    m_directEstimator.configure(length);
    m_hilbertEstimator.configure(length);
    // The blocks come before the reset: the run over silence moves the histories on, and reset
    // also gives the delay lines their lengths from the new m_filterLength.
    prepareBlocks(getEstimatedBlockSize() > 0 ? getEstimatedBlockSize() : 512);
    reset();
    return true;
}

void PhaseRotation::setEstimatedBlockSize(int samples)
{
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (samples > 0 && m_hilbertFilter)
    {
        prepareBlocks(samples);
        reset();
    }
}

void PhaseRotation::prepareBlocks(int n)
{
    const int channels = m_hilbertFilter ? m_hilbertFilter->getNumChannels() : 0;
    if (channels < 1 || n < 1)
        return;
    // Silence stays below publishThreshold, so this run writes no angle parameter.
    const Signal32 silence(channels, n, 0.0f);
    m_directDelay.process(silence, m_direct);
    m_hilbertFilter->processMultiple(silence, m_hilbert);
    processAdaptive(silence, m_direct, m_hilbert.front());
    m_output.ensureDimensions(channels, n);
}

ProcessingInfo PhaseRotation::getProcessingInfo() const
{
    ProcessingInfo info;
    // At 48000 Hz the kernel has 9601 taps: 4800 samples of latency in fixed mode, 4800 + 9601 =
    // 14401 in adaptive mode. Before a format, the integer division -1 / 2 gives 0.
    info.latency = (m_filterLength - 1) / 2 + (m_mode.getValue() == adaptive ? m_filterLength : 0);
    return info;
}

void PhaseRotation::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_hilbertFilter)
        m_hilbertFilter->reset();
    if (m_angleSmoothingFilter)
        m_angleSmoothingFilter->reset();
    const int half = m_filterLength > 0 ? (m_filterLength - 1) / 2 : 0;
    const int channels = m_hilbertFilter ? m_hilbertFilter->getNumChannels() : 0;
    m_directDelay.reset(channels, half);
    m_adaptiveDirectDelay.reset(channels, m_filterLength);
    m_adaptiveHilbertDelay.reset(channels, m_filterLength);
    m_directEstimator.reset();
    m_hilbertEstimator.reset();
    // Only the running averages restart from zero; the angle parameters keep their values.
    m_publishedAngles.fill(0.0f);
}

void PhaseRotation::setParameterValue(int index, float value, void* sender, bool notify)
{
    const float old = getParameterValue(index);
    BaseAudioProcessor::setParameterValue(index, value, sender, notify);
    // A change spreads only with a null sender and a step above 0.05. The negated comparison also
    // stops a NaN difference.
    if (isLoading() || !m_link.getValue() || !(std::abs(old - value) > 0.05f) || sender != nullptr)
        return;
    int source = 0;
    // Switching the link on spreads the first angle; switching it off has already returned above,
    // as m_link is then false.
    if (index == 1)
        source = firstAngle;
    else if (index >= firstAngle && index < firstAngle + maxChannels)
        source = index;
    else
        return;

    // Read after the base call, so the copies get the value as stored, not the raw argument.
    const float v = getParameterValue(source);
    for (int p = firstAngle; p < firstAngle + maxChannels; ++p)
    {
        if (p == index || !hasParameter(p))
            continue;
        ProcessorParameter* parameter = parameterAt(p);
        // An angle already in a gesture keeps its value. The flag set below also stops a linked
        // change made by a listener from reaching this angle again.
        if (parameter->m_gestureActive)
            continue;
        parameter->m_gestureActive = true;
        // A copy of the list: a listener may remove itself while it is told.
        for (auto* listener : std::vector<Listener*>(getListeners()))
            listener->parameterStartGesture(p);
        // The base version is called by name, since the override would start the linking again for
        // each copy.
        BaseAudioProcessor::setParameterValue(p, v, nullptr, notify);
        parameter->m_gestureActive = false;
        for (auto* listener : std::vector<Listener*>(getListeners()))
            listener->parameterEndGesture(p);
    }
}

Signal32 PhaseRotation::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int channels = input.getNumChannels();
    const int n = input.getNumSamples();
    // Nothing to filter: no format yet, an empty block, or a block the format does not describe.
    if (!m_hilbertFilter || n == 0 || channels != m_hilbertFilter->getNumChannels())
        return input;

    // Into kept blocks: the fixed angle's steady processing allocates nothing.
    m_directDelay.process(input, m_direct);
    m_hilbertFilter->processMultiple(input, m_hilbert);
    const Signal32& direct = m_direct;
    const Signal32& hilbert = m_hilbert.front();
    // Both paths are fed before mode and bypass are looked at, so their histories stay current
    // whichever branch returns.
    if (m_mode.getValue() == adaptive)
    {
        processAdaptive(input, direct, hilbert);
        return bypass ? m_delayedDirect : m_adaptiveOutput;
    }
    if (bypass)
        return direct;

    Signal32& output = m_output;
    output.ensureDimensions(channels, n);
    for (int c = 0; c < channels; ++c)
    {
        // Read once per block: 0 degrees gives the delayed input, 90 the Hilbert path, 180 the
        // delayed input inverted. The channel limit in setFormat keeps c inside m_angles.
        const auto phi = static_cast<float>(m_angles[static_cast<size_t>(c)].getValue() * pi / 180.0);
        const float cosine = std::cos(phi);
        const float sine = std::sin(phi);
        const float* xd = direct.getReadPointer(c);
        const float* xh = hilbert.getReadPointer(c);
        float* y = output.getWritePointer(c);
        for (int i = 0; i < n; ++i)
            y[i] = xd[i] * cosine + xh[i] * sine;
    }
    return output;
}

// Treats the asymmetry of a mix as the same mix of the asymmetries Ed and Eh: cos t * Ed + sin t *
// Eh vanishes at t = atan2(-Ed, Eh). Two measures of 0.3 give -45 degrees. The block must hold at
// least one sample, because the published mean divides by n; both callers see to that.
void PhaseRotation::processAdaptive(const Signal32& input, const Signal32& direct, const Signal32& hilbert)
{
    const int channels = input.getNumChannels();
    const int n = input.getNumSamples();
    m_hilbertEstimator.process(hilbert, m_hilbertMeasure);
    m_directEstimator.process(direct, m_directMeasure);

    // z = Eh - i Ed; linked channels share the sum of their measures.
    m_real.ensureDimensions(channels, n);
    m_imaginary.ensureDimensions(channels, n);
    // When linked, each channel gets the same sums and so the same angle, which keeps the phase
    // relations between channels.
    const bool linked = m_link.getValue();
    for (int c = 0; c < channels; ++c)
    {
        float* re = m_real.getWritePointer(c);
        float* im = m_imaginary.getWritePointer(c);
        if (!linked)
        {
            const float* eh = m_hilbertMeasure.getReadPointer(c);
            const float* ed = m_directMeasure.getReadPointer(c);
            for (int i = 0; i < n; ++i)
            {
                re[i] = eh[i];
                im[i] = -ed[i];
            }
            continue;
        }
        std::fill_n(re, n, 0.0f);
        std::fill_n(im, n, 0.0f);
        for (int k = 0; k < channels; ++k)
        {
            const float* eh = m_hilbertMeasure.getReadPointer(k);
            const float* ed = m_directMeasure.getReadPointer(k);
            for (int i = 0; i < n; ++i)
            {
                re[i] += eh[i];
                im[i] -= ed[i];
            }
        }
    }
    m_theta.ensureDimensions(channels, n);
    for (int c = 0; c < channels; ++c)
    {
        const float* zr = m_real.getReadPointer(c);
        const float* zi = m_imaginary.getReadPointer(c);
        float* t = m_theta.getWritePointer(c);
        for (int i = 0; i < n; ++i)
        {
            // Half a turn only flips the output's sign, so 2.0 becomes about -1.14. The first fold
            // gives at least -1.54, which the second test leaves alone.
            float angle = std::atan2(zi[i], zr[i]);
            if (angle > foldLimit)
                angle -= piFloat;
            if (angle < -foldLimit)
                angle += piFloat;
            t[i] = angle;
        }
    }
    m_angleSmoothingFilter->processMultiple(m_theta, m_smoothed);
    const Signal32& smoothed = m_smoothed.front();

    const double rate = m_inputFormat.getSampleRate();
    // The average's memory falls by a factor of 10 in half a second, whatever the block size: 480
    // samples at 48000 Hz keep about 0.955 of the old value.
    const auto g = static_cast<float>(std::pow(10.0, -n / (0.5 * rate)));
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = input.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            peak = std::max(peak, std::abs(x[i]));
    }
    // The peak covers all channels, so one loud channel lets the others publish too. A quieter
    // block leaves averages and parameters alone, while the rotation below goes on.
    if (peak > publishThreshold)
    {
        for (int c = 0; c < std::min(channels, maxChannels); ++c)
        {
            auto& published = m_publishedAngles[static_cast<size_t>(c)];
            double sum = 0.0;
            const float* q = smoothed.getReadPointer(c);
            for (int i = 0; i < n; ++i)
                sum += q[i];
            // The average feeds the parameters only; the mix below uses the smoothed angles. Fixed
            // mode reads these parameters, so it carries on from the last published angle.
            published = published * g + static_cast<float>(sum) * (1.0f - g) / static_cast<float>(n);
            setParameterValue(firstAngle + c, static_cast<float>(published * 180.0 / pi), nullptr, true);
        }
    }

    // The sliding window and the smoothing kernel each span m_filterLength samples and lag by
    // about half of that. Delaying both paths by one whole length puts the audio roughly at the
    // centre of what was measured.
    m_adaptiveDirectDelay.process(direct, m_delayedDirect);
    m_adaptiveHilbertDelay.process(hilbert, m_delayedHilbert);
    m_adaptiveOutput.ensureDimensions(channels, n);
    for (int c = 0; c < channels; ++c)
    {
        const float* q = smoothed.getReadPointer(c);
        const float* xd = m_delayedDirect.getReadPointer(c);
        const float* xh = m_delayedHilbert.getReadPointer(c);
        float* y = m_adaptiveOutput.getWritePointer(c);
        for (int i = 0; i < n; ++i)
            y[i] = std::cos(q[i]) * xd[i] + std::sin(q[i]) * xh[i];
    }
}

std::string PhaseRotation::getName() const
{
    return localization::translate("Rotate Phase");
}
} // namespace velmor::audio
