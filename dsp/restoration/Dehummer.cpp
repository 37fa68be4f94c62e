#include "dsp/restoration/Dehummer.h"

#include "dsp/blocks/IirCoefficients.h"
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/restoration/MidSide.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal64.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace velmor::audio
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr float lowestFundamental = 40.0f;
constexpr float highestFundamental = 500.0f;
// Narrow enough that a harmonic's measurement averages the noise over about 0.6 s.
constexpr double analysisBandwidth = 0.5;
// The share of the harmonics' frequency estimate taken per block: averages its scatter over
// about five blocks.
constexpr float followingGain = 0.2f;

int blockSizeFor(double rate, double divisor)
{
    return nearestPowerOfTwo(static_cast<int>(rate / divisor));
}
} // namespace

Dehummer::Dehummer() : m_parameters([this](ProcessorParameter* parameter) { addParameter(parameter); })
{
    m_parameters.addFloat("Frequency", "Hz", lowestFundamental, highestFundamental, 50.0f, 2, 1);
    m_parameters.addBool("Auto Fine-tune", false);
    m_parameters.addFloat("Sensitivity", "%", 0.0f, 100.0f, 10.0f, 1);
    m_parameters.addFloat("Adaptivity", "Hz/s", 0.0f, 80.0f, 15.0f, 1);
    m_parameters.addInt("Harmonics", "", 1, maximumHarmonics, 1);
    m_parameters.addBool("Odd Harmonics", false);
    m_parameters.addBool("Notch-filter", false);
    m_parameters.addBool("MS Mode", false);
    m_parameters.addBool("Solo Hum", false);
    for (auto& analyser : m_analysers)
        analyser.threshold = 10.0f;
}

Dehummer::~Dehummer() = default;

bool Dehummer::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!isRestorableFormat(input, output))
        return false;
    const double rate = input.getSampleRate();
    const int channels = input.getNumChannels();
    const int analysisSize = blockSizeFor(rate, 10.0);
    const int blockSize = blockSizeFor(rate, 25.0);
    if (analysisSize < 4 || blockSize < 1)
        return false;
    BaseAudioProcessor::setFormat(input, output);
    m_channelCount = channels;
    m_sampleRate = rate;
    m_analysisSize = analysisSize;
    m_blockSize = blockSize;
    for (auto& analyser : m_analysers)
    {
        analyser.channels = channels;
        analyser.sampleRate = rate;
        analyser.threshold = value(sensitivity);
    }
    if (m_analysisTransform.getLength() != analysisSize)
        m_analysisTransform.allocate(analysisSize);
    if (m_spectrumTransform.getLength() != 4 * analysisSize)
        m_spectrumTransform.allocate(4 * analysisSize);
    reset();
    return true;
}

ProcessingInfo Dehummer::getProcessingInfo() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ProcessingInfo info;
    info.processingKind = ProcessingInfo::streaming;
    info.processingDelay = isOn(notchFilter) ? 0 : m_blockSize;
    info.latency = 0;
    info.lengthRatio = 1.0;
    info.length = 0;
    return info;
}

void Dehummer::setParameterValue(int index, float newValue, void* sender, bool notify)
{
    // A restored on-value is kept, so that the state reads back as saved, but it requests
    // nothing: the next analysis frame switches it off without a fine-tune.
    if (index == autoFineTune)
        m_fineTuneRequested = newValue >= 0.5f && !isLoading();
    BaseAudioProcessor::setParameterValue(index, newValue, sender, notify);
}

void Dehummer::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto& analyser : m_analysers)
        analyser.reset();
    for (auto& notch : m_notches)
        notch.reset();
    m_analysisQueue.clear();
    m_removalInput.clear();
    m_removalOutput.clear();
    m_dryQueue.clear();
    {
        std::lock_guard<std::mutex> spectrum(m_spectrumMutex);
        m_humSpectrum = Signal32();
    }
    m_analysisWindow.clear();
    m_previousSpectrum.clear();
    m_trackedFundamental = value(frequency);
    m_blockFundamental = m_trackedFundamental;
}

void Dehummer::flush()
{
    reset();
}

float Dehummer::getTrackedFundamental() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_trackedFundamental;
}

Signal32 Dehummer::getHumSpectrum() const
{
    std::lock_guard<std::mutex> lock(m_spectrumMutex);
    return m_humSpectrum;
}

int64_t Dehummer::getNumQueuedForAnalysis() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_analysisQueue.getNumSamples();
}

int Dehummer::harmonicNumber(int slot) const
{
    return isOn(oddHarmonics) ? 2 * slot + 1 : slot + 1;
}

Signal32 Dehummer::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_analysisSize == 0 || m_blockSize == 0)
        return input;
    const auto& parameters = getParameters();
    if (parameters[frequency]->fetchChanged())
        m_trackedFundamental = value(frequency);
    if (parameters[sensitivity]->fetchChanged())
        for (auto& analyser : m_analysers)
            analyser.threshold = value(sensitivity);
    for (auto* parameter : parameters)
        if (parameter != nullptr)
            parameter->fetchChanged();

    // Every whole analysis frame is taken, so that long blocks do not pile up in the queue.
    m_analysisQueue.add(input);
    while (m_analysisQueue.getNumSamples() >= m_analysisSize)
    {
        trackFundamental();
        m_analysisQueue.skip(m_blockSize);
    }

    m_dryQueue.add(input);
    const bool midSideMode = isOn(msMode) && m_inputFormat.getNumChannels() == 2 && input.getNumChannels() == 2;
    const Signal32 source = midSideMode ? midSide(input) : input;
    Signal32 output = isOn(notchFilter) ? processWithNotchFilters(source) : processWithSinusoidals(source);
    // The removal runs under bypass too, so that its filters and trackers stay in step and the
    // output keeps its timing.
    if (bypass)
        return m_dryQueue.get(output.getNumSamples());
    m_dryQueue.skip(output.getNumSamples());
    return midSideMode && output.getNumChannels() == 2 ? midSide(output) : output;
}

void Dehummer::trackFundamental()
{
    const int n1 = m_analysisSize;
    const int n2 = m_blockSize;
    const int bins = n1 / 2 + 1;
    const Signal32 queued = m_analysisQueue.peek(n1);
    const int channels = queued.getNumChannels();
    if (static_cast<int>(m_analysisWindow.size()) != n1)
    {
        m_analysisWindow.resize(static_cast<size_t>(n1));
        for (int i = 0; i < n1; ++i)
            m_analysisWindow[static_cast<size_t>(i)] = static_cast<float>(
                (0.54 - 0.46 * std::cos(twoPi * (i + 0.5) / n1)) * 4.0 / (static_cast<double>(n1) * channels));
    }
    Signal32 frame(1, n1, 0.0f);
    float* mono = frame.getWritePointer(0);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = queued.getReadPointer(c);
        for (int i = 0; i < n1; ++i)
            mono[i] += x[i];
    }
    for (int i = 0; i < n1; ++i)
        mono[i] *= m_analysisWindow[static_cast<size_t>(i)];

    ComplexSignal32 spectrum(1, bins);
    m_analysisTransform.forwardReal(frame, spectrum);
    const auto* x = spectrum.getReadPointer(0);
    // Only the bins around the fundamental are looked at: their magnitudes and phases are taken
    // where needed, from this frame's values and the previous frame's.
    const bool havePrevious = static_cast<int>(m_previousSpectrum.size()) == bins;

    const float f = m_trackedFundamental;
    float estimate = f;
    const int k = static_cast<int>(f * n1 / m_sampleRate + 0.5);
    if (k >= 2 && k < n1 / 2)
    {
        const auto a = [&](int i) { return std::abs(x[i]); };
        int p = k - 1;
        if (a(k) > a(k - 1))
            p = k;
        if (a(k + 1) > std::max(a(k - 1), a(k)))
            p = k + 1;
        const float dphi =
            havePrevious ? std::arg(x[p]) - std::arg(m_previousSpectrum[static_cast<size_t>(p)]) : 0.0f;
        constexpr float twoPiF = 6.2831855f;
        float d =
            std::fmod(dphi - static_cast<float>(p) * twoPiF * static_cast<float>(n2) / static_cast<float>(n1), twoPiF);
        if (d < -3.14159265f)
            d += twoPiF;
        estimate = static_cast<float>(m_sampleRate * (static_cast<double>(p) / n1 + d / (twoPi * n2)));
    }

    if (isOn(autoFineTune))
    {
        if (m_fineTuneRequested)
            setParameterValue(frequency, estimate, nullptr, true);
        setParameterValue(autoFineTune, 0.0f, nullptr, true);
        getParameters()[frequency]->fetchChanged();
    }
    // The re-synthesis needs the fundamental far closer than one frame's estimate gives it in
    // noise; there the harmonics' own phases steer it, block by block (followFundamental).
    if (isOn(notchFilter))
        followFundamental(estimate, 1.0f);

    // The display spectrum, zero-padded four times: rises at once, falls at 96 dB per second.
    Signal32 padded(1, 4 * n1, 0.0f);
    std::copy(mono, mono + n1, padded.getWritePointer(0));
    ComplexSignal32 fine(1, 2 * n1 + 1);
    m_spectrumTransform.forwardReal(padded, fine);
    Signal32 fineMagnitudes = fine.getMagnitudeSignal();
    {
        std::lock_guard<std::mutex> lock(m_spectrumMutex);
        if (m_humSpectrum.getNumSamples() == 2 * n1 + 1 && m_humSpectrum.getNumChannels() == 1)
        {
            const auto alpha = static_cast<float>(std::pow(10.0, -96.0 * n2 / m_sampleRate / 20.0));
            Signal32 updated = m_humSpectrum;
            float* s = updated.getWritePointer(0);
            const float* m = fineMagnitudes.getReadPointer(0);
            for (int i = 0; i < 2 * n1 + 1; ++i)
            {
                const float d = m[i] - s[i];
                s[i] += std::max(d, 0.0f) + (1.0f - alpha) * std::min(d, 0.0f);
            }
            m_humSpectrum = updated;
        }
        else
            m_humSpectrum = fineMagnitudes;
    }
    m_previousSpectrum.assign(x, x + bins);
}

void Dehummer::followFundamental(float estimate, float gain)
{
    const float f = m_trackedFundamental;
    if (m_blockSize * value(adaptivity) / m_sampleRate > std::abs(f - estimate))
        m_trackedFundamental = f + gain * (estimate - f);
    else
        m_trackedFundamental = 0.7f * f + 0.3f * value(frequency);
    // Below the range a period may outgrow the block, which then measures nothing.
    m_trackedFundamental = std::clamp(m_trackedFundamental, lowestFundamental, highestFundamental);
}

Signal32 Dehummer::processWithNotchFilters(const Signal32& input)
{
    m_removalInput.add(input);
    const int count = static_cast<int>(value(harmonics));
    const bool solo = isOn(soloHum);
    while (m_removalInput.getNumSamples() > 0)
    {
        const Signal32 block =
            m_removalInput.get(static_cast<int>(std::min<int64_t>(m_removalInput.getNumSamples(), m_blockSize)));
        Signal64 y = block.toSignal64();
        for (int slot = 0; slot < count; ++slot)
        {
            const float fh = static_cast<float>(harmonicNumber(slot)) * m_trackedFundamental;
            if (!(0.49f * static_cast<float>(m_sampleRate) > fh))
                continue;
            m_notches[static_cast<size_t>(slot)].setFilter(block.getNumChannels(),
                                                           IirCoefficients::createBandPass(fh, 25.0, m_sampleRate));
            const Signal64 bp = m_notches[static_cast<size_t>(slot)].process(y);
            for (int c = 0; c < y.getNumChannels(); ++c)
            {
                double* out = y.getWritePointer(c);
                const double* b = bp.getReadPointer(c);
                for (int i = 0; i < y.getNumSamples(); ++i)
                    out[i] -= b[i];
            }
        }
        const Signal32 kept = y.toSignal32();
        m_removalOutput.add(solo ? Signal32(block - kept) : kept);
    }
    return m_removalOutput.get(static_cast<int>(m_removalOutput.getNumSamples()));
}

Signal32 Dehummer::processWithSinusoidals(const Signal32& input)
{
    m_removalInput.add(input);
    const bool solo = isOn(soloHum);
    while (m_removalInput.getNumSamples() > m_blockSize)
    {
        const Signal32 block = m_removalInput.get(m_blockSize);
        const Signal32 hum = synthesiseHum(block);
        m_removalOutput.add(solo ? hum : Signal32(block - hum));
    }
    const auto available = static_cast<int>(m_removalOutput.getNumSamples());
    if (available == 0)
        return Signal32(std::max(1, input.getNumChannels()), 0);
    return m_removalOutput.get(available);
}

Signal32 Dehummer::synthesiseHum(const Signal32& block)
{
    const int channels = block.getNumChannels();
    const int length = block.getNumSamples();
    const int count = static_cast<int>(value(harmonics));
    const int period = static_cast<int>(std::nearbyint(m_sampleRate / m_trackedFundamental));
    // Each pass advances by the whole periods that fit the block; without one the warm-up ends.
    const int advance = period > 0 ? length - length % period : 0;
    Signal32 y = block;
    // The band-passes run in double precision; this copy follows y.
    Signal64 y64 = block.toSignal64();
    double weightedSum = 0.0;
    double weights = 0.0;
    for (int slot = 0; slot < count; ++slot)
    {
        auto& analyser = m_analysers[static_cast<size_t>(slot)];
        const double fh = static_cast<double>(harmonicNumber(slot) * m_trackedFundamental);
        if (fh > 0.49 * m_sampleRate)
            continue;
        analyser.bandPass.setFilter(channels,
                                    IirCoefficients::createBandPass(fh, fh / analysisBandwidth, m_sampleRate));
        if (analyser.firstBlock && period > 0 && period <= length && advance > 0)
        {
            const Signal64 head = Signal32(y.extractSection(0, period)).toSignal64();
            for (int counter = 0; counter < static_cast<int>(m_sampleRate); counter += advance)
                analyser.bandPass.process(head);
        }
        const Signal32 bp = analyser.bandPass.process(y64).toSignal32();
        for (int c = 0; c < channels; ++c)
        {
            float a = 0.0f;
            float theta = 0.0f;
            float ratio = 1.0f;
            float correction = 0.0f;
            analyser.analyseSignal(bp, c, static_cast<float>(fh), a, theta, ratio, correction);
            if (!analyser.firstBlock)
            {
                // Inverse-variance weights for equal noise: the phase of harmonic h measures
                // the fundamental h times more finely.
                const double w = std::pow(analyser.getMeasuredAmplitude(c) * harmonicNumber(slot), 2.0);
                weightedSum += w * (m_blockFundamental + analyser.getPhaseDeviation(c) * m_sampleRate /
                                                             (twoPi * harmonicNumber(slot) * length));
                weights += w;
            }
            // A complex rotator in double precision: amplitude and phase glide from the
            // analyser's start values to its prediction for the next block.
            const double g = std::pow(static_cast<double>(ratio), 1.0 / length);
            const double increment = correction / static_cast<double>(length) + twoPi * fh / m_sampleRate;
            // Four interleaved rotators, each stepping four samples, so that the multiplications
            // do not wait on one another.
            constexpr int lanes = 4;
            const double stepRe = std::pow(g, lanes) * std::cos(lanes * increment);
            const double stepIm = std::pow(g, lanes) * std::sin(lanes * increment);
            double zRe[lanes];
            double zIm[lanes];
            for (int l = 0; l < lanes; ++l)
            {
                const double m = a * std::pow(g, l);
                zRe[l] = m * std::cos(theta + l * increment);
                zIm[l] = m * std::sin(theta + l * increment);
            }
            float* out = y.getWritePointer(c);
            double* out64 = y64.getWritePointer(c);
            for (int j = 0; j < length; j += lanes)
            {
                for (int l = 0; l < lanes && j + l < length; ++l)
                {
                    out[j + l] -= static_cast<float>(zRe[l]);
                    out64[j + l] = out[j + l];
                }
                for (int l = 0; l < lanes; ++l)
                {
                    const double re = zRe[l] * stepRe - zIm[l] * stepIm;
                    zIm[l] = zRe[l] * stepIm + zIm[l] * stepRe;
                    zRe[l] = re;
                }
            }
        }
        analyser.firstBlock = false;
    }
    m_blockFundamental = m_trackedFundamental;
    if (!isOn(notchFilter))
        followFundamental(weights > 0.0 ? static_cast<float>(weightedSum / weights) : m_trackedFundamental,
                          followingGain);
    return block - y;
}
} // namespace velmor::audio
