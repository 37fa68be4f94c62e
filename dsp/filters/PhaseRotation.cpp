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
    const Signal32 maxima = m_maximum.process(x);
    const Signal32 minima = m_minimum.process(x);
    Signal32 result(x.getNumChannels(), x.getNumSamples());
    for (int c = 0; c < x.getNumChannels(); ++c)
    {
        const float* mx = maxima.getReadPointer(c);
        const float* mn = minima.getReadPointer(c);
        float* r = result.getWritePointer(c);
        for (int n = 0; n < x.getNumSamples(); ++n)
            r[n] = 2.0f * mx[n] / (std::abs(mx[n] - mn[n]) + 1e-6f) - 1.0f;
    }
    return result;
}

PhaseRotation::PhaseRotation()
{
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
    for (int k = 1; k <= half; k += 2)
    {
        h[half + k] = static_cast<float>(2.0 / (k * pi));
        h[half - k] = static_cast<float>(-2.0 / (k * pi));
    }
    for (int n = 0; n < length; ++n)
        h[n] = static_cast<float>(h[n] * (0.5 - 0.5 * std::cos(2.0 * pi * (n + 0.5) / length)));
    const Signal32 hilbert = kernel.createMultichannelSignal(channels);
    const Signal32 smoothing = WindowFunctions::generateHannWindow(channels, length) * (2.0f / length);

    m_filterLength = length;
    m_hilbertFilter = std::make_unique<FirFilter>(hilbert);
    m_angleSmoothingFilter = std::make_unique<FirFilter>(smoothing);
    m_directEstimator.configure(length);
    m_hilbertEstimator.configure(length);
    reset();
    return true;
}

ProcessingInfo PhaseRotation::getProcessingInfo() const
{
    ProcessingInfo info;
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
    m_directRing =
        Signal32(std::max(m_hilbertFilter ? m_hilbertFilter->getNumChannels() : 0, 1), std::max(half, 1), 0.0f);
    m_directRingPosition = 0;
    m_adaptiveDirectDelay = Delay<float>();
    m_adaptiveDirectDelay.delay = m_filterLength;
    m_adaptiveHilbertDelay = Delay<float>();
    m_adaptiveHilbertDelay.delay = m_filterLength;
    m_directEstimator.reset();
    m_hilbertEstimator.reset();
    m_publishedAngles.fill(0.0f);
}

void PhaseRotation::setParameterValue(int index, float value, void* sender, bool notify)
{
    const float old = getParameterValue(index);
    BaseAudioProcessor::setParameterValue(index, value, sender, notify);
    if (isLoading() || !m_link.getValue() || !(std::abs(old - value) > 0.05f) || sender != nullptr)
        return;
    int source = 0;
    if (index == 1)
        source = firstAngle;
    else if (index >= firstAngle && index < firstAngle + maxChannels)
        source = index;
    else
        return;

    const float v = getParameterValue(source);
    for (int p = firstAngle; p < firstAngle + maxChannels; ++p)
    {
        if (p == index || !hasParameter(p))
            continue;
        ProcessorParameter* parameter = parameterAt(p);
        if (parameter->m_gestureActive)
            continue;
        parameter->m_gestureActive = true;
        // A copy of the list: a listener may remove itself while it is told.
        for (auto* listener : std::vector<Listener*>(getListeners()))
            listener->parameterStartGesture(p);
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
    delayDirect(input);
    m_hilbertFilter->processMultiple(input, m_hilbert);
    const Signal32& direct = m_direct;
    const Signal32& hilbert = m_hilbert.front();
    if (m_mode.getValue() == adaptive)
    {
        Signal32 delayedDirect;
        Signal32 output = processAdaptive(input, direct, hilbert, delayedDirect);
        return bypass ? delayedDirect : output;
    }
    if (bypass)
        return direct;

    Signal32& output = m_output;
    output.ensureDimensions(channels, n);
    for (int c = 0; c < channels; ++c)
    {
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

void PhaseRotation::delayDirect(const Signal32& input)
{
    const int channels = input.getNumChannels();
    const int n = input.getNumSamples();
    const int half = (m_filterLength - 1) / 2;
    m_direct.ensureDimensions(channels, n);
    if (half < 1)
    {
        for (int c = 0; c < channels; ++c)
            std::copy_n(input.getReadPointer(c), n, m_direct.getWritePointer(c));
        return;
    }
    int position = m_directRingPosition;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = input.getReadPointer(c);
        float* ring = m_directRing.getWritePointer(c);
        float* y = m_direct.getWritePointer(c);
        position = m_directRingPosition;
        for (int i = 0; i < n; ++i)
        {
            y[i] = ring[position];
            ring[position] = x[i];
            if (++position == half)
                position = 0;
        }
    }
    m_directRingPosition = position;
}

Signal32 PhaseRotation::processAdaptive(const Signal32& input, const Signal32& direct, const Signal32& hilbert,
                                        Signal32& delayedDirect)
{
    const int channels = input.getNumChannels();
    const int n = input.getNumSamples();
    const Signal32 eh = m_hilbertEstimator.process(hilbert);
    const Signal32 ed = m_directEstimator.process(direct);

    // z = Eh - i Ed; linked channels share the sum of their measures.
    Signal32 re = eh;
    Signal32 im = -ed;
    if (m_link.getValue())
    {
        const Signal32 sumRe = Signal32::sumChannels(re);
        const Signal32 sumIm = Signal32::sumChannels(im);
        re = sumRe.createMultichannelSignal(channels);
        im = sumIm.createMultichannelSignal(channels);
        if (channels == 1)
        {
            re = sumRe;
            im = sumIm;
        }
    }
    Signal32 theta(channels, n);
    for (int c = 0; c < channels; ++c)
    {
        const float* zr = re.getReadPointer(c);
        const float* zi = im.getReadPointer(c);
        float* t = theta.getWritePointer(c);
        for (int i = 0; i < n; ++i)
        {
            float angle = std::atan2(zi[i], zr[i]);
            if (angle > foldLimit)
                angle -= piFloat;
            if (angle < -foldLimit)
                angle += piFloat;
            t[i] = angle;
        }
    }
    const Signal32 smoothed = m_angleSmoothingFilter->processMultiple(theta).front();

    const double rate = m_inputFormat.getSampleRate();
    const auto g = static_cast<float>(std::pow(10.0, -n / (0.5 * rate)));
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = input.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            peak = std::max(peak, std::abs(x[i]));
    }
    if (peak > publishThreshold)
    {
        for (int c = 0; c < std::min(channels, maxChannels); ++c)
        {
            auto& published = m_publishedAngles[static_cast<size_t>(c)];
            double sum = 0.0;
            const float* q = smoothed.getReadPointer(c);
            for (int i = 0; i < n; ++i)
                sum += q[i];
            published = published * g + static_cast<float>(sum) * (1.0f - g) / static_cast<float>(n);
            setParameterValue(firstAngle + c, static_cast<float>(published * 180.0 / pi), nullptr, true);
        }
    }

    delayedDirect = m_adaptiveDirectDelay.process(direct);
    const Signal32 delayedHilbert = m_adaptiveHilbertDelay.process(hilbert);
    Signal32 output(channels, n);
    for (int c = 0; c < channels; ++c)
    {
        const float* q = smoothed.getReadPointer(c);
        const float* xd = delayedDirect.getReadPointer(c);
        const float* xh = delayedHilbert.getReadPointer(c);
        float* y = output.getWritePointer(c);
        for (int i = 0; i < n; ++i)
            y[i] = std::cos(q[i]) * xd[i] + std::sin(q[i]) * xh[i];
    }
    return output;
}

std::string PhaseRotation::getName() const
{
    return localization::translate("Rotate Phase");
}
} // namespace velmor::audio
