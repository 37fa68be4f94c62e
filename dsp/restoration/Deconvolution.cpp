/*
 * Learns the linear-prediction polynomial of a recording and filters the recording with a
 * correction built from it. Each call to process queues the block, lets estimate update the source
 * filter from loud frames, and redesigns the response when a parameter changed or enough audio has
 * passed. A redesign multiplies source magnitudes by target magnitudes, normalises and bounds the
 * product, and turns it into a short minimum-phase response. Two FIR filters share the input so
 * that one design can fade into the next. A recursive mutex guards this state, and setFormat has
 * to succeed before process does more than return its input.
 */
#include "dsp/restoration/Deconvolution.h"

#include "dsp/blocks/Butterworth.h"
#include "dsp/blocks/LinearPrediction.h"
#include "dsp/blocks/MapScale.h"
#include "dsp/blocks/PhaseDistributions.h"
#include "dsp/blocks/TrigonometricInterpolation.h"
#include "dsp/processor/WindowFunctions.h"
#include "dsp/restoration/MidSide.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
// Keeps reciprocals and powers finite where a magnitude reaches zero.
constexpr float magnitudeFloor = 1e-5f; // -100 dB

// Amplitude decibels, 20 to a factor of ten: -36 dB gives about 0.0158 and 30 dB about 31.6.
float fromDecibels(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
}

// Doubles from 1, so 4800 gives 8192. Zero, negative and NaN arguments give 1, and the result
// stops at 2^28 however large n is.
int smallestPowerOfTwoNotBelow(double n)
{
    int p = 1;
    while (p < n && p < (1 << 28))
        p *= 2;
    return p;
}
} // namespace

// An empty string means accepted. The counts are checked before the samples are read, so each
// channel has at least one coefficient when x[0] is looked at.
std::string Deconvolution::checkFilterCoefficients(const Signal32& coefficients, double rate, bool allowEmpty)
{
    if (allowEmpty && coefficients.isEmpty())
        return {};
    if (coefficients.getNumChannels() < 1 || coefficients.getNumChannels() > maximumFilterChannels)
        return "The filter holds " + std::to_string(coefficients.getNumChannels()) + " channels.";
    if (coefficients.getNumSamples() < 1 || coefficients.getNumSamples() > maximumFilterCoefficients)
        return "The filter holds " + std::to_string(coefficients.getNumSamples()) + " coefficients.";
    // Written as a negated range so that a NaN rate, for which both comparisons are false, is
    // refused too.
    if (!(rate >= 1000.0 && rate <= 768000.0))
        return "The filter has an invalid sample rate.";
    for (int c = 0; c < coefficients.getNumChannels(); ++c)
    {
        const float* x = coefficients.getReadPointer(c);
        // A NaN passes this comparison but is caught by the loop below, which starts at index 0
        // again.
        if (x[0] == 0.0f)
            return "The filter's first coefficient is 0.";
        for (int i = 0; i < coefficients.getNumSamples(); ++i)
            if (!std::isfinite(x[i]))
                return "The filter holds an invalid value.";
    }
    return {};
}

// ParameterId addresses the parameters by position, so the order of these calls must match the
// enum: seven single parameters, then twelve switches from 7, twelve frequencies from 19 and
// twelve levels from 31.
Deconvolution::Deconvolution() : m_parameters([this](ProcessorParameter* p) { addParameter(p); })
{
    auto& p = m_parameters;
    p.addInt("EstimationMode", "", 0, 2, 1);
    p.addFloat("EstimationThreshold", "dB", -112.0f, -12.0f, -36.0f, 1);
    p.addFloat("FilterLength", "ms", 1.0f, 20.0f, 10.0f, 1);
    p.addInt("TargetModel", "", 0, 5, 0);
    p.addFloat("MasterGain", "dB", -24.0f, 24.0f, 0.0f, 1);
    p.addBool("EnableAnalyzers", true);
    p.addBool("EnableEmphasis", false);
    for (int n = 1; n <= pointCount; ++n)
        p.addBool("PointActive" + std::to_string(n), n == 1);
    const float frequencies[pointCount] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 12000, 15000, 20000};
    for (int n = 1; n <= pointCount; ++n)
        p.addFloat("PointFrequency" + std::to_string(n), "Hz", 20.0f, 24000.0f, frequencies[n - 1], 1, 1);
    // A level is later used as an exponent: 100 % leaves the correction as designed, 0 % flattens
    // it to 1.
    for (int n = 1; n <= pointCount; ++n)
        p.addFloat("PointLevel" + std::to_string(n), "%", 0.0f, 100.0f, 100.0f, 1);
}

Deconvolution::~Deconvolution() = default;

// A refused format returns before anything is changed. An accepted one rebuilds whatever depends
// on the rate, but keeps the source and target filters, which carry their own rates and are read
// by frequency.
bool Deconvolution::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    if (!isRestorableFormat(input, output))
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    BaseAudioProcessor::setFormat(input, output);
    const double rate = input.getSampleRate();
    // Twice the 50 ms response, rounded up to a power of two: 4800 samples at 48 kHz become 8192,
    // which gives 4097 bins about 5.9 Hz apart.
    m_designSize = std::max(4, smallestPowerOfTwoNotBelow(std::trunc(rate * 2.0 * 50.0 / 1000.0)));
    const int k = m_designSize / 2 + 1;
    m_fft.allocate(m_designSize);
    m_binFrequencies.resize(static_cast<size_t>(k));
    m_binWeights = Signal32(1, k);
    double weightSum = 0.0;
    for (int i = 0; i < k; ++i)
    {
        m_binFrequencies[static_cast<size_t>(i)] = static_cast<float>(i * rate / m_designSize);
        // Weights of 1 / i give each octave about the same say in the mean, although the upper
        // octaves hold far more bins. Bin 0 shares bin 1's weight to avoid a division by zero.
        m_binWeights.getWritePointer(0)[i] = 1.0f / static_cast<float>(std::max(i, 1));
        weightSum += m_binWeights.getReadPointer(0)[i];
    }
    // Scaled to add up to k, so that updateFilter gets a true weighted mean by dividing its sum by
    // k.
    m_binWeights = m_binWeights * static_cast<float>(k / weightSum);

    // A 60 ms window rounded up and a 30 ms hop: 4096 and 1440 samples at 48 kHz.
    m_analyzerSize = std::max(4, smallestPowerOfTwoNotBelow(std::nearbyint(60.0 * rate / 1000.0)));
    m_analyzerHop = std::max(1, static_cast<int>(std::nearbyint(60.0 * rate / 2000.0)));
    m_analyzerFft.allocate(m_analyzerSize);
    // Emptied so that runAnalyzers sees a wrong length and builds the window for the new size.
    m_analyzerWindow = Signal32();
    m_estimationQueue.clear();
    m_inputAnalyzerQueue.clear();
    m_outputAnalyzerQueue.clear();
    m_fadeLength = std::max(1, static_cast<int>(std::nearbyint(crossFadeSeconds * rate)));
    m_fadePosition = -1;
    m_settleRemaining = 0;
    m_active = 0;
    m_currentResponse = Signal32();
    m_pendingResponse = Signal32();
    // Makes the first design below go straight into both filters instead of being faded in from
    // one made for the old format.
    m_hasResponse = false;
    m_emphasisLevels = Signal32();
    m_targetMagnitudes = Signal32();
    // The emphasis levels come first because updateFilter reads them. The target was emptied
    // above, so updateFilter builds it itself if a source filter is held; the last call leaves a
    // target of the right size in the other case as well.
    updateEmphasisLevels();
    updateFilter();
    updateTargetMagnitudes(Signal32());
    m_filters[0].reset();
    m_filters[1].reset();
    return true;
}

void Deconvolution::setParameterValue(int index, float newValue, void* sender, bool notify)
{
    BaseAudioProcessor::setParameterValue(index, newValue, sender, notify);
    // A value that rounds to 1 is learn. Dropping the source filter makes updateFilter design a
    // flat correction, and a count of 0 lets the next loud frame define the new filter alone.
    if (index == estimationMode && std::nearbyint(newValue) == 1.0f)
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_sourceFilter = Signal32();
        m_frameCount = 0;
        updateFilter();
    }
}

void Deconvolution::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // In hold the learned filter is what the user wants to keep, so only the other modes forget
    // it.
    if (mode(estimationMode) != static_cast<int>(EstimationMode::hold))
    {
        m_sourceFilter = Signal32();
        m_sourceFilterRate = 0.0;
    }
    m_frameCount = 0;
    m_estimationQueue.clear();
    m_inputAnalyzerQueue.clear();
    m_outputAnalyzerQueue.clear();
    m_filters[0].reset();
    m_filters[1].reset();
}

Signal32 Deconvolution::getMagnitudesFromFilterCoefficients(const Signal32& coefficients, double filterRate)
{
    const int k = m_designSize / 2 + 1;
    // An empty filter counts as flat. Without a format the design size is 0 and a single 1 is
    // returned.
    if (coefficients.isEmpty() || m_designSize == 0)
        return Signal32(1, std::max(k, 1), 1.0f);
    Signal32 padded(1, m_designSize, 0.0f);
    // Coefficients beyond the design size are cut off; shorter filters are padded with zeros,
    // which only samples their spectrum more finely.
    const int n = std::min(coefficients.getNumSamples(), m_designSize);
    std::copy(coefficients.getReadPointer(0), coefficients.getReadPointer(0) + n, padded.getWritePointer(0));
    ComplexSignal32 spectrum(1, k);
    m_fft.forwardReal(padded, spectrum);
    Signal32 magnitudes = spectrum.getMagnitudeSignal();
    const double rate = m_inputFormat.getSampleRate();
    // Rates within 1 Hz of each other count as equal, and an unknown rate of 0 is taken for the
    // stream's.
    if (filterRate > 0.0 && std::abs(rate - filterRate) > 1.0)
    {
        // Read by frequency; beyond the stored filter's band its last value continues.
        const double ratio = rate / filterRate;
        // Both grids have the same number of bins, so bin x here lies at bin x * ratio there: with
        // a 48 kHz stream and a 96 kHz filter, bin 100 reads bin 50, the same frequency.
        MapScale map;
        map.createInterpolationMap(k, k, [ratio](double x) { return x * ratio; });
        magnitudes = map.apply(magnitudes);
    }
    return magnitudes;
}

// Only the automatic model looks at sourceMagnitudes; the others follow from the rate and the
// chosen model or target filter, so callers may pass an empty signal for them.
void Deconvolution::updateTargetMagnitudes(const Signal32& sourceMagnitudes)
{
    const int k = m_designSize / 2 + 1;
    if (m_designSize == 0)
        return;
    const double rate = m_inputFormat.getSampleRate();
    const auto& f = m_binFrequencies;
    const auto hp = [&](float fc, float n) { return Butterworth::evaluateHighPassFilter(f, fc, n, 0.0f); };
    const auto lp = [&](float fc, float n) { return Butterworth::evaluateLowPassFilter(f, fc, n, 0.0f); };
    Signal32 target;
    switch (mode(targetModel))
    {
    case static_cast<int>(TargetModel::automatic):
    {
        if (sourceMagnitudes.isEmpty())
        {
            target = Signal32(1, k, 1.0f);
            break;
        }
        // Half a millisecond of coefficients, 24 at 48 kHz. Fading them out with a half cosine
        // leaves a spectrum that shows the broad shape of the source filter without its fine
        // detail.
        const int n = std::max(1, static_cast<int>(rate * 0.5 / 1000.0));
        Signal32 taper(1, n, 0.0f);
        for (int i = 0; i < n; ++i)
        {
            const float a = i < m_sourceFilter.getNumSamples() ? m_sourceFilter.getReadPointer(0)[i] : 0.0f;
            taper.getWritePointer(0)[i] = a * static_cast<float>(0.5 + 0.5 * std::cos(3.14159265358979 * i / n));
        }
        const Signal32 smooth = getMagnitudesFromFilterCoefficients(taper, m_sourceFilterRate);
        std::vector<Coordinate2D> points;
        // One point per octave: 20, 40, 80 Hz and so on, up to 20480 Hz at 48 kHz.
        for (double fc = 20.0; fc < rate / 2.0; fc *= 2.0)
        {
            // The band reaches half an octave to each side, in bins from lo up to but excluding
            // hi. For 20 Hz at 48 kHz these are bins 2 to 4; clamping to k keeps the top band
            // inside the spectrum.
            const int lo = std::clamp(static_cast<int>(std::nearbyint(fc / std::sqrt(2.0) * m_designSize / rate)), 0, k);
            const int hi = std::clamp(static_cast<int>(std::nearbyint(fc * std::sqrt(2.0) * m_designSize / rate)), 0, k);
            if (hi <= lo)
                continue;
            // The shortened filter is too coarse to tell the lowest bands apart, so the points at
            // 20, 40 and 80 Hz average the full spectrum instead.
            const Signal32& from = fc < 100.0 ? sourceMagnitudes : smooth;
            double level = 0.0;
            for (int i = lo; i < hi; ++i)
                level += from.getReadPointer(0)[i];
            points.push_back({std::log10(fc), level / (hi - lo)});
        }
        target = Signal32(1, k, 1.0f);
        if (points.empty())
            break;
        const TrigonometricInterpolation curve(points);
        float* t = target.getWritePointer(0);
        // The target is the reciprocal of the smoothed source, so their product keeps only how the
        // source departs from its own broad shape; the overall tilt of the recording is left
        // alone.
        for (int i = 1; i < k; ++i)
            t[i] = 1.0f / std::max(static_cast<float>(curve.evaluate(std::log10(f[static_cast<size_t>(i)]))),
                                   magnitudeFloor);
        // Bin 0 is 0 Hz, which has no logarithm, so it takes its neighbour's value.
        t[0] = k > 1 ? t[1] : 1.0f;
        break;
    }
    case static_cast<int>(TargetModel::music):
        target = hp(75, 2) * lp(100, 1) * lp(10000, 1);
        break;
    case static_cast<int>(TargetModel::musicDark):
        target = hp(60, 2) * lp(100, 1.15f) * lp(10000, 1);
        break;
    case static_cast<int>(TargetModel::musicLessHarsh):
        target = hp(75, 2) * lp(100, 1.05f) * Butterworth::evaluatePeakFilter(f, -3.0f, 3400.0f, 1.5f, 2.0f) *
                 lp(10000, 1);
        break;
    case static_cast<int>(TargetModel::speech):
        target = hp(50, 2) * lp(500, 1) * lp(10000, 1);
        break;
    case static_cast<int>(TargetModel::custom):
    {
        // A zero of the target polynomial would ask for infinite gain: floored.
        const Signal32 m = getMagnitudesFromFilterCoefficients(m_targetFilter, m_targetFilterRate);
        // The target filter is a polynomial of the same kind as the source, so the spectrum it
        // stands for is the reciprocal of its magnitude. With no target filter the magnitudes are
        // ones and the target is flat.
        target = 1.0f / Signal32::lowerBound(m, magnitudeFloor);
        break;
    }
    default:
        target = Signal32(1, k, 1.0f);
    }
    m_targetMagnitudes = target;
}

// Turns the active points into one exponent per bin, interpolated over log frequency. An empty
// result means no emphasis, which is why it is cleared before the early returns.
void Deconvolution::updateEmphasisLevels()
{
    const int k = m_designSize / 2 + 1;
    m_emphasisLevels = Signal32();
    if (value(enableEmphasis) < 0.5f || m_designSize == 0)
        return;
    std::vector<Coordinate2D> points;
    for (int n = 0; n < pointCount; ++n)
        if (value(pointActive1 + n) >= 0.5f)
            points.push_back({std::log10(static_cast<double>(value(pointFrequency1 + n))),
                              value(pointLevel1 + n) / 100.0});
    if (points.empty())
        return;
    // The points are kept in increasing frequency; equal ones would make a vertical step.
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
    // The sort is stable, so of several points at one frequency the one with the lowest number
    // stays.
    points.erase(std::unique(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.x == b.x; }),
                 points.end());
    const TrigonometricInterpolation curve(points);
    m_emphasisLevels = Signal32(1, k);
    float* e = m_emphasisLevels.getWritePointer(0);
    e[0] = 1.0f;
    for (int i = 1; i < k; ++i)
        e[i] = static_cast<float>(curve.evaluate(std::log10(m_binFrequencies[static_cast<size_t>(i)])));
}

// Designs the response from the source filter, the target and the emphasis levels, then hands it
// to installImpulseResponse. The lock is recursive because process and the setters call this while
// holding it.
void Deconvolution::updateFilter()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_designSize == 0)
        return;
    const int k = m_designSize / 2 + 1;
    const double rate = m_inputFormat.getSampleRate();
    // Without a source filter the correction stays at 1 in every bin, and neither target nor
    // emphasis is applied.
    Signal32 c(1, k, 1.0f);
    if (!m_sourceFilter.isEmpty())
    {
        const Signal32 m = getMagnitudesFromFilterCoefficients(m_sourceFilter, m_sourceFilterRate);
        // The automatic target is derived from the source and must follow it at each redesign. The
        // others are rebuilt here only if their size does not fit the grid.
        if (mode(targetModel) == static_cast<int>(TargetModel::automatic) || m_targetMagnitudes.getNumSamples() != k)
            updateTargetMagnitudes(m);
        float* cc = c.getWritePointer(0);
        const float* mm = m.getReadPointer(0);
        const float* t = m_targetMagnitudes.getReadPointer(0);
        const float* w = m_binWeights.getReadPointer(0);
        double weighted = 0.0;
        for (int i = 0; i < k; ++i)
        {
            cc[i] = std::max(mm[i], magnitudeFloor) * std::max(t[i], magnitudeFloor);
            // One bad bin would spoil the mean and with it the whole response, so it is made
            // neutral before it is added.
            if (!std::isfinite(cc[i]))
                cc[i] = 1.0f;
            weighted += static_cast<double>(cc[i]) * w[i];
        }
        // Dividing by this mean makes the correction change the colour rather than the overall
        // level.
        const double mean = weighted / k;
        const float ceiling = fromDecibels(maximumCorrectionDb);
        for (int i = 0; i < k; ++i)
        {
            float v = mean > 0.0 && std::isfinite(mean) ? static_cast<float>(cc[i] / mean) : 1.0f;
            // Applied after the normalising, so that the exponent works around 1: at 50 % a gain
            // of 4 becomes 2 and 0.25 becomes 0.5, half the correction in decibels.
            if (!m_emphasisLevels.isEmpty())
                v = std::pow(std::max(v, magnitudeFloor), m_emphasisLevels.getReadPointer(0)[i]);
            // The correction is bounded around its mean, so a deep notch or a steep target
            // cannot ask for unlimited gain.
            cc[i] = std::clamp(v, 1.0f / ceiling, ceiling);
        }
    }
    m_correctionMagnitudes = c;
    m_secondsSinceRedesign = 0.0;

    const int channels = std::max(1, m_inputFormat.getNumChannels());
    // Each channel gets the same design, in the one-response-per-channel form that the filters
    // take.
    Signal32 magnitudes = c.createMultichannelSignal(channels);
    Signal32 phases(channels, k);
    m_phase.getMinimumPhaseSignal(magnitudes, phases);
    const ComplexSignal32 spectrum = ComplexSignal32::fromPolar(magnitudes, phases);
    Signal32 impulse(channels, m_designSize);
    m_fft.inverseReal(spectrum, impulse);
    // A minimum-phase response has its energy near the start, so keeping 2400 of 8192 samples at
    // 48 kHz drops only the weak tail. The scale undoes the gain of the inverse transform.
    const int length = std::max(1, static_cast<int>(rate * 50.0 / 1000.0));
    installImpulseResponse(impulse.extractSection(0, std::min(length, m_designSize)) * (1.0f / m_designSize));
}

void Deconvolution::installImpulseResponse(const Signal32& response)
{
    // Compared before m_currentResponse is overwritten. Responses of different channel count or
    // length are not faded into each other.
    const bool sameShape = response.getNumChannels() == m_currentResponse.getNumChannels() &&
                           response.getNumSamples() == m_currentResponse.getNumSamples();
    m_currentResponse = response;
    if (!m_hasResponse || !sameShape)
    {
        // Nothing of this shape has been heard: both filters take the design at once.
        m_filters[0].setImpulseResponse(response);
        m_filters[1].setImpulseResponse(response);
        m_hasResponse = true;
        m_settleRemaining = 0;
        m_fadePosition = -1;
        m_pendingResponse = Signal32();
        return;
    }
    // Both filters are audible during a fade, so neither may take new taps. Further designs
    // overwrite the pending one, and only the latest is used.
    if (m_fadePosition >= 0)
        m_pendingResponse = response; // taken up when the fade ends
    else
        startSettling(response);
}

void Deconvolution::startSettling(const Signal32& response)
{
    // The filter that is not being heard, so its taps can change without a click.
    const int idle = 1 - m_active;
    m_filters[idle].setImpulseResponse(response);
    // The partitions recompute from the history: once a whole response length and a block have
    // passed, the idle output is the new filter's own.
    m_settleRemaining = response.getNumSamples() + 4096;
    m_fadePosition = -1;
    // Cleared last: process passes m_pendingResponse itself as response, so clearing it earlier
    // would empty the taps before they are read.
    m_pendingResponse = Signal32();
}

// Works through the queue in frames of twice the coefficient count, half overlapping: 10 ms at 48
// kHz gives 481 coefficients, frames of 962 and steps of 481. The caller holds the lock.
void Deconvolution::estimate()
{
    const double rate = m_inputFormat.getSampleRate();
    const int channels = m_inputFormat.getNumChannels();
    const int coefficients = static_cast<int>(std::nearbyint(value(filterLength) * rate / 1000.0)) + 1;
    const int frameLength = 2 * coefficients;
    while (m_estimationQueue.getNumSamples() > frameLength)
    {
        // In hold the frames are still skipped below, so that the queue does not grow.
        if (mode(estimationMode) != static_cast<int>(EstimationMode::hold))
        {
            Signal32 frame = m_estimationQueue.peek(frameLength);
            const float r = frame.getRmsLevel();
            // Quiet frames would teach the filter the noise floor. A frame exactly at the
            // threshold still counts.
            if (std::isfinite(r) && !(fromDecibels(value(estimationThreshold)) > r))
            {
                if (m_estimationWindow.getNumSamples() != frameLength ||
                    m_estimationWindow.getNumChannels() != channels)
                    m_estimationWindow = WindowFunctions::generateHammingWindow(channels, frameLength);
                frame = frame * m_estimationWindow;
                Signal32 average(1, coefficients, 0.0f);
                for (int c = 0; c < channels; ++c)
                {
                    // Each channel is analysed on its own and the polynomials are averaged, so one
                    // source filter serves them all.
                    const Signal32 a = LinearPrediction::analyse(frame.extractChannels(c, 1), coefficients);
                    for (int i = 0; i < coefficients; ++i)
                        average.getWritePointer(0)[i] += a.getReadPointer(0)[i] / static_cast<float>(channels);
                }
                // In seedOnly this is where learning ends: the first loud frame becomes the filter
                // and later frames do not alter its values.
                if (m_sourceFilter.isEmpty())
                    m_sourceFilter = average;
                // After a change of "FilterLength" the leading coefficients are kept and any new
                // ones start at 0. The count of 1 makes this remainder weigh no more than a single
                // frame in the mean.
                if (m_sourceFilter.getNumSamples() != coefficients)
                {
                    Signal32 resized(1, coefficients, 0.0f);
                    std::copy(m_sourceFilter.getReadPointer(0),
                              m_sourceFilter.getReadPointer(0) + std::min(coefficients, m_sourceFilter.getNumSamples()),
                              resized.getWritePointer(0));
                    m_sourceFilter = resized;
                    m_frameCount = 1;
                }
                if (mode(estimationMode) == static_cast<int>(EstimationMode::learn))
                {
                    const auto count = static_cast<float>(m_frameCount);
                    // A running mean over all frames so far: with a count of 3 the new frame
                    // weighs one quarter, with 0 it replaces what was there. Only the first
                    // channel of a filter set from outside goes into it.
                    m_sourceFilter = (m_sourceFilter.extractChannels(0, 1) * count + average) * (1.0f / (count + 1.0f));
                    ++m_frameCount;
                }
                m_sourceFilterRate = rate;
            }
        }
        m_estimationQueue.skip(coefficients);
    }
}

Signal32 Deconvolution::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int channels = m_inputFormat.getNumChannels();
    // Blocks that do not match the format pass through untouched and leave the state alone.
    if (m_designSize == 0 || input.getNumChannels() != channels || input.getNumSamples() == 0)
        return input;

    const auto& parameters = getParameters();
    bool emphasisChanged = false;
    // fetchChanged stands first in the expression so that it runs for every parameter; the other
    // way round, the first change found would leave later flags set and cause another redesign in
    // the next block.
    for (int i = enableEmphasis; i < parameterCount; ++i)
        emphasisChanged = parameters[static_cast<size_t>(i)]->fetchChanged() || emphasisChanged;
    if (emphasisChanged)
    {
        updateEmphasisLevels();
        updateFilter();
    }
    if (parameters[targetModel]->fetchChanged())
    {
        // The target has to be renewed before the redesign, since updateFilter refreshes it by
        // itself only for the automatic model.
        updateTargetMagnitudes(Signal32());
        updateFilter();
    }
    for (auto* parameter : parameters)
        parameter->fetchChanged();

    m_estimationQueue.add(input);
    estimate();
    const double rate = m_inputFormat.getSampleRate();
    // Redesigning is costly, so it waits for more than 40 ms of audio, counted in samples
    // processed and not by the clock. In hold the source does not change and no timed redesign is
    // needed.
    if (mode(estimationMode) != static_cast<int>(EstimationMode::hold) && m_secondsSinceRedesign > 0.04)
        updateFilter();
    m_secondsSinceRedesign += input.getNumSamples() / rate;

    const int n = input.getNumSamples();
    // Both filters see every block, so the idle one has the input history it needs when it is
    // faded in.
    m_filters[0].processMultiple(input, m_filterOutputs[0]);
    m_filters[1].processMultiple(input, m_filterOutputs[1]);
    const float gain = fromDecibels(value(masterGain));
    const int idle = 1 - m_active;
    if (m_fadePosition < 0 && m_settleRemaining > 0)
    {
        m_settleRemaining = std::max(0, m_settleRemaining - n);
        if (m_settleRemaining == 0)
            m_fadePosition = 0;
    }
    Signal32 output(channels, n);
    for (int c = 0; c < channels; ++c)
    {
        const float* heard = m_filterOutputs[m_active].front().getReadPointer(c);
        const float* coming = m_filterOutputs[idle].front().getReadPointer(c);
        float* o = output.getWritePointer(c);
        for (int i = 0; i < n; ++i)
        {
            float g = 0.0f;
            // With a fade of 480 samples the first one gets 1/480 and the 480th gets 1; the rest
            // of a longer block stays at 1. Outside a fade g is 0 and only the active filter is
            // heard.
            if (m_fadePosition >= 0)
                g = std::min(1.0f, static_cast<float>(m_fadePosition + i + 1) / static_cast<float>(m_fadeLength));
            o[i] = gain * (heard[i] + g * (coming[i] - heard[i]));
        }
    }
    if (m_fadePosition >= 0)
    {
        m_fadePosition += n;
        if (m_fadePosition >= m_fadeLength)
        {
            // The roles are swapped before a waiting design is started, so that startSettling
            // writes to the filter just faded out and not to the one now heard.
            m_active = idle;
            m_fadePosition = -1;
            if (!m_pendingResponse.isEmpty())
                startSettling(m_pendingResponse);
        }
    }
    // Replaced only at the end, so that estimation, filters and fades carry on under bypass. The
    // master gain does not apply to the bypassed signal.
    if (bypass)
        output = input;
    if (value(enableAnalyzers) >= 0.5f)
        runAnalyzers(input, output);
    return output;
}

void Deconvolution::runAnalyzers(const Signal32& input, const Signal32& output)
{
    m_inputAnalyzerQueue.add(Signal32::sumChannels(input));
    m_outputAnalyzerQueue.add(Signal32::sumChannels(output));
    const int a = m_analyzerSize;
    // Built on first use after a format change. The factor 2 / sum undoes the window's gain and
    // restores the half of a sine's amplitude that lies at negative frequencies.
    if (m_analyzerWindow.getNumSamples() != a)
    {
        m_analyzerWindow = WindowFunctions::generateBlackmanWindow(1, a);
        const float sum = m_analyzerWindow.getSums().front();
        m_analyzerWindow = m_analyzerWindow * (2.0f / sum);
    }
    const double rate = m_inputFormat.getSampleRate();
    // The share of the difference taken per hop, set for a decay of 48 dB per second: a 30 ms hop
    // is 1.44 dB, a factor of 0.847, so the share is about 0.153.
    const auto smoothing = static_cast<float>(1.0 - std::pow(10.0, (-m_analyzerHop * 48.0 / rate) / 20.0));
    ComplexSignal32 spectrum(1, a / 2 + 1);
    const auto follow = [&](SignalQueue<Signal32>& queue, Signal32& target) {
        m_analyzerFft.forwardReal(queue.peek(a) * m_analyzerWindow, spectrum);
        const Signal32 m = spectrum.getMagnitudeSignal();
        // The first spectrum, or one of a new size, is taken as it is, since there is nothing to
        // smooth from.
        if (target.getNumSamples() != m.getNumSamples())
            target = m;
        else
            target = target + (m - target) * smoothing;
        queue.skip(m_analyzerHop);
    };
    // Both queues are fed and advanced together, so the two displayed spectra cover the same
    // stretch of time.
    while (m_inputAnalyzerQueue.getNumSamples() > a && m_outputAnalyzerQueue.getNumSamples() > a)
    {
        follow(m_inputAnalyzerQueue, m_inputSpectrum);
        follow(m_outputAnalyzerQueue, m_outputSpectrum);
    }
}

bool Deconvolution::setSourceFilter(const Signal32& coefficients, double rate, std::string& error)
{
    // Checked before the lock is taken, so a refusal changes nothing and does not hold up
    // processing. On success error is left empty.
    error = checkFilterCoefficients(coefficients, rate, false);
    if (!error.empty())
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_sourceFilter = coefficients;
    m_sourceFilterRate = rate;
    updateFilter();
    return true;
}

bool Deconvolution::setTargetFilter(const Signal32& coefficients, double rate, std::string& error)
{
    error = checkFilterCoefficients(coefficients, rate, true);
    if (!error.empty())
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Any signal without samples is stored as a plain empty one with rate 0, which
    // getMagnitudesFromFilterCoefficients reads as flat.
    m_targetFilter = coefficients.isEmpty() ? Signal32() : coefficients;
    m_targetFilterRate = coefficients.isEmpty() ? 0.0 : rate;
    // Needed before updateFilter, which would otherwise go on using the old custom target.
    updateTargetMagnitudes(Signal32());
    updateFilter();
    return true;
}

Signal32 Deconvolution::getSourceFilter(double& rate) const
{
    // Rate and coefficients are read under one lock, so they belong to the same filter.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    rate = m_sourceFilterRate;
    return m_sourceFilter;
}

Signal32 Deconvolution::getTargetFilter(double& rate) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    rate = m_targetFilterRate;
    return m_targetFilter;
}

Signal32 Deconvolution::getCorrectionMagnitudes() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_correctionMagnitudes;
}

Signal32 Deconvolution::getInputSpectrum() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_inputSpectrum;
}

Signal32 Deconvolution::getOutputSpectrum() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_outputSpectrum;
}

bool Deconvolution::tryGetDisplay(Signal32& correction, Signal32& inputSpectrum, Signal32& outputSpectrum) const
{
    // Gives up at once if another thread holds the lock, and leaves the three outputs as they
    // were.
    std::unique_lock<std::recursive_mutex> lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    correction = m_correctionMagnitudes;
    inputSpectrum = m_inputSpectrum;
    outputSpectrum = m_outputSpectrum;
    return true;
}

Signal32 Deconvolution::getImpulseResponse() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The latest design, even while it is still settling or waiting for a fade to end.
    return m_currentResponse;
}

std::vector<float> Deconvolution::getBinFrequencies() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Entry i is the frequency in hertz of bin i of the correction magnitudes; empty until a
    // format is set.
    return m_binFrequencies;
}

int64_t Deconvolution::getFrameCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The number of frames in learn's running mean: 0 after a restart, and set back to 1 when the
    // filter is resized.
    return m_frameCount;
}
} // namespace velmor::audio
