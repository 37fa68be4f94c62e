#include "dsp/restoration/declick/Vizivoder.h"

#include "dsp/restoration/BinSmoothing.h"
#include "dsp/restoration/MidSide.h"
#include "dsp/restoration/declick/VizivoderKernels.h"
#include "dsp/signal/VectorOperations.h"
#include "dsp/signal/WriteZeros.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <utility>

namespace velmor::audio
{
using namespace vizivoder;

Vizivoder::Vizivoder() : m_parameters([this](ProcessorParameter* parameter) { addParameter(parameter); })
{
    auto addFloat = [this](const std::string& name, const std::string& unit, float minimum, float maximum,
                           float defaultValue, int scale = 0)
    { m_parameters.addFloat(name, unit, minimum, maximum, defaultValue, 1, scale); };
    auto addBool = [this](const std::string& name, bool defaultValue) { m_parameters.addBool(name, defaultValue); };
    addBool("Enable Decrackle", true);
    addFloat("Crackle Sensitivity", "%", 0.0f, 100.0f, 50.0f);
    addBool("Enable Vizivod", true);
    addFloat("Click Sensitivity", "%", 0.0f, 100.0f, 50.0f);
    addFloat("Click Expand", "ms", 0.1f, 5.0f, 1.0f);
    addFloat("Click Time Skew", "%", -100.0f, 100.0f, 0.0f);
    addBool("Enable Dethump", false);
    addFloat("Thump Sensitivity", "%", 0.0f, 100.0f, 50.0f);
    addFloat("Thump Cut-off", "Hz", 20.0f, 350.0f, 200.0f, 1);
    addBool("MS Mode", false);
    addBool("Solo Noise", false);
    lastStatisticsTime = std::chrono::system_clock::now();
    m_passWindowedFrame = false;
}

Vizivoder::~Vizivoder() = default;

bool Vizivoder::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!isRestorableFormat(input, output))
        return false;
    const double rate = input.getSampleRate();
    const int channels = input.getNumChannels();
    const int frameSize = nearestPowerOfTwo(static_cast<int>(rate / 25.0));
    if (frameSize < 8)
        return false;
    BaseAudioProcessor::setFormat(input, output);
    m_channelCount = channels;
    m_sampleRate = rate;
    auto taps = static_cast<int>(std::nearbyint(rate * 0.0004));
    if (taps % 2 == 0)
        ++taps;
    m_maskSmoother = normalisedHann(taps);
    m_spread.assign(static_cast<size_t>(frameSize + 4 * (taps / 2)), 0.0f);
    configureFrames(frameSize, frameSize / 4);
    m_referenceRiseCoefficient = static_cast<float>(1.0 - std::pow(2.0, -m_hopSize / (0.05 * rate)));
    const int bins = frameSize / 2 + 1;
    m_tonal = Signal32(channels, bins, 0.0f);
    m_repairTonal = Signal32(channels, bins, 0.0f);
    // 1.5 kHz either side.
    m_prominenceHalfWidth = static_cast<int>(std::lround(1500.0 * frameSize / rate));
    m_prominenceSums.assign(static_cast<size_t>(bins), 0.0);
    m_prominentMaxima.assign(static_cast<size_t>(bins), 0);
    m_detection = Signal32(channels, frameSize, 1.0f);
    m_crackleDetection = Signal32(channels, frameSize, 1.0f);
    m_windowSpectrum = ComplexSignal32(1, bins);
    m_fft.forwardReal(m_analysisWindow.extractChannels(0, 1), m_windowSpectrum);
    m_sortBuffer.reserve(static_cast<size_t>(frameSize));
    // The frame, a hop and the largest block expected before the output catches up.
    m_dryQueue.reserve(channels, 2 * frameSize + std::max(getEstimatedBlockSize(), 8192));
    m_forward.resize(static_cast<size_t>(frameSize));
    m_backward.resize(static_cast<size_t>(frameSize));
    m_envelope.resize(static_cast<size_t>(frameSize));
    m_centre.resize(static_cast<size_t>(frameSize));
    m_means.assign(static_cast<size_t>(channels), 0.0f);
    m_weightSpans.assign(static_cast<size_t>(channels), {0, 0});
    m_clickPrefix.assign(static_cast<size_t>(frameSize + 1), 0);
    // Enough poles for the partials of a few notes across a gap of 2 ms and the smoothing.
    m_order = std::clamp(static_cast<int>(std::lround(rate * 0.001)), 8, frameSize / 8);
    m_predictor.assign(static_cast<size_t>(m_order + 1), 0.0);
    // Detection needs only the spectrum's outline: half a millisecond of poles.
    m_detectionOrder = std::max(1, std::min(static_cast<int>(std::lround(rate * 0.0005)), frameSize / 16));
    m_detectionPredictors.assign(static_cast<size_t>(channels * (m_detectionOrder + 1)), 0.0);
    m_detectionCorrelation = Signal32(channels, frameSize, 0.0f);
    m_forwardErrors.assign(static_cast<size_t>(frameSize), 0.0f);
    m_bothErrors.assign(static_cast<size_t>(frameSize), 0.0f);
    m_levelScratch.assign(static_cast<size_t>(frameSize), 0.0f);
    // At least a sample per quarter.
    m_soundingBlock = std::max(4, static_cast<int>(std::lround(rate * soundingBlockSeconds)));
    m_sounding.assign(static_cast<size_t>(frameSize), 1);
    m_ownPredictor.assign(static_cast<size_t>(m_order + 1), 0.0);
    m_covariance.assign(static_cast<size_t>((m_order + 1) * (m_order + 1)), 0.0);
    m_modelInput.assign(static_cast<size_t>(frameSize), 0.0);
    m_modelRunSums.assign(static_cast<size_t>(2 * (m_order + 1)), 0.0);
    m_damaged.assign(static_cast<size_t>(frameSize), 0);
    m_gapState.assign(static_cast<size_t>(frameSize), 0);
    m_sure.assign(static_cast<size_t>(frameSize), 0);
    m_nearLevel.assign(static_cast<size_t>(frameSize), 0);
    m_savedUnknowns.reserve(static_cast<size_t>(frameSize));
    m_contextValues.assign(static_cast<size_t>(frameSize), 0.0f);
    m_periodShift.assign(static_cast<size_t>(frameSize), 0);
    m_periodGain.assign(static_cast<size_t>(frameSize), 0.0);
    m_contextMask.assign(static_cast<size_t>(frameSize), 0.0f);
    m_periodic.assign(static_cast<size_t>(frameSize), 0.0f);
    {
        // Half a sine of each length a smooth pop may have, one row a length.
        const int stride = static_cast<int>(rate * popLongestSeconds) + 2;
        m_halfSines.assign(static_cast<size_t>(stride) * static_cast<size_t>(stride), 0.0f);
        for (int length = 1; length < stride; ++length)
            for (int i = 0; i < length; ++i)
                m_halfSines[static_cast<size_t>(length * stride + i)] =
                    static_cast<float>(std::sin(twoPi / 2.0 * (i + 0.5) / length));
    }
    m_rawErrors.assign(static_cast<size_t>(frameSize), 0.0);
    m_candidateWeights.assign(static_cast<size_t>(frameSize), 0.0f);
    m_popCandidates.clear();
    m_popCandidates.reserve(maximumPopCandidates);
    m_pulseBackward.assign(static_cast<size_t>(frameSize), 0.0);
    m_trial.assign(static_cast<size_t>(frameSize), 0.0f);
    m_longSpan.assign(static_cast<size_t>(frameSize), 0);
    m_damagedBefore.assign(static_cast<size_t>(frameSize + 1), 0);
    m_crackleThresholds.assign(static_cast<size_t>(channels), 0.0f);
    // Two columns of the factor's inverse, side by side.
    m_column.assign(static_cast<size_t>(varianceColumns * frameSize), 0.0);
    m_errorVariance.assign(static_cast<size_t>(frameSize), 0.0);
    m_predictorCorrelation.assign(static_cast<size_t>(m_order + 1), 0.0);
    m_unknowns.clear();
    m_unknowns.reserve(static_cast<size_t>(frameSize));
    m_known.assign(static_cast<size_t>(frameSize), 0.0);
    m_rhs.assign(static_cast<size_t>(frameSize), 0.0);
    m_band.reset(new double[static_cast<size_t>(frameSize) * static_cast<size_t>(m_order + 1)]);
    m_runBand.reset(new double[static_cast<size_t>(frameSize) * static_cast<size_t>(m_order + 1)]);
    m_bandColumn.assign(static_cast<size_t>(m_order + 1), 0.0);
    m_runLength = 0;
    for (Signal32* x : {&m_referenceMagnitudes, &m_previousMagnitudes, &m_magnitudes, &m_limited, &m_impulseEstimate})
        *x = Signal32(channels, bins, 0.0f);
    m_passedTail = Signal32(channels, frameSize / 2, 0.0f);
    m_passedEarlier = Signal32(channels, frameSize / 4, 0.0f);
    for (Signal32* x :
         {&m_clickMask, &m_popMask, &m_impulse, &m_windowed, &m_kept, &m_weights, &m_y, &m_z, &m_correlation})
        *x = Signal32(channels, frameSize, 0.0f);
    for (ComplexSignal32* x : {&m_offsetSpectrum, &m_centred, &m_phasors, &m_flat, &m_rebuilt, &m_work, &m_output})
    {
        // Written here, so that the first frame does not bring their pages in.
        *x = ComplexSignal32(channels, bins);
        writeZeros(*x);
    }
    reset();
    return true;
}

void Vizivoder::generateWindows()
{
    const int n = m_frameSize;
    const int h = m_hopSize;
    if (n < 1 || h < 1)
    {
        m_analysisWindow = Signal32();
        m_synthesisWindow = Signal32();
        return;
    }
    // Analysis times synthesis is a Hann window times 2h / N^2: four hops of it sum to 1 / N,
    // which cancels the unscaled inverse transform.
    Signal32 analysis(1, n);
    Signal32 synthesis(1, n);
    for (int i = 0; i < n; ++i)
    {
        const double w = std::sqrt(0.5 - 0.5 * std::cos(twoPi * (i + 0.5) / n));
        analysis.getWritePointer(0)[i] = static_cast<float>(w);
        synthesis.getWritePointer(0)[i] = static_cast<float>(w * 2.0 * h / (static_cast<double>(n) * n));
    }
    const int channels = std::max(1, m_inputFormat.getNumChannels());
    m_analysisWindow = analysis.createMultichannelSignal(channels);
    m_synthesisWindow = synthesis.createMultichannelSignal(channels);
    m_synthesisOffset = 0;
    m_overlapCount = 4;
}

void Vizivoder::flush()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseSpectralProcessor::flush();
    m_dryQueue.clear();
}

void Vizivoder::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    flush();
    m_hasReference = false;
    m_hasPrevious = false;
    m_hasMask = false;
    m_hasPassedTail = false;
    m_hasPassedEarlier = false;
    m_impulsePeak = 0.0f;
    m_previousOnset = 0.0f;
    m_levelPeak = 0.0f;
    m_frameCounter = 0;
    std::lock_guard<std::mutex> statistics(statisticsMutex);
    clickCount = 0;
    crackleCount = 0;
}

Signal32 Vizivoder::getClickMask() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_hasMask ? m_clickMask : Signal32();
}

Signal32 Vizivoder::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_dryQueue.add(input);
    const bool midSideMode = isOn(msMode) && m_inputFormat.getNumChannels() == 2 && input.getNumChannels() == 2;
    if (midSideMode)
        midSide(input, m_midSideInput);
    else if (input.getNumChannels() == 2)
        prepareMidSide(input.getNumSamples(), m_midSideInput, m_midSideOutput);
    Signal32 output = BaseSpectralProcessor::process(midSideMode ? m_midSideInput : input, bypass);
    const int n = std::min(output.getNumSamples(), m_dryQueue.getNumSamples());
    if (bypass)
    {
        m_dryQueue.get(n, m_dry);
        return m_dry;
    }
    const bool joinMidSide = midSideMode && output.getNumChannels() == 2;
    if (joinMidSide)
        midSide(output, m_midSideOutput);
    Signal32 result = keepDigitalSilence(joinMidSide ? m_midSideOutput : output, n);
    m_dryQueue.skip(n);
    return result;
}

const Signal32& Vizivoder::keepDigitalSilence(const Signal32& output, int n)
{
    // Every frame that reaches into digital silence, from the music beside it or from a click
    // filled in it, leaves the rounding of its transforms there: silence in stays silence out.
    // The output is copied only when there is such rounding to take back.
    bool copied = false;
    const int channels = std::min(output.getNumChannels(), m_dryQueue.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        const float* runs[2];
        int counts[2];
        n = m_dryQueue.oldest(c, n, runs[0], counts[0], runs[1]);
        counts[1] = n - counts[0];
        const float* out = (copied ? m_silenceKept : output).getReadPointer(c);
        float* kept = copied ? m_silenceKept.getWritePointer(c) : nullptr;
        for (int r = 0, i = 0; r < 2; ++r)
            for (int k = 0; k < counts[r]; ++k, ++i)
            {
                if (runs[r][k] != 0.0f || out[i] == 0.0f || std::abs(out[i]) >= silentRounding)
                    continue;
                if (!copied)
                {
                    m_silenceKept.ensureDimensions(output.getNumChannels(), output.getNumSamples());
                    for (int d = 0; d < output.getNumChannels(); ++d)
                        std::copy_n(output.getReadPointer(d), output.getNumSamples(), m_silenceKept.getWritePointer(d));
                    copied = true;
                    out = m_silenceKept.getReadPointer(c);
                    kept = m_silenceKept.getWritePointer(c);
                }
                kept[i] = 0.0f;
            }
    }
    return copied ? m_silenceKept : output;
}

bool Vizivoder::analyseFrame(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    ++m_frameCounter;
    const int channels = frame.getNumChannels();
    const int n = m_frameSize;
    const int bins = n / 2 + 1;
    if (bypass || channels != m_channelCount || spectrum.getNumChannels() != channels ||
        spectrum.getNumSamples() != bins || frame.getNumSamples() != n)
    {
        m_hasPassedTail = false;
        m_hasPassedEarlier = false;
        return false;
    }
    // The absolute peak: a frame of all-negative samples (audio with a DC offset) is not silent.
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
        peak = std::max(peak, largestMagnitudeOf(frame.getReadPointer(c), n));
    if (peak < 1e-10f)
    {
        keepPassedTail(frame, false);
        return false;
    }

    // The frame's mean is set aside and added back: inside a damaged stretch it would count as
    // impulse energy, and a rebuild that removes an offset is worse than the click.
    const auto* w = m_windowSpectrum.getReadPointer(0);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = frame.getReadPointer(c);
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += x[i];
        const auto mean = static_cast<float>(sum / n);
        m_means[static_cast<size_t>(c)] = mean;
        const auto* in = spectrum.getReadPointer(c);
        centredSpectrum(in, mean, w, m_offsetSpectrum.getWritePointer(c), m_centred.getWritePointer(c), bins);
    }
    const bool changed = repairFrame(frame);
    return isOn(soloNoise) || (m_frameCounter > 1 && changed);
}

void Vizivoder::writeResult(const ComplexSignal32& spectrum, ComplexSignal32& out) const
{
    const bool solo = isOn(soloNoise);
    for (int c = 0; c < spectrum.getNumChannels(); ++c)
    {
        const auto* in = spectrum.getReadPointer(c);
        const auto* repaired = m_rebuilt.getReadPointer(c);
        const auto* offset = m_offsetSpectrum.getReadPointer(c);
        auto* o = out.getWritePointer(c);
        const int bins = spectrum.getNumSamples();
        // What "Solo Noise" returns holds no offset.
        if (solo)
            for (int k = 0; k < bins; ++k)
                o[k] = in[k] - offset[k] - repaired[k];
        else
            for (int k = 0; k < bins; ++k)
                o[k] = repaired[k] + offset[k];
    }
}

std::vector<ComplexSignal32> Vizivoder::process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    if (!analyseFrame(spectrum, frame, bypass))
        return {spectrum};
    // The spectrum goes to the framework, which lets go of its input once this returns: that
    // storage takes the next frame's result.
    transformRebuild();
    writeResult(spectrum, m_output);
    std::vector<ComplexSignal32> result;
    result.push_back(std::move(m_output));
    m_output = spectrum;
    return result;
}

bool Vizivoder::processInPlace(ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    if (!analyseFrame(spectrum, frame, bypass))
    {
        // The result is the windowed frame itself, which needs no transform back.
        for (int c = 0; c < spectrum.getNumChannels(); ++c)
            takeWindowedFrame(c);
        return true;
    }
    // A rebuilt frame is handed over as it was rebuilt, not transformed forward only to be
    // transformed back.
    if (m_rebuiltInTime && !isOn(soloNoise) && timeDomainResult(0) != nullptr)
    {
        const int n = m_frameSize;
        for (int c = 0; c < spectrum.getNumChannels(); ++c)
        {
            float* out = timeDomainResult(c);
            const float* z = m_z.getReadPointer(c);
            const float* window = m_analysisWindow.getReadPointer(c);
            const float mean = m_means[static_cast<size_t>(c)];
            for (int i = 0; i < n; ++i)
                out[i] = z[i] + mean * window[i];
        }
        return true;
    }
    transformRebuild();
    writeResult(spectrum, spectrum);
    return true;
}

bool Vizivoder::repairFrame(const Signal32& frame)
{
    m_rebuiltPending = false;
    m_rebuiltInTime = false;
    const int channels = frame.getNumChannels();
    const int n = m_frameSize;
    const int bins = n / 2 + 1;
    for (int c = 0; c < channels; ++c)
    {
        const auto* x = m_centred.getReadPointer(c);
        float* m = m_magnitudes.getWritePointer(c);
        magnitudesAndPhasors(x, m, m_phasors.getWritePointer(c), bins);
    }
    if (!m_hasReference)
    {
        copyInto(m_magnitudes, m_referenceMagnitudes);
        m_hasReference = true;
    }

    // Tonal peaks of the reference spectrum are left out of the impulse view.
    markTonalPeaks(m_referenceMagnitudes, m_tonal);

    // Phase-only impulse signal.
    const float unit = 1.0f / static_cast<float>(n);
    for (int c = 0; c < channels; ++c)
    {
        const float* t = m_tonal.getReadPointer(c);
        const auto* p = m_phasors.getReadPointer(c);
        flatPhasors(t, p, unit, m_flat.getWritePointer(c), bins);
    }
    m_fft.inverseRealDestroying(m_flat, m_impulse);
    float impulseMax = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        float* r = m_impulse.getWritePointer(c);
        for (int i = 0; i < n; ++i)
            r[i] = std::abs(r[i]);
        impulseMax = std::max(impulseMax, vo::calcMax(r, n));
    }
    m_impulsePeak = std::max(0.9f * m_impulsePeak, impulseMax);

    const int h = m_hopSize;
    if (!m_hasMask)
    {
        fill(m_clickMask, 1.0f);
        fill(m_popMask, 1.0f);
        m_hasMask = true;
    }
    else
        for (int c = 0; c < channels; ++c)
        {
            for (float* m : {m_clickMask.getWritePointer(c), m_popMask.getWritePointer(c)})
            {
                std::copy(m + h, m + n, m);
                std::fill(m + n - h, m + n, 1.0f);
            }
        }

    fill(m_crackleDetection, 1.0f);
    if (isOn(enableVizivod) || isOn(enableDecrackle))
    {
        detect(m_impulse, frame);
        for (int c = 0; c < channels; ++c)
        {
            multiplyInto(m_clickMask.getWritePointer(c), m_detection.getReadPointer(c), n);
        }
    }
    guardOnsets(frame);

    // Thump limiting of the low bins while an impulse is present.
    copyInto(m_magnitudes, m_limited);
    const bool thump = isOn(enableDethump) && m_hasPrevious &&
                       m_impulsePeak > std::pow(10.0f, (16.0f - 0.5f * value(thumpSensitivity)) / 20.0f);
    if (thump)
    {
        const int cutOff = std::min(bins, static_cast<int>(std::nearbyint(n * value(thumpCutOff) / m_sampleRate)));
        for (int c = 0; c < channels; ++c)
        {
            float* m = m_limited.getWritePointer(c);
            const float* previous = m_previousMagnitudes.getReadPointer(c);
            for (int k = 0; k < cutOff; ++k)
                m[k] = std::min(m[k], 1.2f * previous[k]);
        }
    }
    copyInto(m_limited, m_previousMagnitudes);
    m_hasPrevious = true;

    bool damaged = false;
    for (int c = 0; c < channels && !damaged; ++c)
        damaged = vo::calcMin(m_clickMask.getReadPointer(c), n) < 1.0f;
    // Without damage the rebuild returns its start spectrum and estimates no impulse: the
    // frame's own spectrum unless thumps were limited.
    if (damaged || thump)
        withPhases(m_limited, m_phasors, m_rebuilt);
    if (damaged)
    {
        if (thump)
        {
            for (int c = 0; c < channels; ++c)
                std::copy(m_rebuilt.getReadPointer(c), m_rebuilt.getReadPointer(c) + bins, m_work.getWritePointer(c));
            m_fft.inverseRealDestroying(m_work, m_windowed);
            for (int c = 0; c < channels; ++c)
            {
                float* xw = m_windowed.getWritePointer(c);
                for (int i = 0; i < n; ++i)
                    xw[i] *= unit;
            }
        }
        else
            for (int c = 0; c < channels; ++c)
            {
                const float* x = frame.getReadPointer(c);
                const float* window = m_analysisWindow.getReadPointer(c);
                const float mean = m_means[static_cast<size_t>(c)];
                centredWindowed(x, mean, window, m_windowed.getWritePointer(c), n);
            }
        repair();
        if (!thump)
            interpolateGaps(frame);
        m_rebuiltInTime = true;
    }
    keepPassedTail(frame, damaged && !thump);

    for (int c = 0; c < channels; ++c)
    {
        const float* m = m_magnitudes.getReadPointer(c);
        const float* e = m_impulseEstimate.getReadPointer(c);
        followReference(m, damaged ? e : nullptr, m_referenceRiseCoefficient, m_referenceMagnitudes.getWritePointer(c),
                        bins);
    }
    if (!damaged && !thump)
        for (int c = 0; c < channels; ++c)
            std::copy(m_centred.getReadPointer(c), m_centred.getReadPointer(c) + bins, m_rebuilt.getWritePointer(c));
    return damaged || thump;
}

void Vizivoder::repair()
{
    const int channels = m_windowed.getNumChannels();
    const int n = m_frameSize;
    const int bins = n / 2 + 1;
    const float unit = 1.0f / static_cast<float>(n);

    smoothMask();
    // The rebuild also keeps the frame's own prominent peaks: after an onset the slowly rising
    // reference lacks the new partials, and taking them for impulse would cut them out of the
    // damaged stretch.
    copyInto(m_tonal, m_repairTonal);
    markProminentPeaks(m_magnitudes, m_prominenceHalfWidth, m_repairTonal, m_prominenceSums, m_prominentMaxima);

    // The impulse spectrum: the damaged part of the frame without its tonal part.
    for (int c = 0; c < channels; ++c)
    {
        const auto* x = m_centred.getReadPointer(c);
        const float* t = m_repairTonal.getReadPointer(c);
        maskBins(x, t, m_work.getWritePointer(c), bins);
    }
    m_fft.inverseRealDestroying(m_work, m_y);
    for (int c = 0; c < channels; ++c)
    {
        const float* w = m_weights.getReadPointer(c);
        const float* xw = m_windowed.getReadPointer(c);
        const float* tonal = m_y.getReadPointer(c);
        weightedImpulse(w, xw, tonal, unit, m_z.getWritePointer(c), n);
    }
    m_fft.forwardReal(m_z, m_work);
    for (int c = 0; c < channels; ++c)
    {
        const auto* d = m_work.getReadPointer(c);
        const float* t = m_repairTonal.getReadPointer(c);
        impulseMagnitudes(d, t, m_impulseEstimate.getWritePointer(c), bins);
    }

    // m_rebuilt holds the start spectrum. Once the subtraction has taken the impulse bins to
    // zero the rebuild hardly moves: it stops when an iteration changes the damaged samples by
    // less than -40 dB of what they held (the repaired figures then stay within 0.15 dB of those
    // of all eight iterations, at a tenth less time).
    // Outside the span of each channel's weighted samples m_kept is exactly 1 and m_weights 0:
    // the rebuild there is the windowed input, and its change is exactly 0.
    double damagedEnergy = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* w = m_weights.getReadPointer(c);
        const float* xw = m_windowed.getReadPointer(c);
        int first = 0;
        while (first < n && w[first] == 0.0f)
            ++first;
        int last = n;
        while (last > first && w[last - 1] == 0.0f)
            --last;
        m_weightSpans[static_cast<size_t>(c)] = {first, last};
        // Undamaged samples (weight 0) would add exactly 0.
        for (int i = first; i < last; ++i)
            if (w[i] != 0.0f)
                damagedEnergy += static_cast<double>(w[i] * xw[i]) * (w[i] * xw[i]);
    }
    const double settled = 1e-4 * damagedEnergy;
    for (int iteration = 0; iteration < repairIterations; ++iteration)
    {
        transformRebuild();
        // Magnitudes less a quarter of the impulse estimate, always on the input's phases.
        for (int c = 0; c < channels; ++c)
            shrinkMagnitudes(m_rebuilt.getReadPointer(c), m_impulseEstimate.getReadPointer(c),
                             m_phasors.getReadPointer(c), m_work.getWritePointer(c), bins);
        m_fft.inverseRealDestroying(m_work, m_y);
        // Four quarters of the estimate are taken off before the rebuild can settle; the last
        // iteration ends the loop whatever its change.
        const bool test = iteration >= 4 && iteration + 1 < repairIterations;
        double change = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const float* keep = m_kept.getReadPointer(c);
            const float* w = m_weights.getReadPointer(c);
            const float* xw = m_windowed.getReadPointer(c);
            float* y = m_y.getWritePointer(c);
            const auto [first, last] = m_weightSpans[static_cast<size_t>(c)];
            blendRebuild(keep, w, xw, unit, y, first, last, n);
            if (test)
            {
                // Whole blocks of the distance's eight lanes: outside the span each adds exactly 0.
                const int from = first / 8 * 8;
                const int to = std::min(n, (last + 7) / 8 * 8);
                change += squaredDistance(y + from, m_z.getReadPointer(c) + from, std::max(0, to - from));
            }
        }
        std::swap(m_y, m_z);
        // The last rebuild's spectrum waits until it is asked for: a frame whose gaps are
        // interpolated replaces it unread.
        m_rebuiltPending = true;
        if (test && change < settled)
            break;
    }
    // The last rebuild holds the undamaged samples exactly; capping its magnitudes at the
    // input's would spread changes over the whole frame.
}

void Vizivoder::transformRebuild()
{
    if (!m_rebuiltPending)
        return;
    m_fft.forwardReal(m_z, m_rebuilt);
    m_rebuiltPending = false;
}

void Vizivoder::smoothMask()
{
    const int channels = m_clickMask.getNumChannels();
    const int n = m_clickMask.getNumSamples();
    const int half = static_cast<int>(m_maskSmoother.size()) / 2;
    for (int c = 0; c < channels; ++c)
        spreadDamage(m_clickMask.getReadPointer(c), n, m_maskSmoother.data(), half, m_spread.data(),
                     m_weights.getWritePointer(c), m_kept.getWritePointer(c));
}
} // namespace velmor::audio
