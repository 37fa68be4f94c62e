/*
 * Repairs clipped audio by rebuilding only the samples that reach a threshold. Each block passes
 * through the level histograms, optional threshold detection and the input gain, then the base
 * class's framing, which hands windowed frames and their spectra back to processInPlace. There the
 * clipped runs are located, and an iteration between spectrum and time domain replaces them while
 * the other samples stay as they were. An unprocessed copy of the input waits in a queue for
 * bypass. Detection changes parameters during processing, so listeners are told later, through
 * deliverPendingNotifications.
 */
#include "dsp/restoration/Durureper.h"

#include "dsp/restoration/MidSide.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// The lower end of the threshold parameters; as a floor it also keeps the logarithm in detect away
// from zero.
constexpr float lowestLevel = 0.003981071f; // -48 dB
// Share of the counted sample positions, gathered from the outermost level inwards, that marks
// where clipping begins. After 480000 positions that is 480 samples.
constexpr float detectedShare = 0.001f;
// Threshold detection starts at the first sample this loud (-40 dB) and decides after this much
// material, so that a quiet lead-in never sets the thresholds. It decides only once the levels
// show clipping (samples piled up at the extreme level of either sign) or the longer time has
// passed: a quiet but not silent opening, or a first clipped peak of one sign only, would
// otherwise set thresholds far below the clipping that follows.
constexpr float loudLevel = 0.01f;
// At 48 kHz the two times are 7200 and 480000 sample positions, counted from the first loud
// sample.
constexpr double detectionSeconds = 0.15;
constexpr double longestDetectionSeconds = 10.0;

/** Whether the outermost populated level of counts (from slot first towards slot last) holds,
    with the slot next to it, a pile of clipped samples: at least half the detected share of all
    samples, and four times as many as the slots below it hold on average. */
bool pilesUpAtTheEdge(const std::array<std::int64_t, Durureper::histogramBins>& counts, int first, int last,
                      std::int64_t samples)
{
    // The direction follows from the order of first and last, so one function serves both signs:
    // upwards from slot 0 for negative levels, downwards from the top slot for positive ones.
    const int step = last > first ? 1 : -1;
    int edge = first;
    // Stops at last even if that slot is empty. The later reads go up to nine slots past the edge,
    // which from the middle of the table still lands inside it.
    while (edge != last && counts[static_cast<size_t>(edge)] == 0)
        edge += step;
    const auto at = [&](int i) { return static_cast<double>(counts[static_cast<size_t>(i)]); };
    const double pile = at(edge) + at(edge + step);
    double below = 0.0;
    for (int i = 2; i < 10; ++i)
        below += at(edge + i * step);
    // Over 7200 positions the first condition asks for 3.6, so at least four samples in the two
    // edge slots. The second compares the pile with the average of the eight slots beyond them:
    // eight slots holding 80 samples together average 10 and demand a pile of 40.
    return pile >= 0.5f * detectedShare * static_cast<double>(samples) && pile >= 4.0 * below / 8.0;
}

// Amplitude ratio: -6 dB gives about 0.501. 0 dB gives exactly 1, which process relies on when it
// compares the gains with 1 to skip the scaling.
float fromDecibels(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
}

/** The value std::abs gives for a complex float (the C library works it out the same way, in
    double), without the call that dominated the rebuild's time. */
inline float magnitude(std::complex<float> z)
{
    const double re = z.real();
    const double im = z.imag();
    return static_cast<float>(std::sqrt(re * re + im * im));
}

} // namespace

Durureper::Durureper() : m_parameters([this](ProcessorParameter* parameter) { addParameter(parameter); })
{
    // The thresholds and their link change each other: they carry the meta flag.
    auto addFloat = [this](const std::string& name, const std::string& unit, float minimum, float maximum,
                           float defaultValue, bool linking = false)
    { m_parameters.addFloat(name, unit, minimum, maximum, defaultValue, 1).m_meta = linking; };
    auto addBool = [this](const std::string& name, bool defaultValue, bool linking = false)
    { m_parameters.addBool(name, defaultValue).m_meta = linking; };
    addFloat("Positive Threshold", "dB", -48.0f, 0.0f, -6.0f, true);
    addFloat("Negative Threshold", "dB", -48.0f, 0.0f, -6.0f, true);
    // Linked from the start, which fits the equal defaults of the two thresholds.
    addBool("Link Thresholds", true, true);
    addBool("Detect Thresholds", false);
    addFloat("Input Gain", "dB", -48.0f, 12.0f, 0.0f);
    addFloat("Output Gain", "dB", -48.0f, 12.0f, 0.0f);
    addFloat("Quality Factor", "%", 0.0f, 100.0f, 50.0f);
}

Durureper::~Durureper() = default;

// Rejects a format before anything is changed, then sizes the work buffers for the frame and ends
// with a reset. The mutex is held throughout and taken again by reset and flush, so it has to be
// recursive.
bool Durureper::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!isRestorableFormat(input, output))
        return false;
    const double rate = input.getSampleRate();
    const int channels = input.getNumChannels();
    // A frame spans roughly 80 ms: 48000 / 12.5 = 3840, for which the nearest power of two is
    // 4096. Below four samples the hop of a quarter frame would come out as zero.
    const int frameSize = nearestPowerOfTwo(static_cast<int>(rate / 12.5));
    if (frameSize < 4)
        return false;
    BaseAudioProcessor::setFormat(input, output);
    m_channelCount = channels;
    m_sampleRate = rate;
    configureFrames(frameSize, frameSize / 4);
    const int bins = frameSize / 2 + 1;
    m_regions.reserve(static_cast<size_t>(channels) * static_cast<size_t>(frameSize / 2 + 1));
    m_limitFollowing = Signal32(channels, frameSize, 0.0f);
    m_reliable = Signal32(channels, frameSize, 0.0f);
    m_original = ComplexSignal32(channels, bins);
    m_originalMagnitude = Signal32(channels, bins, 0.0f);
    m_clipSpectrum = ComplexSignal32(channels, bins);
    m_clipPower = Signal32(channels, bins, 0.0f);
    m_rebuilt = Signal32(channels, frameSize, 0.0f);
    m_restored = Signal32(channels, frameSize, 0.0f);
    const int blockGuess = std::max(getEstimatedBlockSize(), 8192);
    m_dryQueue.reserve(channels, 2 * frameSize + blockGuess);
    for (auto* histogram : {&m_inputHistogram, &m_outputHistogram})
    {
        histogram->running.assign(histogramBins, 0.0f);
        histogram->counts.assign(histogramBins, 0);
    }
    {
        // This scope must close before reset is called: reset locks the same mutex, which is not
        // recursive, and would otherwise block on itself.
        std::lock_guard<std::mutex> histograms(m_histogramMutex);
        m_inputHistogram.shared = Signal32(1, histogramBins, 0.0f);
        m_outputHistogram.shared = Signal32(1, histogramBins, 0.0f);
    }
    reset();
    return true;
}

// Stores the value through the base class, then carries a threshold change over to the other
// threshold if they are linked. Switching the link on pulls the negative threshold to the positive
// one.
void Durureper::setParameterValue(int index, float newValue, void* sender, bool notify)
{
    // Read before the base call overwrites it; the difference decides whether anything follows.
    const float old = hasParameter(index) ? getParameterValue(index) : 0.0f;
    BaseSpectralProcessor::setParameterValue(index, newValue, sender, notify);
    // The link is read after the new value is stored, so switching it on already counts here.
    // Values being loaded, changes of at most 0.05 and changes that name a sender do not move the
    // other threshold.
    if (isLoading() || value(linkThresholds) < 0.5f || std::abs(old - newValue) <= 0.05f || sender != nullptr)
        return;
    if (index == positiveThreshold)
        follow(negativeThreshold, newValue);
    else if (index == negativeThreshold)
        follow(positiveThreshold, newValue);
    else if (index == linkThresholds && newValue > 0.5f)
        follow(negativeThreshold, value(positiveThreshold));
}

// Sets the other threshold inside a gesture of its own. It calls the base method directly, because
// going through the override would make the follower drive the first threshold in turn.
void Durureper::follow(int follower, float newValue)
{
    // A parameter already in a gesture is the one being set: it does not follow itself.
    if (!setParameterGesture(follower, true))
        return;
    BaseSpectralProcessor::setParameterValue(follower, newValue, nullptr, true);
    setParameterGesture(follower, false);
}

// Tells the listeners about the parameters that detect changed, reading each value at the time of
// delivery.
void Durureper::deliverPendingNotifications()
{
    // Taking and clearing the bits in one atomic step means that a bit set during the loop is kept
    // for the next call rather than lost.
    const unsigned pending = m_pendingNotifications.exchange(0);
    for (int index = 0; index < getNumOfParameters(); ++index)
        if ((pending & (1u << index)) != 0)
            for (auto* listener : getListeners())
                listener->parameterChanged(index, getParameterValue(index), nullptr);
}

// The dry queue is emptied together with the base class's buffers; otherwise bypass would play
// input from before the flush, out of step with the wet signal. Detection counts and histograms
// survive a flush and are cleared by reset alone.
void Durureper::flush()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseSpectralProcessor::flush();
    m_dryQueue.clear();
}

void Durureper::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    flush();
    m_detectionCounts.fill(0);
    m_detectionSamples = 0;
    // The next block then replaces the running histogram outright instead of being blended with
    // old levels.
    m_inputHistogram.started = false;
    m_outputHistogram.started = false;
    std::lock_guard<std::mutex> histograms(m_histogramMutex);
    // With the shared copies empty, the getters return an empty signal until a block has been
    // counted.
    m_inputHistogram.shared = Signal32();
    m_outputHistogram.shared = Signal32();
}

namespace
{
/** A private copy, so that the processing thread's next write never meets a shared block. */
Signal32 copyOf(const Signal32& histogram)
{
    if (histogram.isEmpty())
        return Signal32();
    Signal32 copy(1, histogram.getNumSamples());
    std::copy_n(histogram.getReadPointer(0), histogram.getNumSamples(), copy.getWritePointer(0));
    return copy;
}

// Maps -1..1 linearly onto the slots, rounding to the nearest. With 512 bins, -1 gives 0, silence
// gives 256 (255.5 + 0.5) and 1 gives 511; louder samples are clamped into the end slots.
int histogramSlot(float v)
{
    // NaN counts as silence rather than indexing outside the bins.
    const float level = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
    return static_cast<int>((0.5f * level + 0.5f) * (Durureper::histogramBins - 1) + 0.5f);
}
} // namespace

// Takes only the histogram mutex, so a caller waits at most for a short copy and not for a whole
// block of processing.
Signal32 Durureper::getInputHistogram() const
{
    std::lock_guard<std::mutex> lock(m_histogramMutex);
    return copyOf(m_inputHistogram.shared);
}

Signal32 Durureper::getOutputHistogram() const
{
    std::lock_guard<std::mutex> lock(m_histogramMutex);
    return copyOf(m_outputHistogram.shared);
}

// Histogram of a single block, without touching the running state. The counts of all channels are
// added but divided by the samples of one channel, so two channels give bins that sum to 2.
Signal32 Durureper::createHistogram(const Signal32& block) const
{
    Signal32 histogram(1, histogramBins, 0.0f);
    const int n = block.getNumSamples();
    if (n < 2)
        return histogram;
    std::vector<int> counts(histogramBins, 0);
    for (int c = 0; c < std::min(m_channelCount, block.getNumChannels()); ++c)
    {
        const float* x = block.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            ++counts[static_cast<size_t>(histogramSlot(x[i]))];
    }
    float* h = histogram.getWritePointer(0);
    for (int k = 0; k < histogramBins; ++k)
        h[k] = static_cast<float>(counts[static_cast<size_t>(k)]) / static_cast<float>(n);
    return histogram;
}

void Durureper::updateHistogram(LevelHistogram& histogram, const Signal32& block)
{
    const int n = block.getNumSamples();
    // The bins are allocated in setFormat; until then, and for blocks of fewer than two samples,
    // nothing is counted.
    if (n < 2 || histogram.counts.size() != histogramBins)
        return;
    std::fill(histogram.counts.begin(), histogram.counts.end(), 0);
    for (int c = 0; c < std::min(m_channelCount, block.getNumChannels()); ++c)
    {
        const float* x = block.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            ++histogram.counts[static_cast<size_t>(histogramSlot(x[i]))];
    }
    // Blends with a half-life of two seconds; the first block is taken as it is.
    const float a = histogram.started
                        ? 1.0f - static_cast<float>(std::pow(2.0, -n / (2.0 * m_sampleRate)))
                        : 1.0f;
    histogram.started = true;
    for (size_t k = 0; k < histogramBins; ++k)
        histogram.running[k] =
            histogram.running[k] * (1.0f - a) + static_cast<float>(histogram.counts[k]) / static_cast<float>(n) * a;
    // The editor's copy is brought up to date unless a getter holds it just now.
    std::unique_lock<std::mutex> lock(m_histogramMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    histogram.shared.ensureDimensions(1, histogramBins);
    std::copy(histogram.running.begin(), histogram.running.end(), histogram.shared.getWritePointer(0));
}

// Counts raw input levels until there is enough evidence, then calls detect. The input gain is
// applied only to the loudness test here; detect adds it to the resulting thresholds.
void Durureper::collectForDetection(const Signal32& block)
{
    const int channels = std::min(m_channelCount, block.getNumChannels());
    const int n = block.getNumSamples();
    const float gain = fromDecibels(value(inputGain));
    for (int i = 0; i < n; ++i)
    {
        // The loudness test applies only until the first sample is counted. After that quiet
        // samples count too, since the shares refer to all the material.
        if (m_detectionSamples == 0)
        {
            bool loud = false;
            for (int c = 0; c < channels; ++c)
                loud = loud || std::abs(block.getReadPointer(c)[i]) * gain >= loudLevel;
            if (!loud)
                continue;
        }
        for (int c = 0; c < channels; ++c)
            ++m_detectionCounts[static_cast<size_t>(histogramSlot(block.getReadPointer(c)[i]))];
        // Counts positions in time, not samples per channel, so that it can be turned into seconds
        // below.
        ++m_detectionSamples;
    }
    const auto seconds = static_cast<double>(m_detectionSamples) / m_sampleRate;
    // Both signs must show a pile before the early decision; with clipping on one side only,
    // detection runs until the longer time is reached.
    if (seconds >= longestDetectionSeconds ||
        (seconds >= detectionSeconds &&
         pilesUpAtTheEdge(m_detectionCounts, histogramBins - 1, histogramBins / 2, m_detectionSamples) &&
         pilesUpAtTheEdge(m_detectionCounts, 0, histogramBins / 2 - 1, m_detectionSamples)))
        detect();
}

// Returns as many samples as the base class delivers for this block. The input histogram shows
// levels before the gains, the output histogram levels after them.
Signal32 Durureper::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Without a sample rate the histogram's decay and detection's clock would divide by zero.
    if (m_sampleRate <= 0.0)
        return BaseSpectralProcessor::process(input, bypass);
    updateHistogram(m_inputHistogram, input);
    // Switching detection off discards what was collected, so the next run starts afresh. Under
    // bypass a running detection is merely paused.
    if (value(detectThresholds) < 0.5f)
    {
        if (m_detectionSamples > 0)
            m_detectionCounts.fill(0);
        m_detectionSamples = 0;
    }
    else if (!bypass)
        collectForDetection(input);

    const float inGain = fromDecibels(value(inputGain));
    const float outGain = fromDecibels(value(outputGain));
    // The input is queued without gain and before the base class runs; each path below then
    // removes exactly as many samples as came out, which keeps the dry signal aligned with the wet
    // one.
    m_dryQueue.add(input);
    const Signal32* source = &input;
    if (inGain != 1.0f)
    {
        m_scaledInput.ensureDimensions(input.getNumChannels(), input.getNumSamples());
        for (int c = 0; c < input.getNumChannels(); ++c)
        {
            const float* x = input.getReadPointer(c);
            float* y = m_scaledInput.getWritePointer(c);
            for (int i = 0; i < input.getNumSamples(); ++i)
                y[i] = x[i] * inGain;
        }
        source = &m_scaledInput;
    }
    int n = 0;
    {
        // Runs under bypass too: its output length tells how many dry samples are due.
        Signal32 wet = BaseSpectralProcessor::process(*source, bypass);
        n = wet.getNumSamples();
        if (!bypass && outGain == 1.0f)
        {
            m_dryQueue.skip(n);
            updateHistogram(m_outputHistogram, wet);
            return wet;
        }
        if (!bypass)
        {
            m_dryQueue.skip(n);
            m_result.ensureDimensions(wet.getNumChannels(), n);
            for (int c = 0; c < wet.getNumChannels(); ++c)
            {
                const float* x = wet.getReadPointer(c);
                float* y = m_result.getWritePointer(c);
                for (int i = 0; i < n; ++i)
                    y[i] = x[i] * outGain;
            }
        }
    }
    if (bypass)
    {
        m_dryQueue.get(n, m_result);
        // The dry signal has seen neither gain, so both are applied in one step and bypass keeps
        // the level of the processed path.
        const float gain = inGain * outGain;
        if (gain != 1.0f)
            for (int c = 0; c < m_result.getNumChannels(); ++c)
            {
                float* y = m_result.getWritePointer(c);
                for (int i = 0; i < n; ++i)
                    y[i] *= gain;
            }
    }
    if (n > 0)
        updateHistogram(m_outputHistogram, m_result);
    return m_result;
}

// The result is always even, from 4 at 0 % to 68 at 100 %. At 50 %, k is 32 and gives 36; an odd k
// of 33 also gives 36. The rebuild alternates between two phase sources, so it always ends on the
// one that uses the current bins.
int Durureper::getIterationCount() const
{
    const int k = static_cast<int>(value(qualityFactor) * 64.0f / 100.0f);
    return k % 2 == 0 ? k + 4 : k + 3;
}

// Walks inwards from each end of the level counts until the detected share is reached and puts the
// threshold one slot further in. Then it switches detection off, which lets the frames that follow
// be repaired.
void Durureper::detect()
{
    const auto count = static_cast<double>(std::max<std::int64_t>(m_detectionSamples, 1));
    const auto share = [&](int i) { return static_cast<double>(m_detectionCounts[static_cast<size_t>(i)]) / count; };
    const float gain = value(inputGain);
    // The counts hold levels before the input gain, while the frames are compared after it, hence
    // the gain in decibels is added.
    auto threshold = [&](float level)
    { return std::clamp(20.0f * std::log10(std::max(level, lowestLevel)) + gain, -48.0f, 0.0f); };
    // Used if the share is never reached: slot 256 is a level of about 0.002, which the floor
    // raises to -48 dB before the gain. The loops leave out slots 255 to 257, around silence.
    int k = 256;
    double sum = 0.0;
    for (int i = 0; i <= 254; ++i)
    {
        sum += share(i);
        if (sum >= detectedShare)
        {
            // One slot towards zero, so that the clipped samples themselves lie beyond the
            // threshold. Clipping at -0.5 falls in slot 128; k = 129 gives 1 - 258 / 511 = 0.495,
            // about -6.1 dB.
            k = i + 1;
            break;
        }
    }
    const float negative = threshold(1.0f - 2.0f * k / 511.0f);
    k = 256;
    sum = 0.0;
    for (int i = 511; i >= 258; --i)
    {
        sum += share(i);
        if (sum >= detectedShare)
        {
            k = i - 1;
            break;
        }
    }
    const float positive = threshold(2.0f * k / 511.0f - 1.0f);
    // The values are set on the parameters directly, past the linking in setParameterValue, so the
    // link is honoured here. The lower threshold wins, which covers the clipping of both signs.
    const bool linked = value(linkThresholds) >= 0.5f;
    parameterAt(negativeThreshold)->setFromFloatValue(linked ? std::min(positive, negative) : negative);
    parameterAt(positiveThreshold)->setFromFloatValue(linked ? std::min(positive, negative) : positive);
    parameterAt(detectThresholds)->setFromFloatValue(0.0f);
    // Only marks the changes; the listeners are called from deliverPendingNotifications.
    m_pendingNotifications.fetch_or((1u << negativeThreshold) | (1u << positiveThreshold) | (1u << detectThresholds));
    m_detectionCounts.fill(0);
    m_detectionSamples = 0;
}

namespace
{
/** The clipped runs of one windowed frame into regions, with the limit each sample follows and
    whether it is reliable (unclipped). */
void scanClippedRegions(const Signal32& frame, const Signal32& window, float positive, float negative,
                        std::vector<ClippedRegion>& regions, Signal32& limitFollowing, Signal32& reliable)
{
    const int channels = frame.getNumChannels();
    const int n = frame.getNumSamples();
    limitFollowing.ensureDimensions(channels, n);
    reliable.ensureDimensions(channels, n);
    regions.clear();
    for (int c = 0; c < channels; ++c)
    {
        const float* x = frame.getReadPointer(c);
        const float* w = window.getReadPointer(std::min(c, window.getNumChannels() - 1));
        float* s = limitFollowing.getWritePointer(c);
        float* r = reliable.getWritePointer(c);
        std::fill(s, s + n, 0.0f);
        std::fill(r, r + n, 0.0f);
        int first = -1;
        // The first and last sample are left out: they stay zero in both outputs and belong to no
        // region.
        for (int i = 1; i <= n - 2; ++i)
        {
            // The frame is already windowed, so the limits are windowed as well: a threshold of
            // 0.5 becomes 0.25 where the window is 0.5.
            const float upper = w[i] * positive;
            const float lower = -w[i] * negative;
            s[i] = x[i] < 0.0f ? lower : upper;
            const bool clipped = x[i] >= upper || x[i] <= lower;
            if (!clipped)
            {
                r[i] = 1.0f;
                if (first >= 0)
                    regions.push_back({c, first, i - 1});
                first = -1;
            }
            else if (first < 0)
                first = i;
            else if ((x[i] > 0.0f) != (x[i - 1] > 0.0f))
            {
                // A run that changes sign without an unclipped sample between is split, because
                // rebuild holds a whole region to one limit, chosen by the sign of its first
                // sample.
                regions.push_back({c, first, i - 1});
                first = i;
            }
        }
        // A run still open at the last sample looked at ends there.
        if (first >= 0)
            regions.push_back({c, first, n - 2});
    }
}
} // namespace

std::vector<ClippedRegion> Durureper::findClippedRegions(const Signal32& frame, Signal32& limitFollowing,
                                                         Signal32& reliable) const
{
    std::vector<ClippedRegion> regions;
    limitFollowing = Signal32();
    reliable = Signal32();
    scanClippedRegions(frame, m_analysisWindow, fromDecibels(value(positiveThreshold)),
                       fromDecibels(value(negativeThreshold)), regions, limitFollowing, reliable);
    return regions;
}

// Same scan as findClippedRegions, but into the member buffers that rebuild reads. It must run on
// the same frame just before rebuild.
void Durureper::findRegions(const Signal32& frame)
{
    scanClippedRegions(frame, m_analysisWindow, fromDecibels(value(positiveThreshold)),
                       fromDecibels(value(negativeThreshold)), m_regions, m_limitFollowing, m_reliable);
}

std::vector<ComplexSignal32> Durureper::process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    ComplexSignal32 result(spectrum.getNumChannels(), spectrum.getNumSamples());
    for (int c = 0; c < spectrum.getNumChannels(); ++c)
        std::copy_n(spectrum.getReadPointer(c), spectrum.getNumSamples(), result.getWritePointer(c));
    processInPlace(result, frame, bypass);
    return {result};
}

// Changes the spectrum only if the frame has clipped runs; otherwise it passes through untouched.
bool Durureper::processInPlace(ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    // While the thresholds are still being detected, the frames pass unchanged.
    if (bypass || value(detectThresholds) >= 0.5f)
        return true;
    findRegions(frame);
    if (!m_regions.empty())
        rebuild(spectrum, frame);
    return true;
}

// Estimates the clipping's share of the spectrum, subtracts it, and takes from the result only the
// clipped samples, level-matched and fitted to the frame. Each pass starts from the spectrum of
// the previous repair, and x holds the repaired spectrum at the end.
void Durureper::rebuild(ComplexSignal32& x, const Signal32& frame)
{
    const int channels = frame.getNumChannels();
    const int n = frame.getNumSamples();
    const int bins = n / 2 + 1;
    const float positive = fromDecibels(value(positiveThreshold));
    const float negative = fromDecibels(value(negativeThreshold));
    const Signal32& reliable = m_reliable;

    // x is overwritten in every iteration, so the original bins are kept apart for their phase.
    m_original.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
        std::copy_n(x.getReadPointer(c), bins, m_original.getWritePointer(c));
    const ComplexSignal32& spectrum = m_original;
    // The even iterations take their phase from the original bins: their magnitudes once per frame.
    m_originalMagnitude.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
            m_originalMagnitude.getWritePointer(c)[k] = magnitude(spectrum.getReadPointer(c)[k]);

    // The clipping spectrum, scaled to the frame's.
    ComplexSignal32& z = m_clipSpectrum;
    z.ensureDimensions(channels, bins);
    m_fft.forwardReal(m_limitFollowing, z);
    double spectrumSum = 0.0;
    double clipSum = 0.0;
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
        {
            spectrumSum += magnitude(spectrum.getReadPointer(c)[k]);
            clipSum += magnitude(z.getReadPointer(c)[k]);
        }
    // One factor for all channels makes the summed magnitudes of both spectra equal; the tiny
    // addend avoids a division by zero.
    const double scale = spectrumSum / (clipSum + 1e-12);
    Signal32& clipPower = m_clipPower;
    clipPower.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
        {
            const double m = scale * magnitude(z.getReadPointer(c)[k]);
            clipPower.getWritePointer(c)[k] = static_cast<float>(0.70710677 * m * m);
        }

    double reliableEnergy = 0.0;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
        {
            const double v = static_cast<double>(reliable.getReadPointer(c)[i]) * frame.getReadPointer(c)[i];
            reliableEnergy += v * v;
        }
    const double count = static_cast<double>(n) * channels;
    const double reliableRms = std::sqrt(reliableEnergy / count);

    Signal32& t = m_rebuilt;
    Signal32& y = m_restored;
    t.ensureDimensions(channels, n);
    y.ensureDimensions(channels, n);
    for (int c = 0; c < channels; ++c)
        std::copy_n(frame.getReadPointer(c), n, y.getWritePointer(c));
    const int iterations = getIterationCount();
    for (int iteration = 0; iteration < iterations; ++iteration)
    {
        for (int c = 0; c < channels; ++c)
        {
            auto* bin = x.getWritePointer(c);
            const auto* original = spectrum.getReadPointer(c);
            const float* originalMagnitude = m_originalMagnitude.getReadPointer(c);
            const float* cl = clipPower.getReadPointer(c);
            const bool fromOriginal = iteration % 2 == 0;
            for (int k = 0; k < bins; ++k)
            {
                // Subtracts in the power domain. Bins weaker than the estimate drop to zero
                // instead of giving the root of a negative number.
                const float m = std::sqrt(std::max(std::norm(bin[k]) - cl[k], 0.0f));
                const std::complex<float> phaseOf = fromOriginal ? original[k] : bin[k];
                const float a = fromOriginal ? originalMagnitude[k] : magnitude(bin[k]);
                // A bin of zero magnitude has no phase to take over, so it becomes real instead of
                // dividing by zero.
                bin[k] = a > 0.0f ? phaseOf * (m / a) : std::complex<float>(m, 0.0f);
            }
        }
        // x is written whole by the forward transform that ends the iteration.
        m_fft.inverseRealDestroying(x, t);
        double rebuiltEnergy = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const float* r = reliable.getReadPointer(c);
            const float* row = t.getReadPointer(c);
            for (int i = 0; i < n; ++i)
            {
                const double v = static_cast<double>(r[i]) * row[i];
                rebuiltEnergy += v * v;
            }
        }
        // Without energy on the reliable samples there is nothing to match; the unscaled
        // inverse is then only brought back to the frame's scale.
        const double g = rebuiltEnergy > 0.0 ? reliableRms / std::sqrt(rebuiltEnergy / count) : 1.0 / n;
        // Only the clipped runs take the rebuilt samples: the rest of y stays the frame, and the
        // scale is applied to the samples that are read.
        for (const auto& region : m_regions)
        {
            const float* f = frame.getReadPointer(region.channel);
            const float* raw = t.getReadPointer(region.channel);
            const auto tt = [raw, g](int i) { return static_cast<float>(raw[i] * g); };
            const float* w =
                m_analysisWindow.getReadPointer(std::min(region.channel, m_analysisWindow.getNumChannels() - 1));
            float* out = y.getWritePointer(region.channel);
            const int s = region.first;
            const int e = region.last;
            const int length = e - s;
            // The gaps between frame and rebuilt signal at both ends of the run. A half-cosine
            // moves the correction from one gap to the other, so the repair joins its surroundings
            // without a step.
            const double dS = static_cast<double>(f[s]) - tt(s);
            const double dE = static_cast<double>(f[e]) - tt(e);
            const double mid = 0.5 * (dS + dE);
            const double half = 0.5 * (dE - dS);
            // The angles are (k + 1) * step, strictly between 0 and pi. A run of three samples has
            // length 2 and cosines 0.707, 0 and -0.707, so its first sample is corrected by about
            // 0.85 dS + 0.15 dE.
            const double step = pi / (length + 2);
            const double cosStep = std::cos(step);
            double previous = 1.0;
            double current = cosStep;
            for (int k = 0; k <= length; ++k)
            {
                out[s + k] = static_cast<float>(tt(s + k) + mid - half * current);
                // The next cosine follows from the last two by cos(a + b) = 2 cos(b) cos(a) -
                // cos(a - b), which saves a cosine call for each sample.
                const double next = 2.0 * cosStep * current - previous;
                previous = current;
                current = next;
            }
            const bool up = f[s] > 0.0f;
            // The true signal lay at or beyond the threshold wherever it was clipped, so a rebuilt
            // sample may not fall back inside it.
            for (int k = s; k <= e; ++k)
                out[k] = up ? std::max(out[k], w[k] * positive) : std::min(out[k], -w[k] * negative);
        }
        m_fft.forwardReal(y, x);
    }
}
} // namespace velmor::audio
