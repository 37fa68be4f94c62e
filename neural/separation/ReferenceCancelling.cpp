/*
 * Subtracts from one stereo channel the magnitude that the other one predicts for it, bin by bin.
 * setFormat must succeed first, as it sizes the frames, histogram, curves and delays. The block
 * form of process then aligns the channels and passes them to BaseSpectralProcessor; the spectral
 * forms both end in cancel, which calls estimate while analysis is on and applies the user
 * transfer function. m_estimationMutex guards the histogram, the estimate and the emphasis curves,
 * which getters and parameter changes share with the processing; it is not recursive, so methods
 * that lock it must not be called with it held.
 */
#include "neural/separation/ReferenceCancelling.h"

#include "dsp/blocks/Butterworth.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
/** A copy that shares no storage, so that the processing thread's writes into the original never
    copy it. */
Signal32 unshared(const Signal32& x)
{
    if (x.isEmpty())
        return x;
    Signal32 copy(x.getNumChannels(), x.getNumSamples());
    for (int c = 0; c < x.getNumChannels(); ++c)
        std::copy_n(x.getReadPointer(c), x.getNumSamples(), copy.getWritePointer(c));
    return copy;
}

/** to takes from's values, keeping its storage when the sizes agree. */
void copyValues(const Signal32& from, Signal32& to)
{
    if (to.getNumChannels() != from.getNumChannels() || to.getNumSamples() != from.getNumSamples())
        to = Signal32(from.getNumChannels(), from.getNumSamples());
    for (int c = 0; c < from.getNumChannels(); ++c)
        std::copy_n(from.getReadPointer(c), from.getNumSamples(), to.getWritePointer(c));
}
} // namespace

ReferenceCancelling::ReferenceCancelling()
{
    m_reductionLevel.initialize("ReductionLevel", "%", 0.0f, 100.0f, 100.0f, 1);
    m_ambienceLevel.initialize("AmbienceLevel", "%", 0.0f, 100.0f, 100.0f, 1);
    m_reverbTime.initialize("ReverbTime", "s", 0.0f, 12.0f, 0.0f, 1);
    m_timeAlign.initialize("TimeAlign", "ms", -50.0f, 50.0f, 0.0f, 1);
    // The default 1 makes the second channel the reference and the first the signal; elsewhere r
    // is the reference and 1 - r the signal.
    m_referenceChannel.initialize("ReferenceChannel", "", 0, 1, 1, 0);
    m_enableEmphasis.initialize("EnableEmphasisFilter", "", false);
    m_lowShelfFrequency.initialize("LowShelfFrequency", "Hz", 20.0f, 20000.0f, 100.0f, 0, 1);
    m_lowShelfGain.initialize("LowShelfGain", "dB", -24.0f, 24.0f, 0.0f, 0);
    m_lowShelfSlope.initialize("LowShelfSlope", "dB/oct.", 3.0f, 96.0f, 12.0f, 0);
    m_lowMidFrequency.initialize("LowMidFrequency", "Hz", 20.0f, 20000.0f, 500.0f, 0, 1);
    m_lowMidGain.initialize("LowMidGain", "dB", -24.0f, 24.0f, 0.0f, 0);
    m_lowMidBandWidth.initialize("LowMidBandWidth", "Oct.", 0.1f, 3.0f, 1.0f, 0);
    m_highMidFrequency.initialize("HighMidFrequency", "Hz", 20.0f, 20000.0f, 2000.0f, 0, 1);
    m_highMidGain.initialize("HighMidGain", "dB", -24.0f, 24.0f, 0.0f, 0);
    m_highMidBandWidth.initialize("HighMidBandWidth", "Oct.", 0.1f, 3.0f, 1.0f, 0);
    m_highShelfFrequency.initialize("HighShelfFrequency", "Hz", 20.0f, 20000.0f, 8000.0f, 0, 1);
    m_highShelfGain.initialize("HighShelfGain", "dB", -24.0f, 24.0f, 0.0f, 0);
    m_highShelfSlope.initialize("HighShelfSlope", "dB/oct.", 3.0f, 96.0f, 12.0f, 0);
    m_analysisMode.initialize("AnalysisMode", "", false);
    m_residualMode.initialize("ResidualMode", "", false);
    // The order must match ParameterIndex, because setParameterValue recognises the emphasis
    // parameters by their index range.
    for (ProcessorParameter* p : std::initializer_list<ProcessorParameter*>{
             &m_reductionLevel,     &m_ambienceLevel,     &m_reverbTime,       &m_timeAlign,     &m_referenceChannel,
             &m_enableEmphasis,     &m_lowShelfFrequency, &m_lowShelfGain,     &m_lowShelfSlope, &m_lowMidFrequency,
             &m_lowMidGain,         &m_lowMidBandWidth,   &m_highMidFrequency, &m_highMidGain,   &m_highMidBandWidth,
             &m_highShelfFrequency, &m_highShelfGain,     &m_highShelfSlope,   &m_analysisMode,  &m_residualMode})
        addParameter(p);
}

ReferenceCancelling::~ReferenceCancelling() = default;

std::string ReferenceCancelling::getName() const
{
    return "Reference Canceller";
}

bool ReferenceCancelling::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    BaseAudioProcessor::setFormat(input, output);
    if (input.getNumChannels() != 2 || input != output)
        return false;
    const double rate = input.getSampleRate();
    // At 48 kHz, 48000 / 12.5 = 3840 rounds to a frame of 4096, which gives 2049 bins 11.72 Hz
    // apart.
    const int n = nearestPowerOfTwo(static_cast<int>(rate / 12.5));
    {
        // Held for the frame set-up only and released before m_estimationMutex is taken, so the
        // two are not nested here.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!configureFrames(n, n / 2))
            return false;
    }
    const int bins = getNumBins();
    m_binFrequencies.resize(static_cast<size_t>(bins));
    for (int i = 0; i < bins; ++i)
        m_binFrequencies[static_cast<size_t>(i)] = static_cast<float>(i * rate / n);
    {
        std::lock_guard<std::mutex> lock(m_estimationMutex);
        const size_t cells = static_cast<size_t>(cellCount) * static_cast<size_t>(bins);
        // Matching sizes mean the estimate still fits: either the format came back with as many
        // bins, or setFilterResponse stored a response of this length before the first format. It
        // is then kept, and only the user function is rebuilt.
        if (m_histogram.size() == cells && m_estimatedTransferFunction.getNumSamples() == bins)
        {
            updateUserTransferFunctionLocked();
        }
        else
        {
            // Nothing is cancelled until an estimate exists.
            clearHistogram(bins);
            m_estimatedTransferFunction = Signal32(1, bins, 0.0f);
            m_userTransferFunction = Signal32(1, bins, 0.0f);
        }
        // Carries the reverberation tail from frame to frame, so it is cleared only when the bin
        // count changes.
        if (m_ambienceEstimate.getNumSamples() != bins)
            m_ambienceEstimate = Signal32(1, bins, 0.0f);
        m_latestSignalMagnitude = Signal32(1, bins, 0.0f);
        m_signalMagnitude = Signal32(1, bins, 0.0f);
        m_referenceMagnitude = Signal32(1, bins, 0.0f);
        m_transfer = Signal32(1, bins, 0.0f);
    }
    // Takes m_estimationMutex itself, so it has to wait until the block above has released it.
    updateEmphasisCurves();
    // Storage for the longest alignment either way, so that moving it allocates nothing.
    float earliest = 0.0f;
    float latest = 0.0f;
    m_timeAlign.getFloatParameterRange(earliest, latest);
    // For 50 ms at 48 kHz this is 2400 + 1 = 2401 samples, one more than setDelayLengths can ask
    // for.
    const auto longest = static_cast<int>(std::ceil(std::max(std::abs(earliest), std::abs(latest)) * 0.001 * rate)) + 1;
    for (Delay<float>* delay : {&m_referenceDelay, &m_signalDelay})
    {
        delay->reset();
        delay->setMaximumDelay(longest);
    }
    setDelayLengths();
    return true;
}

// Turns the signed alignment into two delays of which at most one is above zero, since neither
// channel can be moved earlier. At 48 kHz, +10 ms delays the signal by 480 samples and the
// reference by 0; -10 ms does the reverse.
void ReferenceCancelling::setDelayLengths()
{
    const double t = m_timeAlign.getValue();
    const double rate = m_inputFormat.getSampleRate();
    m_referenceDelay.delay = static_cast<int>(std::nearbyint(std::max(-t, 0.0) * 0.001 * rate));
    m_signalDelay.delay = static_cast<int>(std::nearbyint(std::max(t, 0.0) * 0.001 * rate));
}

void ReferenceCancelling::reset()
{
    flush();
    m_referenceDelay.reset();
    m_signalDelay.reset();
}

// Aligns the two channels in the time domain, then leaves the framing to the base class. The
// delays run whether or not bypass is set, so switching it does not shift the audio in time.
Signal32 ReferenceCancelling::process(const Signal32& input, bool bypass)
{
    if (input.getNumChannels() != 2)
        return input;
    if (m_timeAlign.fetchChanged())
        setDelayLengths();
    // Swapping the roles inverts the level ratios, so those counted so far no longer apply.
    if (m_referenceChannel.fetchChanged())
        resetEstimation();
    // Clears the remaining change flags. The two checks above must come first, or this loop would
    // consume their changes; the other values are read afresh where they are used.
    for (ProcessorParameter* p : getParameters())
        if (p != nullptr)
            p->fetchChanged();

    const int r = m_referenceChannel.getValue();
    const int n = input.getNumSamples();
    for (Signal32* s : {&m_signalChannel, &m_referenceChannelBlock})
        if (s->getNumChannels() != 1 || s->getNumSamples() != n)
            *s = Signal32(1, n);
    if (m_block.getNumChannels() != 2 || m_block.getNumSamples() != n)
        m_block = Signal32(2, n);
    // Each channel gets its own one-channel signal because each has its own delay line.
    std::copy_n(input.getReadPointer(1 - r), n, m_signalChannel.getWritePointer(0));
    std::copy_n(input.getReadPointer(r), n, m_referenceChannelBlock.getWritePointer(0));
    m_signalDelay.process(m_signalChannel, m_signalChannel);
    m_referenceDelay.process(m_referenceChannelBlock, m_referenceChannelBlock);
    // Both return to the channel they came from, so that cancel finds the reference at r again.
    std::copy_n(m_signalChannel.getReadPointer(0), n, m_block.getWritePointer(1 - r));
    std::copy_n(m_referenceChannelBlock.getReadPointer(0), n, m_block.getWritePointer(r));
    return BaseSpectralProcessor::process(m_block, bypass);
}

// Leaves the given spectrum untouched: the result is built in channel 0 of a new one and copied to
// channel 1.
std::vector<ComplexSignal32> ReferenceCancelling::process(const ComplexSignal32& spectrum, const Signal32&, bool bypass)
{
    ComplexSignal32 result(2, spectrum.getNumSamples());
    cancel(spectrum, bypass, result.getWritePointer(0));
    std::copy_n(result.getReadPointer(0), result.getNumSamples(), result.getWritePointer(1));
    return {result};
}

bool ReferenceCancelling::processInPlace(ComplexSignal32& spectrum, const Signal32&, bool bypass)
{
    if (spectrum.getNumChannels() != 2)
        return false;
    // Both outputs carry the result; the signal channel's bins are read before they are written.
    const int r = m_referenceChannel.getValue();
    cancel(spectrum, bypass, spectrum.getWritePointer(1 - r));
    // The reference bins may be overwritten only now that cancel has finished reading them.
    std::copy_n(spectrum.getReadPointer(1 - r), spectrum.getNumSamples(), spectrum.getWritePointer(r));
    return true;
}

// Predicts the interference per bin as the transfer function times the reference magnitude and its
// ambience, and caps it at the signal's own magnitude. The out pointer may be the signal channel
// itself, so each bin must be read before it is written.
void ReferenceCancelling::cancel(const ComplexSignal32& spectrum, bool bypass, std::complex<float>* out)
{
    const int bins = spectrum.getNumSamples();
    const int r = m_referenceChannel.getValue();
    const auto* s = spectrum.getReadPointer(1 - r);
    const auto* q = spectrum.getReadPointer(r);

    // Reallocates only when the bin count changes. This matters most for the ambience, whose
    // values must last from one frame to the next.
    for (Signal32* m : {&m_signalMagnitude, &m_referenceMagnitude, &m_transfer, &m_ambienceEstimate})
        if (m->getNumSamples() != bins)
            *m = Signal32(1, bins, 0.0f);
    float* ms = m_signalMagnitude.getWritePointer(0);
    float* mq = m_referenceMagnitude.getWritePointer(0);
    for (int i = 0; i < bins; ++i)
    {
        ms[i] = std::abs(s[i]);
        mq[i] = std::abs(q[i]);
    }
    // Runs before the user function is rebuilt, so a frame already benefits from its own ratios,
    // and outside the lock below because estimate takes the same mutex.
    if (m_analysisMode.getValue())
        estimate(ms, mq, bins);

    {
        // The function is copied into m_transfer so that the loop over the bins needs no lock. If
        // its size does not match, zeros are used and nothing is removed.
        std::lock_guard<std::mutex> lock(m_estimationMutex);
        copyValues(m_signalMagnitude, m_latestSignalMagnitude);
        updateUserTransferFunctionLocked();
        if (m_userTransferFunction.getNumSamples() == bins)
            std::copy_n(m_userTransferFunction.getReadPointer(0), bins, m_transfer.getWritePointer(0));
        else
            std::fill_n(m_transfer.getWritePointer(0), bins, 0.0f);
    }

    const float reduction = m_reductionLevel.getValue() / 100.0f;
    const float ambienceLevel = m_ambienceLevel.getValue() / 100.0f;
    const float* u = m_transfer.getReadPointer(0);
    float* ambience = m_ambienceEstimate.getWritePointer(0);
    const double reverbTime = m_reverbTime.getValue();
    const double rate = m_inputFormat.getSampleRate();
    // Decay factor per hop, reaching 0.001 (-60 dB) after the reverb time. With a hop of 2048 at
    // 48 kHz and 2 s it is 0.001^(2048 / 96000), about 0.863. The 0.1 s threshold also keeps a
    // time of 0 out of the division.
    const float c = reverbTime > 0.1 ? static_cast<float>(std::pow(0.001, m_hopSize / (reverbTime * rate))) : 0.0f;
    const bool residual = m_residualMode.getValue();

    for (int i = 0; i < bins; ++i)
    {
        // The ambience is still the one left by earlier frames, as it is updated further down.
        // With u = 0.5, a reference of 0.8, an ambience of 0.2 and both levels at 100 %, e is 0.5.
        float e = u[i] * (mq[i] * reduction + ambience[i] * ambienceLevel);
        // Equals min(e, ms[i]): an e of 0.5 against a signal of 0.3 becomes 0.3, which leaves
        // silence instead of a phase-inverted remainder.
        e -= std::max(e - ms[i], 0.0f);
        if (reverbTime > 0.1)
        {
            // A louder reference is followed at once; a quieter one pulls the ambience down by the
            // fraction 1 - c. With c = 0.863 an ambience of 1 over a silent reference drops to
            // 0.863 in one frame.
            const float d = mq[i] - ambience[i];
            ambience[i] += std::max(d, 0.0f) + (1.0f - c) * std::min(d, 0.0f);
        }
        else
        {
            // Without reverberation the ambience is simply this frame's reference, so the next
            // frame sees the reference of one hop ago.
            ambience[i] = mq[i];
        }
        const std::complex<float> signal = s[i];
        const std::complex<float> removed = std::polar(e, std::arg(signal));
        // Bypass takes precedence over residual mode. The ambience has been updated by then either
        // way, so it is current when bypass ends.
        out[i] = bypass ? signal : residual ? removed : signal - removed;
    }
}

// Counts each bin's signal-to-reference level ratio in a histogram and takes the most frequent one
// as the transfer function. Occasional frames where the wanted signal dominates therefore shift
// the result less than they would shift an average.
void ReferenceCancelling::estimate(const float* signalMagnitude, const float* referenceMagnitude, int bins)
{
    // 10^(-128 / 20), about 4e-7: keeps the ratio finite when the reference is silent.
    const float floor = std::pow(10.0f, -2.0f * rangeDb / 20.0f);
    std::lock_guard<std::mutex> lock(m_estimationMutex);
    // The cells are indexed by bin below, so a histogram made for another bin count would be
    // overrun.
    if (m_histogram.size() != static_cast<size_t>(cellCount) * static_cast<size_t>(bins) ||
        m_peakCells.size() != static_cast<size_t>(bins))
        return;
    for (int i = 0; i < bins; ++i)
    {
        const float ratio = signalMagnitude[i] / std::max(referenceMagnitude[i], floor);
        // Skips a silent signal, whose logarithm would be minus infinity, and NaN, which fails the
        // comparison too.
        if (!(ratio > 0.0f))
            continue;
        // Maps -64 .. +64 dB to 0 .. 1, so a cell spans 128 / 640 = 0.2 dB. A ratio of 0.5 is
        // -6.02 dB, which gives x = 0.453, position 289.9 and cell 289.
        const float x = (20.0f * std::log10(ratio) + rangeDb) / (2.0f * rangeDb);
        const float position = cellCount * x;
        // Truncated toward zero, so a position just below 0 still counts in cell 0.
        if (!(position > -1.0f && position < static_cast<float>(cellCount)))
            continue;
        const int cell = static_cast<int>(position);
        // A bin's cells lie next to each other, cellCount per row.
        const int32_t count = ++m_histogram[static_cast<size_t>(i) * cellCount + static_cast<size_t>(cell)];
        // Counts only grow, so the fullest cell (the lowest of equals; the top cell never
        // counts) follows from the one cell that changed, without searching the row.
        auto& peakCount = m_peakCounts[static_cast<size_t>(i)];
        auto& peakCell = m_peakCells[static_cast<size_t>(i)];
        if (cell < cellCount - 1 && (count > peakCount || (count == peakCount && cell < peakCell)))
        {
            peakCount = count;
            peakCell = cell;
        }
    }
    if (m_estimatedTransferFunction.getNumSamples() != bins || m_estimatedTransferFunction.getNumChannels() != 1)
        m_estimatedTransferFunction = Signal32(1, bins);
    // Each analysed frame rewrites the whole estimate from the fullest cells, so a response taken
    // by setFilterResponse lasts only while analysis is off.
    float* value = m_estimatedTransferFunction.getWritePointer(0);
    for (int i = 0; i < bins; ++i)
    {
        const int best = m_peakCells[static_cast<size_t>(i)];
        // Uses the cell's upper edge: cell 289 gives (290 / 640 * 2 - 1) * 64 = -6 dB, or 0.501,
        // and cell 319 gives exactly 1.
        value[i] = std::pow(10.0f, ((static_cast<float>(best + 1) / cellCount) * 2.0f - 1.0f) * rangeDb / 20.0f);
    }
}

void ReferenceCancelling::clearHistogram(int bins)
{
    m_histogram.assign(static_cast<size_t>(cellCount) * static_cast<size_t>(bins), 0);
    // With a peak count of 0 the first counted ratio below the top cell replaces this middle cell.
    // A bin with no counts yields 0.2 dB, about 1.02, once estimate has run.
    m_peakCells.assign(static_cast<size_t>(bins), cellCount / 2);
    m_peakCounts.assign(static_cast<size_t>(bins), 0);
}

void ReferenceCancelling::setParameterValue(int index, float value, void* sender, bool notify)
{
    // The base stores the value first, because updateEmphasisCurves reads it back from the
    // parameters.
    BaseSpectralProcessor::setParameterValue(index, value, sender, notify);
    if (index >= enableEmphasisIndex && index <= highShelfSlopeIndex)
        updateEmphasisCurves();
}

// Works in three steps: copy the frequencies under the lock, evaluate the filters without it, then
// swap the result in under the lock. The slow, allocating part thus never makes a frame in cancel
// wait.
void ReferenceCancelling::updateEmphasisCurves()
{
    std::vector<Signal32> curves;
    std::vector<float> f;
    {
        std::lock_guard<std::mutex> lock(m_estimationMutex);
        f = m_binFrequencies;
    }
    // While emphasis is off the list stays empty, and the swap below then drops the old curves.
    // Slopes are passed in units of 6 dB per octave, so the default of 12 becomes 2.
    if (m_enableEmphasis.getValue() && !f.empty())
        curves = {Butterworth::evaluateLowShelfFilter(f, m_lowShelfGain.getValue(), m_lowShelfFrequency.getValue(),
                                                      m_lowShelfSlope.getValue() / 6.0f, 0.0f),
                  Butterworth::evaluatePeakFilter(f, m_lowMidGain.getValue(), m_lowMidFrequency.getValue(),
                                                  m_lowMidBandWidth.getValue(), 2.0f),
                  Butterworth::evaluatePeakFilter(f, m_highMidGain.getValue(), m_highMidFrequency.getValue(),
                                                  m_highMidBandWidth.getValue(), 2.0f),
                  Butterworth::evaluateHighShelfFilter(f, m_highShelfGain.getValue(), m_highShelfFrequency.getValue(),
                                                       m_highShelfSlope.getValue() / 6.0f, 0.0f)};
    std::lock_guard<std::mutex> lock(m_estimationMutex);
    // Made for other bins while the format changed: the format's own call remakes them.
    if (f.size() != m_binFrequencies.size())
        return;
    // The old curves end up in the local vector, which is destroyed after the lock declared later,
    // so their memory is freed with the mutex already released.
    std::swap(m_emphasisCurves, curves);
    updateUserTransferFunctionLocked();
}

void ReferenceCancelling::updateUserTransferFunction()
{
    std::lock_guard<std::mutex> lock(m_estimationMutex);
    updateUserTransferFunctionLocked();
}

// Starts from the plain estimate on each call, so repeated calls do not multiply the curves in
// twice.
void ReferenceCancelling::updateUserTransferFunctionLocked()
{
    // The estimate times each curve in turn, in the user function's own storage.
    copyValues(m_estimatedTransferFunction, m_userTransferFunction);
    const int bins = m_userTransferFunction.getNumSamples();
    if (!m_enableEmphasis.getValue() || bins != static_cast<int>(m_binFrequencies.size()) || bins == 0)
        return;
    float* u = m_userTransferFunction.getWritePointer(0);
    for (const auto& curve : m_emphasisCurves)
    {
        // Curves made for another bin count can remain until updateEmphasisCurves has run for the
        // new format.
        if (curve.getNumSamples() != bins)
            continue;
        const float* e = curve.getReadPointer(0);
        for (int i = 0; i < bins; ++i)
            u[i] *= e[i];
    }
}

// With analysis on, the old estimate stays in use until the next frame rewrites it from the
// emptied histogram. The user function is not touched here, since cancel rebuilds it for each
// frame.
void ReferenceCancelling::resetEstimation()
{
    std::lock_guard<std::mutex> lock(m_estimationMutex);
    const int bins = getNumBins();
    clearHistogram(bins);
    if (!m_analysisMode.getValue())
    {
        if (m_estimatedTransferFunction.getNumSamples() != bins || m_estimatedTransferFunction.getNumChannels() != 1)
            m_estimatedTransferFunction = Signal32(1, bins);
        std::fill_n(m_estimatedTransferFunction.getWritePointer(0), bins, 1.0f);
    }
}

// Copies while holding the mutex, so the caller gets values from a single state of the estimate.
Signal32 ReferenceCancelling::getFilterResponse() const
{
    std::lock_guard<std::mutex> lock(m_estimationMutex);
    return unshared(m_estimatedTransferFunction);
}

Signal32 ReferenceCancelling::getUserTransferFunction() const
{
    std::lock_guard<std::mutex> lock(m_estimationMutex);
    return unshared(m_userTransferFunction);
}

Signal32 ReferenceCancelling::getLatestSignalMagnitude() const
{
    std::lock_guard<std::mutex> lock(m_estimationMutex);
    return unshared(m_latestSignalMagnitude);
}

bool ReferenceCancelling::setFilterResponse(const Signal32& stored)
{
    // A stored response comes from presets and chain files: its shape decides allocations.
    const int channels = stored.getNumChannels();
    const int length = channels > 0 ? stored.getNumSamples() : 0;
    if (channels > 1 || length > maxStoredBins || length < 0)
        return false;
    // Checks every value before anything is locked or changed, so a refusal leaves the current
    // response as it was. Negative or NaN values must not get through, because cancel hands their
    // products to std::polar as a magnitude.
    for (int i = 0; i < length; ++i)
    {
        const float v = stored.getReadPointer(0)[i];
        if (!std::isfinite(v) || v < 0.0f)
            return false;
    }

    std::lock_guard<std::mutex> lock(m_estimationMutex);
    // No format has been set yet. The histogram is sized to the response's own length so that the
    // size test in setFormat recognises the pair and keeps it.
    if (m_binFrequencies.empty())
    {
        clearHistogram(length);
        m_estimatedTransferFunction = Signal32(1, length);
        if (length > 0)
            std::copy_n(stored.getReadPointer(0), length, m_estimatedTransferFunction.getWritePointer(0));
        return true;
    }
    const int bins = static_cast<int>(m_binFrequencies.size());
    Signal32 response(1, bins, 1.0f);
    // With 1025 stored values and 2049 bins, bin 1000 reads 1000 * 1025 / 2049 = 500 and the last
    // bin, 2048, reads 1024; the index always stays below length. Without stored values the 1.0
    // fill remains.
    if (length > 0)
        for (int k = 0; k < bins; ++k)
            response.getWritePointer(0)[k] = stored.getReadPointer(0)[static_cast<int64_t>(k) * length / bins];
    m_estimatedTransferFunction = std::move(response);
    updateUserTransferFunctionLocked();
    return true;
}
} // namespace velmor::audio
