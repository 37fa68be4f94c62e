/*
 * Estimates the colouration of an audio signal by linear prediction and filters the signal with a
 * bounded, minimum-phase correction. process() queues input, spends a limited amount of analysis
 * work on the source filter and asks the updater for designs; setters build theirs on the calling
 * thread. A design enters the idle one of two FIR filters, which settles unheard before it is
 * cross-faded in. m_designLock guards the design workspace and m_lock the state shared with
 * processing; where both are needed, m_designLock comes first. Until setFormat() succeeds,
 * process() just returns its input.
 */
#include "dsp/restoration/deconvolve/Deconvolution.h"

#include "dsp/blocks/Butterworth.h"
#include "dsp/blocks/LinearPrediction.h"
#include "dsp/blocks/MapScale.h"
#include "dsp/blocks/PhaseDistributions.h"
#include "dsp/blocks/TrigonometricInterpolation.h"
#include "dsp/processor/WindowFunctions.h"
#include "dsp/restoration/MidSide.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmor::audio
{
namespace
{
constexpr float magnitudeFloor = 1e-5f; // -100 dB

// Amplitude convention, 20 dB per factor of ten: 20 dB gives 10 and -20 dB gives 0.1.
float fromDecibels(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
}

/** Coefficients of the longest estimated filter (20 ms) at rate. */
int longestCoefficients(double rate)
{
    // The extra 1 is the leading coefficient of the prediction polynomial: at 48000 Hz this is 960
    // + 1 = 961.
    return static_cast<int>(std::nearbyint(20.0 * rate / 1000.0)) + 1;
}

int smallestPowerOfTwoNotBelow(double n)
{
    // Doubles from 1, so n = 4800 gives 8192 and any n up to 1 gives 1. The cap at 2^28 keeps p
    // from overflowing an int.
    int p = 1;
    while (p < n && p < (1 << 28))
        p *= 2;
    return p;
}

/** A copy that shares no storage with x, so that writing into either never copies on the
    processing thread. */
Signal32 unshared(const Signal32& x)
{
    if (x.isEmpty())
        return Signal32();
    Signal32 copy(x.getNumChannels(), x.getNumSamples());
    for (int c = 0; c < x.getNumChannels(); ++c)
        std::copy(x.getReadPointer(c), x.getReadPointer(c) + x.getNumSamples(), copy.getWritePointer(c));
    return copy;
}
} // namespace

// Returns an empty string when the filter is acceptable, otherwise a message for the user. An
// allowed empty filter passes before its rate is looked at, so a cleared target needs no valid
// rate.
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
        // A leading 0 is refused for each channel. A NaN here compares unequal to 0 and is caught
        // by the loop below instead.
        if (x[0] == 0.0f)
            return "The filter's first coefficient is 0.";
        for (int i = 0; i < coefficients.getNumSamples(); ++i)
            if (!std::isfinite(x[i]))
                return "The filter holds an invalid value.";
    }
    return {};
}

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
    // The point parameters are added as three runs (active flags, frequencies, levels) because the
    // emphasis code reads them as pointActive1 + n, pointFrequency1 + n and pointLevel1 + n.
    // Reordering these loops, or interleaving them, would break that indexing.
    for (int n = 1; n <= pointCount; ++n)
        p.addBool("PointActive" + std::to_string(n), n == 1);
    const float frequencies[pointCount] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 12000, 15000, 20000};
    for (int n = 1; n <= pointCount; ++n)
        p.addFloat("PointFrequency" + std::to_string(n), "Hz", 20.0f, 24000.0f, frequencies[n - 1], 1, 1);
    for (int n = 1; n <= pointCount; ++n)
        p.addFloat("PointLevel" + std::to_string(n), "%", 0.0f, 100.0f, 100.0f, 1);
}

Deconvolution::~Deconvolution()
{
    // The updater's jobs capture this and work on the other members, so it goes first, while those
    // members still exist.
    m_updater.reset();
}

// Rebuilds everything that depends on the sample rate or channel count, and returns false with
// nothing touched when the format pair is not restorable. Both locks are held throughout, so
// neither a design nor a block can see half of the old format and half of the new one. A source
// filter that already holds coefficients is kept along with its own rate.
bool Deconvolution::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    if (!isRestorableFormat(input, output))
        return false;
    std::lock_guard<std::mutex> designLock(m_designLock);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    BaseAudioProcessor::setFormat(input, output);
    // A design begun for the previous format carries the old number, and installDesign() refuses
    // it.
    ++m_generation;
    const double rate = input.getSampleRate();
    // Twice the 50 ms response, rounded up to a power of two: 48000 Hz gives 4800, hence 8192
    // points and k = 4097 bins. The surplus leaves the response room in the inverse transform.
    m_designSize = std::max(4, smallestPowerOfTwoNotBelow(std::trunc(rate * 2.0 * 50.0 / 1000.0)));
    const int k = m_designSize / 2 + 1;
    m_fft.allocate(m_designSize);
    m_binFrequencies.resize(static_cast<size_t>(k));
    m_binWeights = Signal32(1, k);
    double weightSum = 0.0;
    for (int i = 0; i < k; ++i)
    {
        m_binFrequencies[static_cast<size_t>(i)] = static_cast<float>(i * rate / m_designSize);
        // Weights fall as 1/i, so that octaves count about equally in the mean instead of the many
        // high bins dominating it. Bin 0 takes the weight of bin 1 to avoid dividing by zero.
        m_binWeights.getWritePointer(0)[i] = 1.0f / static_cast<float>(std::max(i, 1));
        weightSum += m_binWeights.getReadPointer(0)[i];
    }
    // Scales the weights to sum to k, so that dividing a weighted sum by k yields a true mean.
    // With k = 3 the weights 1, 1, 0.5 become 1.2, 1.2, 0.6.
    m_binWeights = m_binWeights * static_cast<float>(k / weightSum);

    // Analyzer frames last at least 60 ms and start every 30 ms: at 48000 Hz, 2880 samples round
    // up to 4096 and the hop is 1440.
    m_analyzerSize = std::max(4, smallestPowerOfTwoNotBelow(std::nearbyint(60.0 * rate / 1000.0)));
    m_analyzerHop = std::max(1, static_cast<int>(std::nearbyint(60.0 * rate / 2000.0)));
    m_analyzerFft.allocate(m_analyzerSize);
    m_analyzerWindow = WindowFunctions::generateBlackmanWindow(1, m_analyzerSize);
    // Dividing by half the window's sum makes a steady sine read as about its own amplitude, since
    // a real signal's energy is split between positive and negative frequencies.
    m_analyzerWindow = m_analyzerWindow * (2.0f / m_analyzerWindow.getSums().front());
    m_analyzerFrame = Signal32(1, m_analyzerSize, 0.0f);
    m_analyzerSpectrum = ComplexSignal32(Signal<std::complex<float>>(1, m_analyzerSize / 2 + 1));
    m_analyzerMagnitudes = Signal32(1, m_analyzerSize / 2 + 1, 0.0f);
    m_inputSpectrum = Signal32(1, m_analyzerSize / 2 + 1, 0.0f);
    m_outputSpectrum = Signal32(1, m_analyzerSize / 2 + 1, 0.0f);
    m_spectraFollowed = false;
    m_estimationQueue.clear();
    m_analysis.cancel();
    m_inputAnalyzerQueue.clear();
    m_outputAnalyzerQueue.clear();
    // Room for the longest estimation frame and a few blocks, so that queueing allocates nothing.
    const int longest = longestCoefficients(rate);
    m_estimationQueue.reserve(input.getNumChannels(), 2 * longest + 16384);
    // The estimation frame and window: storage for the longest filter, no samples until one is made.
    for (Signal32* s : {&m_estimationFrame, &m_estimationWindow})
    {
        s->ensureDimensions(input.getNumChannels(), 2 * longest);
        s->ensureDimensions(input.getNumChannels(), 0);
    }
    if (m_sourceFilter.isEmpty())
        forgetSourceFilter();
    m_inputAnalyzerQueue.reserve(1, m_analyzerSize + 16384);
    m_outputAnalyzerQueue.reserve(1, m_analyzerSize + 16384);
    m_predictor.assign(static_cast<size_t>(longest) + 1, 0.0);
    m_correlation.assign(static_cast<size_t>(longest) + 2, 0.0);
    m_averagePredictor.assign(static_cast<size_t>(longest) + 1, 0.0f);
    m_fadeLength = std::max(1, static_cast<int>(std::nearbyint(crossFadeSeconds * rate)));
    m_fadePosition = -1;
    m_settleRemaining = 0;
    m_active = 0;
    m_pending.reset();
    for (auto& retired : m_retired)
        retired.reset();
    // Both curves have the old number of bins. Emptying them and raising the flags makes the
    // design below compute them again for the new one.
    m_emphasisLevels = Signal32();
    m_targetMagnitudes = Signal32();
    m_emphasisChanged = true;
    m_targetChanged = true;

    // Nothing of this format has been heard: both filters take the first design at once.
    auto design = makeDesignUnderLock();
    m_filters[0] = std::move(design->filter);
    m_filters[1] = std::make_unique<FirFilter>(design->response);
    m_filters[0]->reset();
    m_filters[1]->reset();
    m_currentResponse = std::move(design->response);
    m_correctionMagnitudes = std::move(design->correction);
    // From here on, a design with a lower serial counts as outdated.
    m_installedSerial = design->serial;
    m_secondsSinceRedesign = 0.0;
    return true;
}

void Deconvolution::setParameterValue(int index, float newValue, void* sender, bool notify)
{
    BaseAudioProcessor::setParameterValue(index, newValue, sender, notify);
    // The target model and the emphasis shape the design: made here, on the caller's thread, so
    // that processing need not ask for it (and a render does not depend on the updater's pace).
    const bool shapesDesign = index == targetModel || (index >= enableEmphasis && index < parameterCount);
    if (shapesDesign && parameterAt(index)->fetchChanged())
    {
        {
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            (index == targetModel ? m_targetChanged : m_emphasisChanged) = true;
        }
        // Called after m_lock is released: the design takes m_designLock first and m_lock second,
        // and entering it with m_lock held would reverse that order and could deadlock against the
        // updater.
        updateFilter();
    }
    // Setting the mode to 1 starts the estimate afresh, even if it was 1 before, because the
    // previous value is not compared. The design that follows has no source filter and is
    // therefore flat.
    if (index == estimationMode && std::nearbyint(newValue) == 1.0f)
    {
        {
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            forgetSourceFilter();
            m_frameCount = 0;
            m_analysis.cancel();
        }
        updateFilter();
    }
}

// Leaves one channel with zero samples, which the rest of the class reads as "nothing estimated
// yet". Once processing runs, the caller must hold m_lock.
void Deconvolution::forgetSourceFilter()
{
    // Unshared storage for the longest filter, so that learning one while processing allocates
    // nothing.
    const int longest = std::max(2, longestCoefficients(m_inputFormat.getSampleRate()));
    m_sourceFilter = Signal32(1, longest);
    m_sourceFilter.ensureDimensions(1, 0);
}

// Clears the signal history but not the installed correction, which stays until another design is
// installed. In hold mode an existing source filter survives; in the other modes it is forgotten.
void Deconvolution::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (mode(estimationMode) != static_cast<int>(EstimationMode::hold) || m_sourceFilter.isEmpty())
    {
        forgetSourceFilter();
        m_sourceFilterRate = 0.0;
    }
    m_frameCount = 0;
    m_estimationQueue.clear();
    m_analysis.cancel();
    m_inputAnalyzerQueue.clear();
    m_outputAnalyzerQueue.clear();
    m_filters[0]->reset();
    m_filters[1]->reset();
}

// Zero-pads or cuts the first channel to m_designSize, transforms it and returns one magnitude per
// design bin. An empty filter gives all ones, the neutral value for the products built on it. It
// uses m_fft and the design size, so the caller must hold m_designLock.
Signal32 Deconvolution::getMagnitudesFromFilterCoefficients(const Signal32& coefficients, double filterRate)
{
    const int k = m_designSize / 2 + 1;
    if (coefficients.isEmpty() || m_designSize == 0)
        return Signal32(1, std::max(k, 1), 1.0f);
    Signal32 padded(1, m_designSize, 0.0f);
    const int n = std::min(coefficients.getNumSamples(), m_designSize);
    std::copy(coefficients.getReadPointer(0), coefficients.getReadPointer(0) + n, padded.getWritePointer(0));
    ComplexSignal32 spectrum(1, k);
    m_fft.forwardReal(padded, spectrum);
    Signal32 magnitudes = spectrum.getMagnitudeSignal();
    const double rate = m_inputFormat.getSampleRate();
    if (filterRate > 0.0 && std::abs(rate - filterRate) > 1.0)
    {
        // Read by frequency; beyond the stored filter's band its last value continues.
        const double ratio = rate / filterRate;
        MapScale map;
        map.createInterpolationMap(k, k, [ratio](double x) { return x * ratio; });
        magnitudes = map.apply(magnitudes);
    }
    return magnitudes;
}

// Computes the curve that multiplies the source filter's magnitudes in the design. Only the
// automatic model looks at sourceMagnitudes; the others depend on parameters, bin frequencies or
// the custom filter, so they need computing only when one of those changes. The caller holds
// m_designLock.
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
            // With no source there is nothing to balance against, so the target is flat.
            target = Signal32(1, k, 1.0f);
            break;
        }
        // Keeps only the first 0.5 ms of the source filter, 24 coefficients at 48000 Hz. So short
        // a filter can describe the broad spectral balance but no narrow resonance.
        const int n = std::max(1, static_cast<int>(rate * 0.5 / 1000.0));
        Signal32 taper(1, n, 0.0f);
        for (int i = 0; i < n; ++i)
        {
            const float a = i < m_designSource.getNumSamples() ? m_designSource.getReadPointer(0)[i] : 0.0f;
            // Half a cosine, from 1 at i = 0 towards 0 at i = n (0.5 halfway), avoids the ripple
            // that an abrupt cut would put into the spectrum.
            taper.getWritePointer(0)[i] = a * static_cast<float>(0.5 + 0.5 * std::cos(3.14159265358979 * i / n));
        }
        const Signal32 smooth = getMagnitudesFromFilterCoefficients(taper, m_designSourceRate);
        std::vector<Coordinate2D> points;
        // Averages the level in octave bands around 20, 40, 80 Hz and so on below half the rate.
        // The band edges are fc / sqrt(2) and fc * sqrt(2), so one band ends where the next
        // begins. At 48000 Hz with 8192 points, the 20 Hz band has lo = 2 and hi = 5 and averages
        // bins 2, 3 and 4.
        for (double fc = 20.0; fc < rate / 2.0; fc *= 2.0)
        {
            const int lo =
                std::clamp(static_cast<int>(std::nearbyint(fc / std::sqrt(2.0) * m_designSize / rate)), 0, k);
            const int hi =
                std::clamp(static_cast<int>(std::nearbyint(fc * std::sqrt(2.0) * m_designSize / rate)), 0, k);
            // With a small design size a low band can round to no bins at all; skipping it also
            // avoids a division by zero below.
            if (hi <= lo)
                continue;
            // The 24-odd tapered coefficients cannot resolve the lowest octaves, so the bands at
            // 20, 40 and 80 Hz read the full filter's magnitudes.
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
        // The target is the reciprocal of the smooth curve, so multiplying it with the source
        // magnitudes cancels their broad shape and leaves the finer detail to be corrected. The
        // floor covers a curve that dips to zero or below. Bin 0 is left out because log10(0) is
        // not finite; it copies bin 1 afterwards.
        for (int i = 1; i < k; ++i)
            t[i] = 1.0f /
                   std::max(static_cast<float>(curve.evaluate(std::log10(f[static_cast<size_t>(i)]))), magnitudeFloor);
        t[0] = k > 1 ? t[1] : 1.0f;
        break;
    }
    case static_cast<int>(TargetModel::music):
        // The fixed models are products of filter curves evaluated bin by bin. Their overall level
        // does not matter, because the design divides by the weighted mean.
        target = hp(75, 2) * lp(100, 1) * lp(10000, 1);
        break;
    case static_cast<int>(TargetModel::musicDark):
        target = hp(60, 2) * lp(100, 1.15f) * lp(10000, 1);
        break;
    case static_cast<int>(TargetModel::musicLessHarsh):
        target =
            hp(75, 2) * lp(100, 1.05f) * Butterworth::evaluatePeakFilter(f, -3.0f, 3400.0f, 1.5f, 2.0f) * lp(10000, 1);
        break;
    case static_cast<int>(TargetModel::speech):
        target = hp(50, 2) * lp(500, 1) * lp(10000, 1);
        break;
    case static_cast<int>(TargetModel::custom):
    {
        // A zero of the target polynomial would ask for infinite gain: floored.
        const Signal32 m = getMagnitudesFromFilterCoefficients(m_designTarget, m_designTargetRate);
        target = 1.0f / Signal32::lowerBound(m, magnitudeFloor);
        break;
    }
    default:
        target = Signal32(1, k, 1.0f);
    }
    m_targetMagnitudes = target;
}

// Turns the active points into one exponent per bin, which the design applies to the correction.
// An empty result means that the correction is used in full; it arises when emphasis is off or no
// point is active. The caller holds m_designLock.
void Deconvolution::updateEmphasisLevels()
{
    const int k = m_designSize / 2 + 1;
    m_emphasisLevels = Signal32();
    if (value(enableEmphasis) < 0.5f || m_designSize == 0)
        return;
    std::vector<Coordinate2D> points;
    for (int n = 0; n < pointCount; ++n)
        if (value(pointActive1 + n) >= 0.5f)
            points.push_back(
                {std::log10(static_cast<double>(value(pointFrequency1 + n))), value(pointLevel1 + n) / 100.0});
    if (points.empty())
        return;
    // The points are kept in increasing frequency; equal ones would make a vertical step.
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
    points.erase(std::unique(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.x == b.x; }),
                 points.end());
    const TrigonometricInterpolation curve(points);
    m_emphasisLevels = Signal32(1, k);
    float* e = m_emphasisLevels.getWritePointer(0);
    // 0 Hz has no logarithm, so bin 0 keeps the full correction.
    e[0] = 1.0f;
    for (int i = 1; i < k; ++i)
        e[i] = static_cast<float>(curve.evaluate(std::log10(m_binFrequencies[static_cast<size_t>(i)])));
}

// Serialises designs from the updater and from setters, since they share the m_design... members,
// the transform and the curves. Do not call it with m_lock held.
std::unique_ptr<Deconvolution::Design> Deconvolution::makeDesign()
{
    std::lock_guard<std::mutex> designLock(m_designLock);
    return makeDesignUnderLock();
}

// Requires m_designLock. It copies its inputs under m_lock and then computes without taking it, so
// a design on the updater's thread does not hold up process() during the long part. It returns
// null while no format has been set.
std::unique_ptr<Deconvolution::Design> Deconvolution::makeDesignUnderLock()
{
    Retired retired;
    auto design = std::make_unique<Design>();
    bool emphasisChanged = false;
    bool targetChanged = false;
    int block = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (m_designSize == 0)
            return nullptr;
        // Only pointers move while m_lock is held; the objects are destroyed after it is released.
        takeRetired(retired);
        // Learning writes into m_sourceFilter in place, hence the deep copy. The target filter is
        // replaced as a whole, so a plain assignment is enough for it.
        m_designSource = unshared(m_sourceFilter);
        m_designSourceRate = m_sourceFilterRate;
        m_designTarget = m_targetFilter;
        m_designTargetRate = m_targetFilterRate;
        // Reading and clearing in one step under the lock means that a change arriving during this
        // design raises the flag again for the next one.
        emphasisChanged = std::exchange(m_emphasisChanged, false);
        targetChanged = std::exchange(m_targetChanged, false);
        design->generation = m_generation;
        // Serials are given out in the order in which inputs were copied, so a higher one means
        // newer settings.
        design->serial = ++m_designSerial;
        block = m_blockSize.load();
    }
    // What processing handed back is freed here, outside both locks' reach of processing.
    for (auto& r : retired)
        r.reset();
    if (emphasisChanged)
        updateEmphasisLevels();
    if (targetChanged)
        updateTargetMagnitudes(Signal32());

    const int k = m_designSize / 2 + 1;
    // m_inputFormat can be read without m_lock here because setFormat() needs m_designLock to
    // change it.
    const double rate = m_inputFormat.getSampleRate();
    // Without a source filter this stays at 1 throughout: neither the target nor the emphasis has
    // an effect until something has been estimated or set.
    Signal32 c(1, k, 1.0f);
    if (!m_designSource.isEmpty())
    {
        const Signal32 m = getMagnitudesFromFilterCoefficients(m_designSource, m_designSourceRate);
        // The automatic target depends on the source filter and is computed for each design; the
        // others only when their size does not fit the bins.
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
            if (!std::isfinite(cc[i]))
                cc[i] = 1.0f;
            weighted += static_cast<double>(cc[i]) * w[i];
        }
        // The weights sum to k, so this is the weighted average gain. Dividing by it below keeps
        // the correction from changing the overall level much.
        const double mean = weighted / k;
        const float ceiling = fromDecibels(maximumCorrectionDb);
        for (int i = 0; i < k; ++i)
        {
            float v = mean > 0.0 && std::isfinite(mean) ? static_cast<float>(cc[i] / mean) : 1.0f;
            // A power scales the correction in decibels: a gain of 4 (12 dB) with a level of 0.5
            // becomes 2 (6 dB). The floor keeps the base positive.
            if (!m_emphasisLevels.isEmpty())
                v = std::pow(std::max(v, magnitudeFloor), m_emphasisLevels.getReadPointer(0)[i]);
            // The correction is bounded around its mean, so a deep notch or a steep target
            // cannot ask for unlimited gain.
            cc[i] = std::clamp(v, 1.0f / ceiling, ceiling);
        }
    }
    design->correction = c;

    const int channels = std::max(1, m_inputFormat.getNumChannels());
    // All channels receive the same correction, so the balance between them is untouched.
    Signal32 magnitudes = c.createMultichannelSignal(channels);
    Signal32 phases(channels, k);
    // Minimum phase gathers the response's energy at its start, which is what allows the tail to
    // be cut off after 50 ms and avoids added delay.
    m_phase.getMinimumPhaseSignal(magnitudes, phases);
    const ComplexSignal32 spectrum = ComplexSignal32::fromPolar(magnitudes, phases);
    Signal32 impulse(channels, m_designSize);
    m_fft.inverseReal(spectrum, impulse);
    const int length = std::max(1, static_cast<int>(rate * 50.0 / 1000.0));
    // Keeps the first 2400 of 8192 samples at 48000 Hz. The factor 1 / m_designSize completes the
    // scaling of the inverse transform.
    design->response = unshared(impulse.extractSection(0, std::min(length, m_designSize)) * (1.0f / m_designSize));
    design->filter = std::make_unique<FirFilter>(design->response);
    // No block has been processed yet when this is 0, so there is no length to prepare for.
    if (block > 0)
    {
        // Run once over a block of the length in use, so that its first use while processing
        // allocates nothing.
        std::vector<Signal32> outputs;
        design->filter->processMultiple(Signal32(channels, block, 0.0f), outputs);
        design->filter->reset();
    }
    return design;
}

// Designs and installs on the calling thread. The slow part runs before m_lock is taken, and
// whatever installDesign() displaces is still in the local pointers, so it is destroyed after the
// lock is released. The caller must not hold m_lock.
void Deconvolution::updateFilter()
{
    auto design = makeDesign();
    if (!design)
        return;
    Retired retired;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_secondsSinceRedesign = 0.0;
        installDesign(design);
        takeRetired(retired);
    }
}

// Hands the design to the updater; process() collects the result at a later block boundary through
// takeResult().
void Deconvolution::requestDesign()
{
    m_updater->add([this] { return makeDesign(); });
}

// Works by swapping, so that nothing is freed under m_lock: afterwards the argument holds what was
// displaced, or the refused design, and the caller disposes of it. The caller holds m_lock.
void Deconvolution::installDesign(std::unique_ptr<Design>& design)
{
    // Refuses designs of another format and those overtaken by a newer one. If a setter installs
    // serial 8 while the updater still works on 7, the late 7 is dropped here.
    if (!design || design->generation != m_generation || design->serial < m_installedSerial ||
        design->response.getNumChannels() != m_currentResponse.getNumChannels() ||
        design->response.getNumSamples() != m_currentResponse.getNumSamples())
        return;
    m_installedSerial = design->serial;
    std::swap(m_currentResponse, design->response);
    std::swap(m_correctionMagnitudes, design->correction);
    // During a fade both filters are audible, so neither may be exchanged; the design waits in
    // m_pending until the fade ends.
    if (m_fadePosition >= 0)
        std::swap(m_pending, design); // a design waiting already is displaced
    else
        startSettling(*design);
}

void Deconvolution::startSettling(Design& design)
{
    // Outside a fade the idle filter's output has weight 0, so exchanging it cannot be heard. The
    // filter it held leaves inside the design.
    const int idle = 1 - m_active;
    std::swap(m_filters[idle], design.filter);
    // The new filter starts from silence: once a whole response length and a block have passed,
    // the idle output is the new filter's own.
    m_settleRemaining = m_currentResponse.getNumSamples() + 4096;
    m_fadePosition = -1;
}

// Parks an object for a design call to free, sparing the processing thread the deallocation. When
// it returns false no slot was free and the caller still owns the design. A null pointer counts as
// done.
bool Deconvolution::retire(std::unique_ptr<Design>& design)
{
    if (!design)
        return true;
    for (auto& slot : m_retired)
        if (!slot)
        {
            slot = std::move(design);
            return true;
        }
    return false;
}

int Deconvolution::countFreeRetiredSlots() const
{
    return static_cast<int>(std::count(m_retired.begin(), m_retired.end(), nullptr));
}

// The array passed in must be empty, because its contents are swapped into the slots. Afterwards
// all slots are free and the caller destroys the objects, preferably without m_lock.
void Deconvolution::takeRetired(Retired& into)
{
    for (size_t i = 0; i < m_retired.size(); ++i)
        std::swap(into[i], m_retired[i]);
}

void Deconvolution::estimate(int blockLength)
{
    const double rate = m_inputFormat.getSampleRate();
    const int channels = m_inputFormat.getNumChannels();
    // At 48000 Hz a length of 10 ms gives 481 coefficients and frames of 962 samples. Frames
    // advance by the number of coefficients, so they overlap by half.
    const int coefficients = static_cast<int>(std::nearbyint(value(filterLength) * rate / 1000.0)) + 1;
    const int frameLength = 2 * coefficients;
    const bool holding = mode(estimationMode) == static_cast<int>(EstimationMode::hold);
    // A frame begun at another length, or before holding, is given up.
    if (m_analysis.isRunning() && (holding || m_analysisCoefficients != coefficients))
        m_analysis.cancel();
    // The frames' work is spread over the calls at a quarter more than the rate the input brings
    // it, so that a long filter's analysis never lands on one block whole.
    const long long frameCost = channels * LinearPrediction::Steps::costOf(frameLength, coefficients - 1);
    // A block of 512 samples with 481 coefficients earns about 1.06 frames' cost, times 1.25, or
    // roughly 1.33. Multiplying before dividing preserves precision, and the added 1 keeps the
    // budget above zero.
    long long budget = frameCost * blockLength / coefficients * 5 / 4 + 1;
    // While holding, frames are skipped without analysis, which keeps the queue short and means
    // that later estimation starts from recent input.
    while (m_estimationQueue.getNumSamples() > frameLength)
    {
        if (!holding)
        {
            // A frame that is too quiet or invalid is passed over without using the budget.
            if (!m_analysis.isRunning() && !startAnalysis(channels, coefficients))
            {
                m_estimationQueue.skip(coefficients);
                continue;
            }
            // When the budget runs out the frame stays in the queue, and the next call resumes the
            // running analysis instead of starting it again.
            if (!continueAnalysis(channels, coefficients, budget))
                return;
            takeAnalysis(coefficients, rate);
        }
        m_estimationQueue.skip(coefficients);
    }
}

// Prepares a frame and starts on its first channel. It returns false, with no analysis running,
// when the frame should not contribute. The samples are only peeked at, so estimate() must skip
// them afterwards.
bool Deconvolution::startAnalysis(int channels, int coefficients)
{
    const int frameLength = 2 * coefficients;
    // The frame and the window follow the filter length (sized again only when it moves).
    // Kept storage, made for the longest filter: a new length allocates nothing.
    if (m_estimationFrame.getNumSamples() != frameLength || m_estimationFrame.getNumChannels() != channels)
    {
        m_estimationFrame.ensureDimensions(channels, frameLength);
        for (int c = 0; c < channels; ++c)
            vo::setToZero(m_estimationFrame.getWritePointer(c), frameLength);
    }
    m_estimationQueue.peek(m_estimationFrame);
    const float r = m_estimationFrame.getRmsLevel();
    // The level is measured before windowing. The default of -36 dB requires an RMS of about
    // 0.0158; the finite check keeps NaN input out of the learnt average.
    if (!std::isfinite(r) || fromDecibels(value(estimationThreshold)) > r)
        return false;
    if (m_estimationWindow.getNumSamples() != frameLength || m_estimationWindow.getNumChannels() != channels)
        WindowFunctions::fillHammingWindow(m_estimationWindow, channels, frameLength);
    // Resizing is possible here because no analysis is running. Once started, the analysis works
    // on these buffers across calls, so they must not be reallocated until it ends.
    if (m_predictor.size() < static_cast<size_t>(coefficients))
    {
        m_predictor.resize(static_cast<size_t>(coefficients));
        m_correlation.resize(static_cast<size_t>(coefficients) + 1);
        m_averagePredictor.resize(static_cast<size_t>(coefficients));
    }
    std::fill(m_averagePredictor.begin(), m_averagePredictor.begin() + coefficients, 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        float* x = m_estimationFrame.getWritePointer(c);
        vo::multiply(x, m_estimationWindow.getReadPointer(c), x, frameLength);
    }
    m_analysisCoefficients = coefficients;
    m_analysisChannel = 0;
    // The order is one less than the number of coefficients, as the polynomial also stores its
    // leading 1.
    m_analysis.start(m_estimationFrame.getReadPointer(0), frameLength, m_predictor.data(), coefficients - 1,
                     m_correlation.data());
    return true;
}

// Returns true once all channels are in the average, and false when the budget ends first.
// m_analysisChannel remembers the place between calls.
bool Deconvolution::continueAnalysis(int channels, int coefficients, long long& budget)
{
    const int frameLength = 2 * coefficients;
    float* average = m_averagePredictor.data();
    while (m_analysisChannel < channels)
    {
        if (!m_analysis.advance(budget))
            return false;
        double* a = m_predictor.data();
        if (!m_analysis.succeeded())
        {
            // A failed channel contributes 1, 0, 0, ..., a filter that changes nothing, so the
            // average is still divided by the full channel count.
            a[0] = 1.0;
            std::fill(a + 1, a + coefficients, 0.0);
        }
        for (int i = 0; i < coefficients; ++i)
            average[i] += static_cast<float>(a[i]) / static_cast<float>(channels);
        // The predictor and correlation buffers are shared by all channels, so the next one may
        // start only after this one's result has been added.
        if (++m_analysisChannel < channels)
            m_analysis.start(m_estimationFrame.getReadPointer(m_analysisChannel), frameLength, a, coefficients - 1,
                             m_correlation.data());
    }
    return true;
}

// Merges a finished frame into the source filter. The first frame is copied as it is; later ones
// are averaged in while learning.
void Deconvolution::takeAnalysis(int coefficients, double rate)
{
    const float* average = m_averagePredictor.data();
    if (m_sourceFilter.isEmpty())
    {
        m_sourceFilter.ensureDimensions(1, coefficients);
        std::copy(average, average + coefficients, m_sourceFilter.getWritePointer(0));
    }
    if (m_sourceFilter.getNumSamples() != coefficients)
    {
        // Its first channel at the new length, zero-padded, in its own storage when it is large
        // enough.
        const int previous = m_sourceFilter.getNumSamples();
        Signal32 before = m_sourceFilter;
        const int kept = std::min(coefficients, previous);
        if (m_sourceFilter.ensureDimensions(1, coefficients))
            std::copy(before.getReadPointer(0), before.getReadPointer(0) + kept, m_sourceFilter.getWritePointer(0));
        // Dropped before the write below, since writing to storage that is still shared would make
        // a copy.
        before = Signal32();
        float* padded = m_sourceFilter.getWritePointer(0);
        std::fill(padded + kept, padded + coefficients, 0.0f);
        // What was learnt at the old length now counts as a single frame, so that the new length
        // soon dominates.
        m_frameCount = 1;
    }
    if (mode(estimationMode) == static_cast<int>(EstimationMode::learn))
    {
        // A filter set from outside may have several channels; learning continues with the first.
        if (m_sourceFilter.getNumChannels() != 1)
            m_sourceFilter = unshared(m_sourceFilter.extractChannels(0, 1));
        const auto count = static_cast<float>(m_frameCount);
        const float scale = 1.0f / (count + 1.0f);
        float* learnt = m_sourceFilter.getWritePointer(0);
        // Running mean over the frames: with three frames counted, the result is (3 * learnt +
        // new) / 4. With a count of 0 the new frame replaces the contents.
        for (int i = 0; i < coefficients; ++i)
            learnt[i] = (learnt[i] * count + average[i]) * scale;
        ++m_frameCount;
    }
    m_sourceFilterRate = rate;
}

// Handles one block under m_lock. Without a format, with another channel count or with no samples,
// the input comes back unchanged. Estimation, filters and fades also advance under bypass, so
// their state stays current for when it is switched off.
Signal32 Deconvolution::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int channels = m_inputFormat.getNumChannels();
    if (m_designSize == 0 || input.getNumChannels() != channels || input.getNumSamples() == 0)
        return input;
    const int n = input.getNumSamples();
    // The next design runs its filter once at this length before it is handed over.
    m_blockSize.store(n);

    const auto& parameters = getParameters();
    bool emphasisChanged = false;
    for (int i = enableEmphasis; i < parameterCount; ++i)
        emphasisChanged = parameters[static_cast<size_t>(i)]->fetchChanged() || emphasisChanged;
    const bool targetChanged = parameters[targetModel]->fetchChanged();
    for (auto* parameter : parameters)
        parameter->fetchChanged();
    // Combined with the old value, so a change that no design has picked up yet is not lost.
    m_emphasisChanged = m_emphasisChanged || emphasisChanged;
    m_targetChanged = m_targetChanged || targetChanged;
    bool redesign = emphasisChanged || targetChanged;

    m_estimationQueue.add(input);
    estimate(n);
    const double rate = m_inputFormat.getSampleRate();
    // Limits redesigns while estimating. With blocks of 512 at 48000 Hz (10.7 ms) the elapsed time
    // first exceeds 0.04 s after four blocks.
    if (mode(estimationMode) != static_cast<int>(EstimationMode::hold) && m_secondsSinceRedesign > 0.04)
        redesign = true;
    if (redesign)
    {
        m_secondsSinceRedesign = 0.0;
        requestDesign();
    }
    m_secondsSinceRedesign += n / rate;

    // A finished design is taken at this block boundary; what it displaces goes back to the
    // updater to be freed.
    std::unique_ptr<Design> design;
    // Slots are checked before a result is taken, because one block may retire two objects: the
    // one displaced here and the waiting design after a fade.
    if (countFreeRetiredSlots() >= 3 && m_updater->takeResult(design))
    {
        installDesign(design);
        retire(design);
    }

    // Both filters run on each block, so the idle one has built up its history by the time it is
    // faded in.
    m_filters[0]->processMultiple(input, m_filterOutputs[0]);
    m_filters[1]->processMultiple(input, m_filterOutputs[1]);
    const float gain = fromDecibels(value(masterGain));
    const int idle = 1 - m_active;
    if (m_fadePosition < 0 && m_settleRemaining > 0)
    {
        m_settleRemaining = std::max(0, m_settleRemaining - n);
        // The fade begins within the block in which settling ends.
        if (m_settleRemaining == 0)
            m_fadePosition = 0;
    }
    if (m_output.getNumChannels() != channels || m_output.getNumSamples() != n)
        m_output = Signal32(channels, n);
    for (int c = 0; c < channels; ++c)
    {
        const float* heard = m_filterOutputs[m_active].front().getReadPointer(c);
        const float* coming = m_filterOutputs[idle].front().getReadPointer(c);
        float* o = m_output.getWritePointer(c);
        for (int i = 0; i < n; ++i)
        {
            float g = 0.0f;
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
            // The roles must change before startSettling(), which replaces the filter that is idle
            // at that moment; otherwise the filter just faded in would be removed.
            m_active = idle;
            m_fadePosition = -1;
            if (m_pending)
            {
                startSettling(*m_pending);
                if (!retire(m_pending))
                    m_pending.reset(); // not reached: the hand-over keeps slots free
            }
        }
    }
    const Signal32& output = bypass ? input : m_output;
    if (value(enableAnalyzers) >= 0.5f)
        runAnalyzers(input, output);
    return output;
}

// Follows smoothed magnitude spectra of the input and output for display. Channels are summed, not
// averaged, so two identical channels read twice as high as one.
void Deconvolution::runAnalyzers(const Signal32& input, const Signal32& output)
{
    const auto addSum = [this](SignalQueue<Signal32>& queue, const Signal32& x)
    {
        const int n = x.getNumSamples();
        if (m_analyzerSum.getNumSamples() != n)
            m_analyzerSum = Signal32(1, n);
        float* row = m_analyzerSum.getWritePointer(0);
        vo::copy(x.getReadPointer(0), row, n);
        for (int c = 1; c < x.getNumChannels(); ++c)
            vo::add(row, x.getReadPointer(c), row, n);
        queue.add(m_analyzerSum);
    };
    addSum(m_inputAnalyzerQueue, input);
    addSum(m_outputAnalyzerQueue, output);
    const int a = m_analyzerSize;
    const int k = a / 2 + 1;
    const double rate = m_inputFormat.getSampleRate();
    // Moves a fixed share towards each new frame, equal to a decay of 48 dB per second. At 48000
    // Hz a hop of 1440 samples is 1.44 dB, which gives 1 - 0.847 = 0.153.
    const auto smoothing = static_cast<float>(1.0 - std::pow(10.0, (-m_analyzerHop * 48.0 / rate) / 20.0));
    const auto follow = [&](SignalQueue<Signal32>& queue, Signal32& target)
    {
        queue.peek(m_analyzerFrame);
        float* frame = m_analyzerFrame.getWritePointer(0);
        vo::multiply(frame, m_analyzerWindow.getReadPointer(0), frame, a);
        m_analyzerFft.forwardReal(m_analyzerFrame, m_analyzerSpectrum);
        float* m = m_analyzerMagnitudes.getWritePointer(0);
        vo::calcMagnitudes(m_analyzerSpectrum.getReadPointer(0), m, k);
        if (!m_spectraFollowed)
            std::copy(m, m + k, target.getWritePointer(0));
        else
        {
            float* t = target.getWritePointer(0);
            for (int i = 0; i < k; ++i)
                t[i] = t[i] + (m[i] - t[i]) * smoothing;
        }
        queue.skip(m_analyzerHop);
    };
    // Both queues receive and skip equal amounts, so the two spectra describe the same stretch of
    // time. The flag is raised after both, so that the first output frame is also copied instead
    // of being smoothed up from zero.
    while (m_inputAnalyzerQueue.getNumSamples() > a && m_outputAnalyzerQueue.getNumSamples() > a)
    {
        follow(m_inputAnalyzerQueue, m_inputSpectrum);
        follow(m_outputAnalyzerQueue, m_outputSpectrum);
        m_spectraFollowed = true;
    }
}

// Checks first, so a refused filter leaves the current one in place with the reason in error.
// updateFilter() runs after the inner scope has released m_lock, and the call returns once the
// design is made.
bool Deconvolution::setSourceFilter(const Signal32& coefficients, double rate, std::string& error)
{
    error = checkFilterCoefficients(coefficients, rate, false);
    if (!error.empty())
        return false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_sourceFilter = unshared(coefficients);
        m_sourceFilterRate = rate;
    }
    updateFilter();
    return true;
}

// Works like setSourceFilter(), but also accepts an empty filter, which clears the target.
bool Deconvolution::setTargetFilter(const Signal32& coefficients, double rate, std::string& error)
{
    error = checkFilterCoefficients(coefficients, rate, true);
    if (!error.empty())
        return false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_targetFilter = coefficients.isEmpty() ? Signal32() : coefficients;
        m_targetFilterRate = coefficients.isEmpty() ? 0.0 : rate;
        // Without this flag the design would go on using the target curve computed from the
        // previous filter.
        m_targetChanged = true;
    }
    updateFilter();
    return true;
}

// Returns a deep copy, because learning goes on writing into the original after the lock is
// released.
Signal32 Deconvolution::getSourceFilter(double& rate) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    rate = m_sourceFilterRate;
    return unshared(m_sourceFilter);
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

// Empty until the analyzers have completed a first frame, so callers can tell "no data" from
// silence.
Signal32 Deconvolution::getInputSpectrum() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_spectraFollowed ? unshared(m_inputSpectrum) : Signal32();
}

Signal32 Deconvolution::getOutputSpectrum() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_spectraFollowed ? unshared(m_outputSpectrum) : Signal32();
}

// For a display that must not wait for processing: when m_lock is taken it returns false and
// leaves the arguments alone, so the caller can keep showing its last values.
bool Deconvolution::tryGetDisplay(Signal32& correction, Signal32& inputSpectrum, Signal32& outputSpectrum) const
{
    std::unique_lock<std::recursive_mutex> lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    correction = m_correctionMagnitudes;
    inputSpectrum = m_spectraFollowed ? unshared(m_inputSpectrum) : Signal32();
    outputSpectrum = m_spectraFollowed ? unshared(m_outputSpectrum) : Signal32();
    return true;
}

Signal32 Deconvolution::getImpulseResponse() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_currentResponse;
}

std::vector<float> Deconvolution::getBinFrequencies() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_binFrequencies;
}

// The weight that the learnt filter carries in the running mean. Restarting the estimate sets it
// to 0, and a change of filter length sets it back to 1 before the new frame is counted.
int64_t Deconvolution::getFrameCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_frameCount;
}
} // namespace velmor::audio
