// The per-sample loops of the gain path vectorise at O3; errno is never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3", "no-math-errno")
#endif

#include "dsp/dynamics/Dynamics.h"

#include "core/localization/Translator.h"
#include "dsp/dynamics/LookAheadSmoothing.h"
#include "dsp/dynamics/ScopedFlushToZero.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/WriteZeros.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace velmor::audio
{
namespace
{

// Amplitude convention: -20 dB gives 0.1 and 0 dB gives 1.
float decibelToGain(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
}

void initializeFloat(TypedProcessorParameter<float>& parameter, const char* name, const char* unit, float minimum,
                     float maximum, float defaultValue, int decimals, int scale = 0)
{
    parameter.initialize(name, unit, minimum, maximum, defaultValue, decimals, scale);
}

} // namespace

// Sets ranges and defaults, registers the parameters and configures the spectrum downsamplers. The
// rate paths are not prepared here: that needs the sample rate and channel count, which arrive
// with setFormat().
Dynamics::Dynamics()
{
    initializeFloat(m_threshold, "Threshold level", "dB", -60.0f, 0.0f, -12.0f, 2);
    initializeFloat(m_ratio, "Ratio", "", 0.01f, 100.0f, 2.0f, 2);
    initializeFloat(m_knee, "Knee", "dB", 0.0f, 24.0f, 8.0f, 2);
    initializeFloat(m_makeUp, "Make-up level", "dB", 0.0f, 32.0f, 0.0f, 2);
    m_automaticMakeUp.initialize("Automatic make-up", "", true);
    initializeFloat(m_attack, "Attack time", "ms", 0.01f, 200.0f, 10.0f, 2);
    initializeFloat(m_release, "Release time", "ms", 1.0f, 2000.0f, 200.0f, 2);
    initializeFloat(m_hold, "Hold time", "ms", 0.0f, 500.0f, 0.0f, 2);
    initializeFloat(m_latency, "Latency", "ms", 0.0f, 30.0f, 5.0f, 2);
    // Latency and oversampling are both kept out of automation. Either one changes the figures
    // getProcessingInfo() reports, and switching the oversampling also resets the path's
    // envelopes.
    m_latency.m_automatable = false;
    initializeFloat(m_linking, "Channel linking", "%", 0.0f, 100.0f, 100.0f, 1);
    initializeFloat(m_lowCutFrequency, "SC low cut frequency", "Hz", 20.0f, 20000.0f, 200.0f, 1, 1);
    m_oversampling.initialize("Oversampling", "", 1, 4, 1, 0);
    m_oversampling.m_automatable = false;
    m_lowCutEnable.initialize("Enable SC low cut", "", false);
    initializeFloat(m_lowCutSlope, "SC low cut slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 2);
    m_lowShelfEnable.initialize("Enable SC low shelf", "", false);
    initializeFloat(m_lowShelfFrequency, "SC low shelf frequency", "Hz", 20.0f, 20000.0f, 400.0f, 1, 1);
    initializeFloat(m_lowShelfGain, "SC low shelf gain", "dB", -15.0f, 15.0f, 0.0f, 1);
    initializeFloat(m_lowShelfSlope, "SC low shelf slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 2);
    m_peakEnable.initialize("Enable SC peak", "", false);
    initializeFloat(m_peakFrequency, "SC peak frequency", "Hz", 20.0f, 20000.0f, 1000.0f, 1, 1);
    initializeFloat(m_peakGain, "SC peak gain", "dB", -15.0f, 15.0f, 0.0f, 1);
    initializeFloat(m_peakBandwidth, "SC peak bandwidth", "oct.", 0.01f, 8.0f, 1.0f, 2);
    initializeFloat(m_peakSlope, "SC peak slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 2);
    m_highShelfEnable.initialize("Enable SC high shelf", "", false);
    initializeFloat(m_highShelfFrequency, "SC high shelf frequency", "Hz", 20.0f, 20000.0f, 4000.0f, 1, 1);
    initializeFloat(m_highShelfGain, "SC high shelf gain", "dB", -15.0f, 15.0f, 0.0f, 1);
    initializeFloat(m_highShelfSlope, "SC high shelf slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 2);
    m_highCutEnable.initialize("Enable SC high cut ", "", false);
    initializeFloat(m_highCutFrequency, "SC high cut frequency", "Hz", 20.0f, 20000.0f, 12000.0f, 1, 1);
    initializeFloat(m_highCutSlope, "SC high cut slope", "dB/oct.", 3.0f, 96.0f, 12.0f, 2);
    m_sideChainSource.initialize(
        "SC source", "", {localization::translate("Internal"), localization::translate("External")}, internalSideChain);
    initializeFloat(m_mix, "Mix", "%", 0.0f, 100.0f, 100.0f, 1);
    initializeFloat(m_range, "Range", "dB", 0.0f, 60.0f, 60.0f, 1);
    m_autoRelease.initialize("Auto-Release", "", false);

    // The order matters: process() scans the indices from lowCutEnableIndex to highCutSlopeIndex
    // as one run of equaliser parameters. The low cut frequency is registered ahead of that run,
    // so process() checks it separately.
    for (ProcessorParameter* parameter : std::initializer_list<ProcessorParameter*>{&m_threshold,
                                                                                    &m_ratio,
                                                                                    &m_knee,
                                                                                    &m_makeUp,
                                                                                    &m_automaticMakeUp,
                                                                                    &m_attack,
                                                                                    &m_release,
                                                                                    &m_hold,
                                                                                    &m_latency,
                                                                                    &m_linking,
                                                                                    &m_lowCutFrequency,
                                                                                    &m_oversampling,
                                                                                    &m_lowCutEnable,
                                                                                    &m_lowCutSlope,
                                                                                    &m_lowShelfEnable,
                                                                                    &m_lowShelfFrequency,
                                                                                    &m_lowShelfGain,
                                                                                    &m_lowShelfSlope,
                                                                                    &m_peakEnable,
                                                                                    &m_peakFrequency,
                                                                                    &m_peakGain,
                                                                                    &m_peakBandwidth,
                                                                                    &m_peakSlope,
                                                                                    &m_highShelfEnable,
                                                                                    &m_highShelfFrequency,
                                                                                    &m_highShelfGain,
                                                                                    &m_highShelfSlope,
                                                                                    &m_highCutEnable,
                                                                                    &m_highCutFrequency,
                                                                                    &m_highCutSlope,
                                                                                    &m_sideChainSource,
                                                                                    &m_mix,
                                                                                    &m_range,
                                                                                    &m_autoRelease})
        addParameter(parameter);

    for (RatePath& rate : m_rates)
    {
        rate.analysisDownsampler.setParameterValue(SampleRateConversion::linearInterpolationIndex, 0.0f, nullptr,
                                                   false);
        rate.analysisDownsampler.setParameterValue(SampleRateConversion::upSamplingFactorIndex, 1.0f, nullptr, false);
    }
}

Dynamics::~Dynamics()
{
    // A running design takes the processing lock and reads the parameters: let it finish first.
    m_updater.reset();
}

std::string Dynamics::getName() const
{
    return localization::translate("Dynamics");
}

int Dynamics::getNumOfInputs() const
{
    return 2;
}

float Dynamics::computeStaticCurve(float x, float threshold, float ratio, float knee)
{
    return CompressorCurve::outputLevel(x, threshold, ratio, knee);
}

// Picks the power of two nearest to rate / 25, which is a block of about 40 ms. At 48000 Hz n is
// 1920 and p stops at 2048, 128 away against 896 for 1024, so 2048 is returned. At 32000 Hz n is
// 1280 and 1024 is nearer than 2048. A tie goes to the smaller one, and the result is at least 1.
int Dynamics::powerOfTwoLength(double rate)
{
    const long long n = static_cast<long long>(rate / 25.0);
    long long p = 1;
    while (p < n)
        p *= 2;
    return static_cast<int>(std::llabs(p - n) < std::llabs(p / 2 - n) ? p : std::max(1LL, p / 2));
}

// The look-ahead is stored in samples of the oversampled rate as a whole multiple of the factor,
// so the division is exact: 5 ms at 48 kHz with factor 2 is stored as 480 and reported as 240. The
// values are read from atomics, without taking the processing lock.
ProcessingInfo Dynamics::getProcessingInfo() const
{
    ProcessingInfo info;
    info.processingKind = ProcessingInfo::streaming;
    // Every block comes back whole, shifted by the look-ahead and the converters' round trip.
    // The look-ahead at the input rate is the latency; the converters' round trip is the
    // processing delay (0 without oversampling).
    info.latency = m_lookAheadLength.load() / std::max(1, m_factor.load());
    info.processingDelay = m_oversamplingDelay.load();
    info.lengthRatio = 1.0;
    info.length = 0;
    return info;
}

bool Dynamics::isPrepared() const
{
    return m_inputFormat.getNumChannels() > 0 && m_inputFormat.getSampleRate() > 0.0 &&
           m_outputFormat.getNumChannels() > 0 && m_outputFormat.getSampleRate() > 0.0;
}

// Accepts only equal rates and equal channel counts on both sides. On a mismatch it returns false
// before any path is touched, although the base class has already been given the formats. The
// mutex is recursive because reset() locks it again.
bool Dynamics::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    if (input.getSampleRate() != output.getSampleRate() || !isPrepared() ||
        input.getNumChannels() != output.getNumChannels())
        return false;

    const double fs = input.getSampleRate();
    m_analysisSize = powerOfTwoLength(fs);
    m_analysisWindow = Signal32(1, m_analysisSize);
    double sum = 0.0;
    float* w = m_analysisWindow.getWritePointer(0);
    // A Hamming window sampled at the middle of each step (i + 0.5), which makes it symmetrical.
    for (int i = 0; i < m_analysisSize; ++i)
    {
        w[i] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * M_PI * (i + 0.5) / m_analysisSize));
        sum += w[i];
    }
    // Scales the window to a sum of 2. A sine of amplitude 1 centred on a bin splits into two
    // halves, so an unscaled transform then shows it with magnitude 1.
    for (int i = 0; i < m_analysisSize; ++i)
        w[i] = static_cast<float>(w[i] * 2.0 / sum);

    preparePaths();
    reset();
    return true;
}

// An estimate can only raise the maximum block size; a smaller one leaves the buffers as they are.
void Dynamics::setEstimatedBlockSize(int samples)
{
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    if (samples > m_maximumBlockSize)
        setMaximumBlockSize(samples);
}

// Unlike the estimate this can also lower the size. Paths already prepared are prepared again,
// which restarts their envelopes and designs the side-chain filter on the calling thread.
void Dynamics::setMaximumBlockSize(int samples)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_maximumBlockSize = std::max(1, samples);
    if (m_path->isPrepared())
        preparePaths();
}

// The level envelopes start from after a reset: with the defaults, -12 dB - 8 dB = -20 dB, which
// is a gain of 0.1.
float Dynamics::initialEnvelope() const
{
    return decibelToGain(m_threshold.getValue() - m_knee.getValue());
}

// Hold plus look-ahead, in samples at the oversampled rate. At 48 kHz with factor 2, 10 ms of hold
// and 5 ms of look-ahead give 2 * 480 + 480 = 1440. It reads m_lookAheadLength, so that must be
// stored before this is called.
int Dynamics::detectorWindow() const
{
    return m_factor.load() * roundHalfEven(m_hold.getValue() * m_inputFormat.getSampleRate() / 1000.0) +
           m_lookAheadLength.load();
}

// Prepares a path for every factor up front, not just the selected one, so that process() can
// switch the oversampling by changing a pointer. Callers hold m_mutex.
void Dynamics::preparePaths()
{
    const double fs = m_inputFormat.getSampleRate();
    for (int k = 1; k <= maximumFactor; ++k)
    {
        RatePath& rate = m_rates[static_cast<size_t>(k - 1)];
        rate.path.prepare(m_inputFormat, k, m_maximumBlockSize, initialEnvelope());
        const int factor = rate.path.getFactor();
        // Room for the longest look-ahead and hold, so that changing them while running allocates nothing.
        const int longestLookAhead = factor * std::max(3, roundHalfEven(m_latency.getMaximum() * fs / 1000.0));
        const int longestWindow = factor * roundHalfEven(m_hold.getMaximum() * fs / 1000.0) + longestLookAhead;
        // At 48 kHz and factor 4 the longest look-ahead is 4 * 1440 = 5760 samples and the longest
        // window 4 * 24000 + 5760 = 101760. The lengths really in use are set at the end, through
        // updateOversamplingFactor().
        rate.path.reserve(longestLookAhead, longestWindow);
        rate.path.setLookAhead(longestLookAhead, longestWindow, PeakHold::maximum);

        const double oversampledRate = rate.path.getRate();
        // The spectrum is taken from a mono sum at the input rate, so this converter goes from the
        // path's rate back down to fs.
        AudioFormat mono;
        mono.createDefaultChannelMapping(1);
        mono.setSampleRate(oversampledRate);
        AudioFormat monoLow = mono;
        monoLow.setSampleRate(fs);
        rate.analysisDownsampler.setQuality(SampleRateConversion::Quality::high);
        rate.analysisDownsampler.setFormat(mono, monoLow);
        rate.analysisDownsampler.updateSincTables();
        rate.analysisDownsampler.reset();

        // The filter length follows the path's own rate, so its frequency resolution stays similar
        // at every factor. At 48 kHz it is 2048, giving 1025 bins 23.4375 Hz apart, from 0 up to
        // half the rate.
        rate.filterSize = powerOfTwoLength(oversampledRate);
        rate.filterFrequencies.resize(static_cast<size_t>(rate.filterSize / 2 + 1));
        for (size_t i = 0; i < rate.filterFrequencies.size(); ++i)
            rate.filterFrequencies[i] = static_cast<float>(static_cast<double>(i) * oversampledRate / rate.filterSize);
    }
    // The filtered side chain's block at the highest factor.
    if (m_filteredSideChain.empty())
        m_filteredSideChain.resize(1);
    Signal32& filtered = m_filteredSideChain.front();
    filtered.ensureDimensions(m_inputFormat.getNumChannels(), maximumFactor * m_maximumBlockSize);
    writeZeros(filtered);
    updateOversamplingFactor();
}

// Selects the path for the current factor and brings everything that depends on it up to date.
// With designSideChain the filter is designed at once, as when preparing; process() passes false
// and leaves the design to the updater, so that the audio does not wait for it.
void Dynamics::updateOversamplingFactor(bool designSideChain)
{
    // m_rate and m_path must change together: m_path points into the entry m_rate selects.
    m_rate = &m_rates[static_cast<size_t>(std::clamp(m_oversampling.getValue(), 1, maximumFactor) - 1)];
    m_path = &m_rate->path;
    // The spectrum display's downsampler keeps its history: resetting it allocates.
    m_path->reset(initialEnvelope());
    m_factor.store(m_path->getFactor());
    m_oversamplingDelay.store(m_path->getOversamplingDelay());
    if (designSideChain)
        updateSideChainFilter();
    else
        // A design under way is for the old rate: it is dropped when it arrives.
        ++m_formatGeneration;
    updateGainSignalFilter();
}

// The look-ahead is at least 3 input samples, even with the latency set to 0. It is stored before
// detectorWindow() is called, because that adds it to the hold time.
void Dynamics::updateGainSignalFilter()
{
    const double fs = m_inputFormat.getSampleRate();
    const int factor = m_factor.load();
    const int lookAhead = factor * std::max(3, roundHalfEven(m_latency.getValue() * fs / 1000.0));
    m_lookAheadLength.store(lookAhead);
    m_path->setLookAhead(lookAhead, detectorWindow(), PeakHold::maximum);
}

// Designs and installs the filter on the calling thread, which must hold m_mutex. Raising the
// generation first makes a background design already under way discard its result instead of
// overwriting this one.
void Dynamics::updateSideChainFilter()
{
    ++m_formatGeneration;
    m_sideChainFilterFactor = m_factor.load();
    m_sideChainFilter =
        designSideChainFilter(m_phaseDistributions, m_rate->filterFrequencies, m_rate->filterSize,
                              m_inputFormat.getNumChannels(), std::max(4096, m_maximumBlockSize * m_factor.load()));
}

// The request is counted before the task is queued, so waitForRebuilds() cannot miss one that has
// not started yet.
void Dynamics::requestSideChainFilter()
{
    ++m_rebuildsRequested;
    m_updater->add(
        [this]
        {
            rebuildSideChainFilter();
            return true;
        });
}

// Works in three steps: copy the design inputs under the lock, design without it, then take the
// lock again just to swap the result in. Processing is therefore held up for the copy and the swap
// but not for the design itself.
void Dynamics::rebuildSideChainFilter()
{
    // Read before the parameters are: the design then covers every request counted so far, while a
    // later change brings its own request and is not reported as done here.
    const long requested = m_rebuildsRequested.load();
    std::vector<float> frequencies;
    int size = 0;
    int channels = 0;
    int maximumBlock = 0;
    unsigned generation = 0;
    int factor = 1;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        frequencies = m_rate->filterFrequencies;
        size = m_rate->filterSize;
        factor = m_factor.load();
        channels = m_inputFormat.getNumChannels();
        maximumBlock = std::max(4096, m_maximumBlockSize * m_factor.load());
        generation = m_formatGeneration;
    }
    std::unique_ptr<FirFilter> filter;
    try
    {
        // Uses its own PhaseDistributions, since updateSideChainFilter() may be using the other
        // one on another thread at the same time.
        filter = designSideChainFilter(m_updaterPhaseDistributions, frequencies, size, channels, maximumBlock);
        // Run once here over a block of the length in use, so that its first use while
        // processing allocates nothing.
        const int block = m_sideChainBlock.load();
        if (filter && block > 0)
        {
            std::vector<Signal32> outputs;
            filter->processMultiple(Signal32(channels, block, 0.0f), outputs);
            filter->reset();
        }
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // An unchanged generation means that neither the format nor the factor has moved since the
        // copy. A null filter is swapped in as well: that is how switching off the last equaliser
        // section ends the filtering.
        if (generation == m_formatGeneration)
        {
            std::swap(m_sideChainFilter, filter);
            m_sideChainFilterFactor = factor;
        }
    }
    catch (...)
    {
        // A failed design counts as done too; otherwise waitForRebuilds() would keep waiting for
        // it.
        m_rebuildsDone.store(requested);
        throw;
    }
    // The filter replaced (or the one made for an old format) is released here, off the
    // processing thread.
    filter.reset();
    m_rebuildsDone.store(requested);
}

// Polls until every request counted so far is done. It must not be called with m_mutex held,
// because the design needs that lock to finish.
void Dynamics::waitForRebuilds() const
{
    while (m_rebuildsDone.load() < m_rebuildsRequested.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Multiplies the magnitude curves of the enabled sections bin by bin and turns the product into an
// FIR filter. Returns null when no section is enabled, which process() takes as no filtering.
std::unique_ptr<FirFilter> Dynamics::designSideChainFilter(PhaseDistributions& distributions,
                                                           const std::vector<float>& frequencies, int filterSize,
                                                           int channels, int maximumBlock) const
{
    struct Section
    {
        bool enabled;
        float frequency;
        float gain;
        float order;
    };
    const size_t bins = frequencies.size();
    Signal32 magnitudes(1, static_cast<int>(bins), 1.0f);
    float* h = magnitudes.getWritePointer(0);
    bool any = false;
    // shape runs from 0 (no effect) to 1 (full gain). A cut is the reciprocal of the equal boost,
    // so the two cancel: at shape 0.5, +6 dB gives about 1.498 and -6 dB gives 1 / 1.498, about
    // 0.668.
    auto shelfOrPeak = [](float gainDb, double shape)
    {
        const double g = std::pow(10.0, std::fabs(gainDb) / 20.0) - 1.0;
        return gainDb > 0.0f ? 1.0 + g * shape : 1.0 / (1.0 + g * shape);
    };
    // Butterworth magnitudes of order n, where each order adds 6 dB per octave; hence the slopes
    // divided by 6 below. A slope of 12 gives n = 2: about 0.707 at fc and 1 / sqrt(17), about
    // 0.243 or -12.3 dB, an octave beyond. The high pass returns 0 at f = 0 instead of dividing by
    // it.
    auto lowPass = [](double f, double fc, double n) { return 1.0 / std::sqrt(1.0 + std::pow(f / fc, 2.0 * n)); };
    auto highPass = [](double f, double fc, double n)
    { return f > 0.0 ? 1.0 / std::sqrt(1.0 + std::pow(fc / f, 2.0 * n)) : 0.0; };

    const Section lowCut{m_lowCutEnable.getValue(), m_lowCutFrequency.getValue(), 0.0f,
                         m_lowCutSlope.getValue() / 6.0f};
    const Section lowShelf{m_lowShelfEnable.getValue(), m_lowShelfFrequency.getValue(), m_lowShelfGain.getValue(),
                           m_lowShelfSlope.getValue() / 6.0f};
    const Section peak{m_peakEnable.getValue(), m_peakFrequency.getValue(), m_peakGain.getValue(),
                       m_peakSlope.getValue() / 6.0f};
    const Section highShelf{m_highShelfEnable.getValue(), m_highShelfFrequency.getValue(), m_highShelfGain.getValue(),
                            m_highShelfSlope.getValue() / 6.0f};
    const Section highCut{m_highCutEnable.getValue(), m_highCutFrequency.getValue(), 0.0f,
                          m_highCutSlope.getValue() / 6.0f};
    // Converts the bandwidth in octaves to a quality factor: 1 octave gives b = 2 and q = 1.414.
    const double b = std::pow(2.0, static_cast<double>(m_peakBandwidth.getValue()));
    const double q = std::sqrt(b) / (b - 1.0);

    for (size_t i = 0; i < bins; ++i)
    {
        const double f = frequencies[i];
        double m = 1.0;
        if (lowCut.enabled)
            m *= highPass(f, lowCut.frequency, lowCut.order);
        if (lowShelf.enabled)
            m *= shelfOrPeak(lowShelf.gain, lowPass(f, lowShelf.frequency, lowShelf.order));
        // u is 0 at the centre and 1 at the band edges fc * sqrt(b) and fc / sqrt(b), so the slope
        // changes the steepness but not the width: 1 raised to any order is still 1. The bin at 0
        // Hz is skipped because u divides by f; the peak has no effect there.
        if (peak.enabled && f > 0.0)
        {
            const double fc = peak.frequency;
            const double u = std::fabs(fc * fc - f * f) * q / (f * fc);
            m *= shelfOrPeak(peak.gain, 1.0 / std::sqrt(1.0 + std::pow(u, static_cast<double>(peak.order))));
        }
        if (highShelf.enabled)
            m *= shelfOrPeak(highShelf.gain, highPass(f, highShelf.frequency, highShelf.order));
        if (highCut.enabled)
            m *= lowPass(f, highCut.frequency, highCut.order);
        h[i] = static_cast<float>(m);
    }
    any = lowCut.enabled || lowShelf.enabled || peak.enabled || highShelf.enabled || highCut.enabled;
    if (!any || bins < 2 || channels < 1)
        return nullptr;
    // A minimum-phase response avoids the delay of half the filter length that a symmetrical one
    // would add, which would make the detector late against the main signal.
    const Signal32 response =
        distributions.createImpulseResponse(PhaseDistributions::MinimumPhase, filterSize, 0, magnitudes);
    return std::make_unique<FirFilter>(response.createMultichannelSignal(channels), maximumBlock);
}
// Restarts the envelopes and empties the spectrum queue; the last spectrum stays readable. Does
// nothing until a format has been accepted.
void Dynamics::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!isPrepared() || !m_path->isPrepared())
        return;
    m_analysisQueue.clear();
    m_rate->analysisDownsampler.reset();
    m_path->reset(initialEnvelope());
}

// Has a mutex of its own, so a display reading the spectrum does not wait for a whole block to be
// processed.
Signal32 Dynamics::getSideChainSpectrum() const
{
    std::lock_guard<std::mutex> lock(m_spectrumMutex);
    return m_sideChainSpectrum;
}

// Returns the detector's signal at the path's rate. Every case that cannot use the external input
// falls back to main, which is already upsampled; mainLength is the block length before
// upsampling.
Signal32 Dynamics::selectSideChain(const std::vector<Signal32>& inputs, const Signal32& main, int mainLength)
{
    if (m_sideChainSource.getValue() != externalSideChain || inputs.size() < 2)
        return main;
    const Signal32& external = inputs[1];
    const int channels = m_inputFormat.getNumChannels();
    // A side chain that does not match the main block in length or channels cannot be aligned
    // with it: the main input drives the detector instead.
    if (external.getNumSamples() != mainLength || !external.hasStorage() ||
        (external.getNumChannels() != channels && external.getNumChannels() != 1))
        return main;
    // A mono side chain is spread over all channels, since the detector reads one side-chain
    // channel per main channel.
    const Signal32 candidate =
        external.getNumChannels() == channels ? external : Signal32(external.createMultichannelSignal(channels));
    Signal32 upsampled = m_path->upsampleSideChain(candidate);
    if (upsampled.getNumSamples() == main.getNumSamples())
        return upsampled;
    return main;
}

// Feeds the spectrum display: sums the channels, returns to the input rate, and transforms
// windowed frames that overlap by half. Samples short of a full frame wait in the queue for later
// blocks.
void Dynamics::analyseSideChain(const Signal32& sideChain)
{
    Signal32 sum = Signal32::sumChannels(sideChain);
    if (m_factor.load() >= 2)
        sum = m_rate->analysisDownsampler.process(sum, false);
    m_analysisQueue.add(sum);
    const int size = m_analysisSize;
    // The queue advances by size / 2 per frame; with a size below 2 that is 0 and the loop would
    // never end.
    if (size < 2)
        return;
    const double fs = m_inputFormat.getSampleRate();
    // The factor by which a silent bin falls per frame, equal to 48 dB per second. At 48 kHz and
    // size 2048 a step is 1024 samples, so the fall is 1.024 dB and delta about 0.889.
    const float delta = std::pow(10.0f, static_cast<float>(-48.0 * (size / 2) / fs) / 20.0f);
    while (m_analysisQueue.getNumSamples() > size)
    {
        Signal32 frame = m_analysisQueue.peek(size) * m_analysisWindow;
        ComplexSignal32 bins(1, size / 2 + 1);
        m_fourierTransform.forwardReal(frame, bins);
        const Signal32 magnitude = bins.getMagnitudeSignal();
        std::lock_guard<std::mutex> lock(m_spectrumMutex);
        // The first frame, or one after a change of size, is taken as it is, as there is nothing
        // of equal length to smooth against.
        if (m_sideChainSpectrum.getNumSamples() != size / 2 + 1 || m_sideChainSpectrum.getNumChannels() != 1)
        {
            m_sideChainSpectrum = magnitude;
        }
        else
        {
            float* s = m_sideChainSpectrum.getWritePointer(0);
            const float* m = magnitude.getReadPointer(0);
            for (int i = 0; i < size / 2 + 1; ++i)
            {
                // A rise is followed at once; a fall moves just 1 - delta of the way. From s = 1
                // to m = 0 with delta 0.889, s becomes 0.889.
                const float d = m[i] - s[i];
                s[i] += std::min(d, 0.0f) * (1.0f - delta) + std::max(d, 0.0f);
            }
        }
        m_analysisQueue.skip(size / 2);
    }
}

// Turns the held and linked levels into gains, channel by channel, carrying the envelope states
// from one block to the next. The settings are taken anew for each block, so parameter changes
// need no other notice.
void Dynamics::computeGains(const Signal32& levels, Signal32& gains)
{
    const float ratio = m_ratio.getValue();
    // The range is passed as a gain: 20 dB becomes 0.1.
    m_curve.setUp(m_threshold.getValue(), ratio, m_knee.getValue(), decibelToGain(-m_range.getValue()));
    GainComputer& computer = m_path->computer;
    computer.setUp(m_attack.getValue() * 0.001, m_release.getValue() * 0.001, m_path->getRate(),
                   m_autoRelease.getValue(), 2, ratio > 1.0f);
    const int channels = levels.getNumChannels();
    const int n = levels.getNumSamples();
    // Fully linked channels from equal states give equal gains: one channel is computed for all
    // (not with the automatic release, whose weight runs on from one channel into the next).
    const bool shared = channels > 1 && m_linking.getValue() >= 100.0f && !computer.hasAutomaticRelease() &&
                        m_path->states.channelsAgree();
    const int computed = shared ? 1 : channels;
    for (int c = 0; c < computed; ++c)
    {
        float* out = gains.getWritePointer(c);
        const float* d = levels.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            out[i] = m_curve.clampLevel(d[i]);
        // Runs in place: the clamped levels in out are replaced by the gains.
        computer.run(out, out, n, m_path->states, c, [this](float x, int) { return m_curve.gainFor(x); });
    }
    // Channels that were not computed take over the first one's gains and states. Without the
    // states they would differ at the next block, which would end the sharing and make separately
    // computed channels start from stale envelopes.
    GainStates& states = m_path->states;
    for (int c = computed; c < channels; ++c)
    {
        std::copy(gains.getReadPointer(0), gains.getReadPointer(0) + n, gains.getWritePointer(c));
        states.envelopes[static_cast<size_t>(c)] = states.envelopes[0];
        states.means[static_cast<size_t>(c)] = states.means[0];
        states.gains[static_cast<size_t>(c)] = states.gains[0];
    }
}

// Runs one block through the chain: upsample, delay the main signal, derive gains from the side
// chain, apply them, mix and downsample. The lock is held throughout, so formats, paths and the
// filter cannot change midway.
void Dynamics::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ScopedFlushToZero flushToZero;
    if (inputs.empty())
    {
        outputs.clear();
        return;
    }
    const Signal32& input = inputs[0];
    const int channels = m_inputFormat.getNumChannels();
    // An unprepared path, a wrong channel count or an empty block passes the input through
    // unchanged.
    if (!m_path->isPrepared() || input.getNumChannels() != channels || input.getNumSamples() == 0)
    {
        outputs.assign(1, input);
        return;
    }

    // Comes before the latency and hold checks because it selects the path they act on.
    if (m_oversampling.fetchChanged())
    {
        updateOversamplingFactor(false);
        requestSideChainFilter();
    }
    if (m_latency.fetchChanged())
        updateGainSignalFilter();
    if (m_hold.fetchChanged())
        m_path->setDetectorWindow(detectorWindow());
    // fetchChanged() stands on the left of || so that it is called for every parameter; the other
    // way round, the first change found would leave the later flags unread, and they would ask for
    // further designs in later blocks.
    bool equaliserChanged = false;
    for (int index = lowCutEnableIndex; index <= highCutSlopeIndex; ++index)
        equaliserChanged = parameterAt(index)->fetchChanged() || equaliserChanged;
    if (m_lowCutFrequency.fetchChanged() || equaliserChanged)
        requestSideChainFilter();
    // The remaining parameters are read by value in each block, so their change flags just need
    // fetching.
    for (int index = 0; index < numParameters; ++index)
        parameterAt(index)->fetchChanged();

    // Automatic make-up lifts the curve's output for a 0 dB input to -6 dB, and never lowers it:
    // an output of -18 dB gives 12 dB, one of -3 dB gives 0. Bypass uses a gain of 1.
    float makeUpDb = m_makeUp.getValue();
    if (m_automaticMakeUp.getValue())
        makeUpDb = std::max(
            -6.0f - computeStaticCurve(0.0f, m_threshold.getValue(), m_ratio.getValue(), m_knee.getValue()), 0.0f);
    const float makeUp = bypass ? 1.0f : decibelToGain(makeUpDb);

    // The caller's last output may still share a working block: let it go before writing, so
    // that the block is not copied.
    if (&outputs != &inputs)
        outputs.clear();
    const int factor = m_factor.load();
    const Signal32& x = m_path->upsample(input);
    const int n = x.getNumSamples();
    // The working blocks are told apart by number: 0 output, 1 delayed input, 2 levels, 3 computed
    // gains. They must stay distinct, as the delayed input is still needed for the mix after the
    // output has been written.
    Signal32& dry = m_path->work(1, n);
    m_path->delay(x, dry);
    Signal32 sideChain = selectSideChain(inputs, x, input.getNumSamples());
    // Kept ready for a side-chain filter switched on while running.
    m_sideChainBlock.store(sideChain.getNumSamples());
    if (m_filteredSideChain.empty())
        m_filteredSideChain.resize(1);
    m_filteredSideChain.front().ensureDimensions(channels, sideChain.getNumSamples());
    // A filter designed for another factor would have its frequencies in the wrong place, so after
    // a switch the side chain runs unfiltered until the matching design is installed.
    if (m_sideChainFilter && m_sideChainFilterFactor == factor)
    {
        m_sideChainFilter->processMultiple(sideChain, m_filteredSideChain);
        sideChain = m_filteredSideChain[0];
    }
    // Taken after the filter, so the display shows what the detector receives.
    if (m_analysisEnabled.load())
        analyseSideChain(sideChain);

    Signal32& levels = m_path->work(2, n);
    for (int c = 0; c < channels; ++c)
    {
        const float* s = sideChain.getReadPointer(c);
        float* l = levels.getWritePointer(c);
        for (int i = 0; i < n; ++i)
            l[i] = std::fabs(s[i]);
    }
    // The order is fixed: peaks are held per channel, then linked, and the gains derived from the
    // linked levels are smoothed last. All of this runs during bypass too, so the envelopes are
    // current when bypass ends.
    m_path->hold(levels);
    m_path->link(levels, m_linking.getValue(), false);
    Signal32& computed = m_path->work(3, n);
    computeGains(levels, computed);
    const Signal32& smoothed = m_path->smooth(computed);

    // Bypass copies the delayed input, not the direct one, so switching it does not shift the
    // signal in time.
    Signal32& y = m_path->work(0, n);
    for (int c = 0; c < channels; ++c)
    {
        const float* g = smoothed.getReadPointer(c);
        const float* d = dry.getReadPointer(c);
        float* out = y.getWritePointer(c);
        if (bypass)
            std::copy(d, d + n, out);
        else
            for (int i = 0; i < n; ++i)
                out[i] = g[i] * d[i];
    }
    // The writers receive the signal before make-up and mix; during bypass the gain writers are
    // given 1.
    writeDecimated(m_outputWriters, y, factor);
    if (!m_gainWriters.empty())
        writeDecimated(m_gainWriters, bypass ? Signal32(channels, n, 1.0f) : smoothed, factor);
    // Both shares come from the same delayed block, so they add up in phase. With d = 0.8, gain
    // 0.5, make-up 2 and mix 50 %, the result is 0.4 * 2 * 0.5 + 0.8 * 0.5 = 0.8. In bypass the
    // output equals d and make-up is 1, so any mix gives d back.
    const float mix = m_mix.getValue();
    const float wet = mix < 100.0f ? makeUp * (mix / 100.0f) : makeUp;
    const float dryShare = mix < 100.0f ? (100.0f - mix) / 100.0f : 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float* d = dry.getReadPointer(c);
        float* out = y.getWritePointer(c);
        if (mix < 100.0f)
            for (int i = 0; i < n; ++i)
                out[i] = out[i] * makeUp * (mix / 100.0f) + d[i] * dryShare;
        else
            for (int i = 0; i < n; ++i)
                out[i] *= wet;
    }
    // The input's length is passed on so that the block comes back with as many samples as it had;
    // without oversampling no conversion is needed.
    outputs.assign(1, factor < 2 ? y : m_path->downsample(y, input.getNumSamples()));
}
} // namespace velmor::audio
