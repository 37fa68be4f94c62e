// The de-hummer's set-up, parameters and streaming: the input is cut into analysis frames and
// removal blocks here; the tracking (DehummerTracking.cpp) and the removal (DehummerRemoval.cpp)
// take them.

#include "dsp/restoration/dehum/Dehummer.h"

#include "dsp/blocks/FftPlanner.h"
#include "dsp/blocks/IirCoefficients.h"
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/restoration/MidSide.h"
#include "dsp/restoration/dehum/DehummerKernels.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal64.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmor::audio
{
using namespace dehummer;

namespace
{
/** The low-pass before decimating by factor, its gain the factor (which the decimation takes
    back), reversed and zero-padded in front to whole vectors. */
std::vector<float> decimationTaps(int factor)
{
    constexpr double pi = 0.5 * twoPi;
    const double cutoff = pi / factor;
    const double transition = 2.0 * (1.0 - keptShare) * cutoff;
    const int length = static_cast<int>(std::ceil((decimationStopband - 8.0) / (2.285 * transition))) + 1;
    const double beta = 0.1102 * (decimationStopband - 8.7);
    std::vector<double> h(static_cast<size_t>(length));
    double sum = 0.0;
    for (int n = 0; n < length; ++n)
    {
        const double t = n - 0.5 * (length - 1);
        const double ideal = t == 0.0 ? cutoff / pi : std::sin(cutoff * t) / (pi * t);
        const double r = 2.0 * n / (length - 1) - 1.0;
        const double w =
            std::cyl_bessel_i(0.0, beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / std::cyl_bessel_i(0.0, beta);
        h[static_cast<size_t>(n)] = ideal * w;
        sum += ideal * w;
    }
    constexpr int vector = 16;
    const int padded = (length + vector - 1) / vector * vector;
    std::vector<float> taps(static_cast<size_t>(padded), 0.0f);
    for (int n = 0; n < length; ++n)
        taps[static_cast<size_t>(padded - 1 - n)] = static_cast<float>(h[static_cast<size_t>(n)] * factor / sum);
    return taps;
}

int blockSizeFor(double rate, double divisor)
{
    return nearestPowerOfTwo(static_cast<int>(rate / divisor));
}
} // namespace

void Dehummer::OnePoleBlock::design(double g, int n)
{
    const double logA = std::log1p(-g);
    gain = g;
    sumGain = (1.0 - g) * -std::expm1(n * logA) / g;
    lastGain = std::exp(n * logA);
}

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
    designBandPass(rate / 4.0, 1.0);
    for (size_t slot = 0; slot < maximumHarmonics; ++slot)
    {
        m_notches[slot].assign(static_cast<size_t>(channels), IirChannelState{});
        m_basebands[slot].assign(static_cast<size_t>(channels), Baseband{});
        for (auto& state : m_notches[slot])
            state.setCoefficients(m_design);
    }
    // Planned only for the notches and a fine-tune, which alone take a frame's own spectrum.
    if (!needsFrameSpectrum())
        m_analysisTransform = FourierTransform();
    else if (m_analysisTransform.getLength() != analysisSize)
        m_analysisTransform.allocateForward(analysisSize);
    m_analysisWindow.resize(static_cast<size_t>(analysisSize));
    for (int i = 0; i < analysisSize; ++i)
        m_analysisWindow[static_cast<size_t>(i)] =
            static_cast<float>((0.54 - 0.46 * std::cos(twoPi * (i + 0.5) / analysisSize)) * 4.0 /
                               (static_cast<double>(analysisSize) * channels));
    // Four-term Blackman-Harris: its side lobes lie below anything a partial of the programme
    // could leave beside a harmonic. Scaled to the short window's gain for a sinusoid.
    // Symmetric, and the higher terms' cosines follow from the first's: one cosine per pair.
    const int presenceSize = 4 * analysisSize;
    m_presenceWindow.resize(static_cast<size_t>(presenceSize));
    double presenceSum = 0.0;
    for (int i = 0; i < presenceSize / 2; ++i)
    {
        const double c1 = std::cos(twoPi * (i + 0.5) / presenceSize);
        const double c2 = 2.0 * c1 * c1 - 1.0;
        const double c3 = c1 * (2.0 * c2 - 1.0);
        const double w = 0.35875 - 0.48829 * c1 + 0.14128 * c2 - 0.01168 * c3;
        m_presenceWindow[static_cast<size_t>(i)] = static_cast<float>(w);
        m_presenceWindow[static_cast<size_t>(presenceSize - 1 - i)] = static_cast<float>(w);
        presenceSum += 2.0 * w;
    }
    for (auto& w : m_presenceWindow)
        w = static_cast<float>(w * 0.54 * 4.0 / (presenceSum * channels));
    m_history.assign(static_cast<size_t>(4 * analysisSize), 0.0f);
    // The levels between two harmonics reach 0.7 of the highest fundamental from either (and the
    // harmonic's own main lobe a few bins more): room for both sides of that.
    const int farthest = static_cast<int>(std::ceil(0.7 * highestFundamental * 4.0 * analysisSize / rate)) + 8;
    m_between.resize(static_cast<size_t>(2 * farthest));
    // The notches' and a fine-tune's storage: written before it is read, and untouched (no page
    // of it taken) while neither runs.
    m_previousSpectrum = ComplexSignal32(1, analysisSize / 2 + 1);
    m_mono = Signal32(1, analysisSize, 0.0f);
    m_previousFrame = Signal32(1, analysisSize);
    m_spectrum = ComplexSignal32(1, analysisSize / 2 + 1);
    // Only the narrowest band that keeps the display is prepared: the others would save less
    // than planning them costs each time a format is set; beyond it the whole span is taken.
    int narrowest = 1;
    while (2 * narrowest <= largestDecimation && keptShare * rate / (4.0 * narrowest) >= displayTop)
        narrowest *= 2;
    m_band.factor = narrowest;
    m_band.taps.clear();
    if (narrowest > 1)
    {
        m_band.taps = decimationTaps(narrowest);
        m_band.samples = Signal32(1, presenceSize / narrowest, 0.0f);
        m_band.transform.allocateForward(presenceSize / narrowest);
        m_band.spectrum = ComplexSignal32(1, presenceSize / narrowest / 2 + 1);
    }
    m_wrapped.assign(static_cast<size_t>(presenceSize) + m_band.taps.size(), 0.0f);
    m_runningSpectrum = Signal32(1, 2 * analysisSize + 1);
    // Only the bins the band keeps are written while it serves.
    m_averagedPower = Signal32(1, 2 * analysisSize + 1);
    m_block = Signal32(channels, blockSize, 0.0f);
    m_hum = Signal32(channels, blockSize, 0.0f);
    m_block64 = Signal64(channels, blockSize);
    {
        double sum = 0.0;
        for (int j = 0; j < settleWindowBlocks; ++j)
        {
            m_settleTaper[static_cast<size_t>(j)] = 0.5 - 0.5 * std::cos(twoPi * (j + 1) / (settleWindowBlocks + 1));
            sum += m_settleTaper[static_cast<size_t>(j)];
        }
        for (auto& w : m_settleTaper)
            w *= 2.0 / sum;
    }
    m_wideBlock.design(1.0 - std::exp(-twoPi * trackingCutoff / rate), blockSize);
    m_narrowBlock.design(1.0 - std::exp(-twoPi * narrowCutoff / rate), blockSize);
    m_filtered64 = Signal64(channels, blockSize);
    m_narrowSums.assign(static_cast<size_t>(channels) * maximumHarmonics, {});
    m_taken.assign(static_cast<size_t>(channels), {});
    m_rotors.assign(static_cast<size_t>(channels) * maximumHarmonics, {});
    const int blockGuess = std::max(getEstimatedBlockSize(), 8192);
    // Read only while a bypass switch glides: its pages are not taken before.
    m_dry = Signal32(channels, 2 * blockSize + blockGuess);
    m_analysisQueue.reserve(channels, analysisSize + blockGuess);
    m_removalInput.reserve(channels, blockSize + blockGuess);
    m_removalOutput.reserve(channels, blockSize + blockGuess);
    m_dryQueue.reserve(channels, 2 * blockSize + blockGuess);
    {
        std::lock_guard<std::mutex> spectrum(m_spectrumMutex);
        m_humSpectrum = Signal32(1, 2 * analysisSize + 1, 0.0f);
    }
    reset();
    // Judged after the reset, which brings the tracker back to "Frequency".
    if (bandKeepsWhatIsNeeded())
        m_whole = WholeSpan();
    else if (m_whole.transform.getLength() != presenceSize)
        m_whole.prepare(presenceSize);
    return true;
}

void Dehummer::WholeSpan::prepare(int n)
{
    transform.allocateForward(n);
    // Every frame writes the whole span before the transform reads it.
    samples = Signal32(1, n);
    spectrum = ComplexSignal32(1, n / 2 + 1);
}

bool Dehummer::bandKeepsWhatIsNeeded() const
{
    const int span = 4 * m_analysisSize;
    return m_band.factor > 1 && keptShare * (span / m_band.factor) / 2 >= presenceBinsNeeded();
}

void Dehummer::prepareWholeSpan()
{
    // Never inside processing: the band serves until the next chance.
    if (FftPlanner::getProcessingBlock() != 0)
        return;
    int span = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        span = 4 * m_analysisSize;
        if (span == 0 || m_whole.transform.getLength() == span || bandKeepsWhatIsNeeded())
            return;
    }
    // Planned off the lock, so that the processing does not wait for it.
    WholeSpan prepared;
    prepared.prepare(span);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (4 * m_analysisSize == span && m_whole.transform.getLength() != span)
        std::swap(m_whole, prepared);
}

bool Dehummer::needsFrameSpectrum() const
{
    return isOn(notchFilter) || isOn(autoFineTune);
}

void Dehummer::prepareFrameSpectrum()
{
    // Never inside processing: until the next chance the tracker holds where it is.
    if (FftPlanner::getProcessingBlock() != 0)
        return;
    int size = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        size = m_analysisSize;
        if (size == 0 || m_analysisTransform.getLength() == size || !needsFrameSpectrum())
            return;
    }
    // Planned off the lock, so that the processing does not wait for it.
    FourierTransform prepared;
    prepared.allocateForward(size);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_analysisSize == size && m_analysisTransform.getLength() != size)
        std::swap(m_analysisTransform, prepared);
}

ProcessingInfo Dehummer::getProcessingInfo() const
{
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
    if (index == frequency || index == harmonics || index == oddHarmonics)
        prepareWholeSpan();
    if (index == notchFilter || index == autoFineTune)
        prepareFrameSpectrum();
}

void Dehummer::deliverPendingNotifications()
{
    const unsigned pending = m_pendingNotifications.exchange(0);
    for (int index = 0; index < getNumOfParameters(); ++index)
        if ((pending & (1u << index)) != 0)
            for (auto* listener : getListeners())
                listener->parameterChanged(index, getParameterValue(index), nullptr);
}

void Dehummer::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto& analyser : m_analysers)
        analyser.reset();
    for (auto& states : m_notches)
        for (auto& state : states)
            state.reset();
    for (auto& states : m_basebands)
        std::fill(states.begin(), states.end(), Baseband{});
    m_humPhase = 0.0;
    m_settlePhase = 0.0;
    m_settleTurn = 0.0;
    m_settleWeights = 0.0;
    m_slipPhase = 0.0;
    m_slipTurn = 0.0;
    m_slipWeights = 0.0;
    m_errorMean = 0.0;
    m_errorPower = 0.0;
    m_analysisQueue.clear();
    m_removalInput.clear();
    m_removalOutput.clear();
    m_dryQueue.clear();
    m_wetShare = -1.0f;
    m_sharedQueuedForAnalysis = 0;
    m_haveRunningSpectrum = false;
    {
        std::lock_guard<std::mutex> spectrum(m_spectrumMutex);
        m_humSpectrumValid = false;
    }
    m_havePreviousSpectrum = false;
    m_previousSpectrumValid = false;
    m_presence.fill(0.0f);
    m_searchPresence.fill(0.0f);
    m_agreedPresence.fill(0.0f);
    m_agreedFundamental = 0.0;
    m_previousAgreed = 0.0;
    m_framesSinceReset = 0;
    m_floor.fill(0.0f);
    m_familyHold = 0;
    m_familyFrames = 0;
    m_peakFrames = 0;
    m_peakRefused = 0;
    m_haveAveragedPower = false;
    m_averagedBins = 0;
    m_notchDepth.fill(0.0f);
    m_synthesisDepth = 0.0f;
    setTrackedFundamental(value(frequency));
    // Until the moves show otherwise the hum is taken for one that may drift.
    m_asked = m_askedMean = m_trackedFundamental;
    m_askedSpread = steadySpread * steadySpread;
    m_askedCount = 0;
    m_blocksSinceReset = 0;
}

void Dehummer::flush()
{
    reset();
}

void Dehummer::setTrackedFundamental(float f)
{
    m_trackedFundamental = f;
    m_sharedFundamental.store(f, std::memory_order_relaxed);
}

float Dehummer::getTrackedFundamental() const
{
    return m_sharedFundamental.load(std::memory_order_relaxed);
}

Signal32 Dehummer::getHumSpectrum() const
{
    std::lock_guard<std::mutex> lock(m_spectrumMutex);
    if (!m_humSpectrumValid)
        return Signal32();
    // A private copy, so that the processing thread's next write never meets a shared block.
    Signal32 copy(1, m_humSpectrum.getNumSamples());
    std::copy_n(m_humSpectrum.getReadPointer(0), m_humSpectrum.getNumSamples(), copy.getWritePointer(0));
    return copy;
}

int64_t Dehummer::getNumQueuedForAnalysis() const
{
    return m_sharedQueuedForAnalysis.load(std::memory_order_relaxed);
}

int Dehummer::harmonicNumber(int slot) const
{
    return isOn(oddHarmonics) ? 2 * slot + 1 : slot + 1;
}

void Dehummer::designBandPass(double frequency, double q)
{
    // As IirCoefficients::createBandPass, written into kept storage.
    const double w = twoPi * std::min(frequency / m_sampleRate, 0.45);
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    m_design.b.resize(3);
    m_design.a.resize(3);
    m_design.b[0] = alpha;
    m_design.b[1] = 0.0;
    m_design.b[2] = -alpha;
    m_design.a[0] = 1.0 + alpha;
    m_design.a[1] = -2.0 * cosW;
    m_design.a[2] = 1.0 - alpha;
}

void Dehummer::bandPass(std::vector<IirChannelState>& states, const Signal64& in, Signal64& out, int n)
{
    const int channels = std::min(in.getNumChannels(), static_cast<int>(states.size()));
    for (int c = 0; c < channels; ++c)
        states[static_cast<size_t>(c)].process(in.getReadPointer(c), out.getWritePointer(c), n);
}

Signal32 Dehummer::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_analysisSize == 0 || m_blockSize == 0)
        return input;
    const auto& parameters = getParameters();
    if (parameters[frequency]->fetchChanged())
        setTrackedFundamental(value(frequency));
    if (parameters[sensitivity]->fetchChanged())
        for (auto& analyser : m_analysers)
            analyser.threshold = value(sensitivity);
    for (auto* parameter : parameters)
        if (parameter != nullptr)
            parameter->fetchChanged();

    m_dryQueue.add(input);
    const bool midSideMode = isOn(msMode) && m_inputFormat.getNumChannels() == 2 && input.getNumChannels() == 2;
    if (midSideMode)
        midSide(input, m_source);
    const Signal32& source = midSideMode ? m_source : input;
    const bool notches = isOn(notchFilter);
    const auto remove = [&](int start, int n)
    {
        if (notches)
            processWithNotchFilters(source, start, n);
        else
            processWithSinusoidals(source, start, n);
    };
    // Each analysis frame is taken where the stream completes it, one at a time: the samples before
    // it are removed with what the tracking knew until then, those from its last on with what it
    // found. So the output is the same however the stream is cut into calls, and a long call's
    // frames do not pile up in the queue.
    const int length = input.getNumSamples();
    for (int done = 0; done < length;)
    {
        const int n = std::min(length - done, std::max(1, m_analysisSize - m_analysisQueue.getNumSamples()));
        m_analysisQueue.add(input, done, n);
        if (m_analysisQueue.getNumSamples() >= m_analysisSize)
        {
            remove(done, n - 1);
            trackFundamental();
            m_analysisQueue.skip(m_blockSize);
            remove(done + n - 1, 1);
        }
        else
            remove(done, n);
        done += n;
    }
    m_sharedQueuedForAnalysis.store(m_analysisQueue.getNumSamples(), std::memory_order_relaxed);
    const int available = m_removalOutput.getNumSamples();
    // What a block gives out grows when a change moves the removal's delay; the storage is made
    // ready for that beforehand, as is that of the mid/side mode while it is off.
    const int room = std::max(available, length + m_analysisSize);
    if (m_result.getNumSamples() < room)
        m_result.ensureDimensions(std::max(1, input.getNumChannels()), room);
    if (!midSideMode && input.getNumChannels() == 2)
        prepareMidSide(room, m_source, m_output);
    const float target = bypass ? 0.0f : 1.0f;
    if (m_wetShare < 0.0f)
        m_wetShare = target;
    // The removal runs under bypass too, so that its filters and trackers stay in step and the
    // output keeps its timing.
    if (bypass && m_wetShare == 0.0f)
    {
        m_dryQueue.get(available, m_result);
        if (available == 0)
            m_result.ensureDimensions(std::max(1, input.getNumChannels()), 0);
        m_removalOutput.skip(available);
        return m_result;
    }
    if (available == 0)
    {
        m_result.ensureDimensions(std::max(1, input.getNumChannels()), 0);
        return m_result;
    }
    if (midSideMode)
    {
        m_removalOutput.get(available, m_output);
        midSide(m_output, m_result);
    }
    else
        m_removalOutput.get(available, m_result);
    if (m_wetShare == target)
    {
        m_dryQueue.skip(available);
        return m_result;
    }
    // After a switch: from the stream heard so far to the other one, sample by sample.
    m_dryQueue.get(available, m_dry);
    const float step = 1.0f / static_cast<float>(m_blockSize);
    const int channels = std::min(m_result.getNumChannels(), m_dry.getNumChannels());
    float share = m_wetShare;
    for (int c = 0; c < channels; ++c)
    {
        share = m_wetShare;
        const float* dry = m_dry.getReadPointer(c);
        float* out = m_result.getWritePointer(c);
        for (int i = 0; i < available; ++i)
        {
            share = target > share ? std::min(target, share + step) : std::max(target, share - step);
            out[i] = dry[i] + share * (out[i] - dry[i]);
        }
    }
    m_wetShare = share;
    return m_result;
}
} // namespace velmor::audio
