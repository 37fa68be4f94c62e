// The per-sample loops of the gain path vectorise at O3; errno is never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3", "no-math-errno")
#endif

#include "dsp/dynamics/MultibandDynamics.h"

#include "core/localization/Translator.h"
#include "dsp/blocks/Butterworth.h"
#include "dsp/blocks/PhaseDistributions.h"
#include "dsp/dynamics/LookAheadSmoothing.h"
#include "dsp/dynamics/ScopedFlushToZero.h"
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/processor/WindowFunctions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace velmor::audio
{
namespace
{
/** The largest reduction of a band: -96 dB. */
constexpr float largestReduction = 1.5848925613681786e-5f;
/** Sample rates above this would make the band filters and the analysis unreasonably long. */
constexpr double highestRate = 768000.0;
constexpr int maximumBlockSize = 4096;

float decibelToGain(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
}

std::string numbered(const char* family, int number)
{
    return std::string(family) + " " + std::to_string(number);
}
} // namespace

// Registers the parameters family by family, the bands of one family next to each other. The order
// must match the class's parameter indices, since setParameterValue finds the cross-overs by their
// offset from crossoverFrequencyIndex.
MultibandDynamics::MultibandDynamics()
{
    const char* bandFamilies[] = {"Input band gain", "Threshold level", "Ratio", "Knee", "Attack time", "Release time"};
    std::array<TypedProcessorParameter<float>, numBands>* bandParameters[] = {
        &m_inputBandGain, &m_threshold, &m_ratio, &m_knee, &m_attack, &m_release};
    struct Range
    {
        const char* unit;
        float minimum, maximum, defaultValue;
        int decimals;
    };
    const Range ranges[] = {{"dB", -16.0f, 16.0f, 0.0f, 2}, {"dB", -60.0f, 0.0f, -12.0f, 2},
                            {"", 0.01f, 100.0f, 2.0f, 2},   {"dB", 0.0f, 24.0f, 8.0f, 2},
                            {"ms", 0.01f, 200.0f, 1.0f, 2}, {"ms", 1.0f, 2000.0f, 100.0f, 1}};
    for (size_t family = 0; family < std::size(bandFamilies); ++family)
        for (int b = 0; b < numBands; ++b)
        {
            const Range& r = ranges[family];
            auto& parameter = (*bandParameters[family])[static_cast<size_t>(b)];
            parameter.initialize(numbered(bandFamilies[family], b + 1), r.unit, r.minimum, r.maximum, r.defaultValue,
                                 r.decimals);
            addParameter(&parameter);
        }
    const float crossovers[] = {200.0f, 632.5f, 2000.0f};
    for (int k = 0; k < numCrossovers; ++k)
    {
        auto& parameter = m_crossoverFrequency[static_cast<size_t>(k)];
        parameter.initialize(numbered("Cross-over frequency", k + 1), "Hz", 20.0f, 20000.0f, crossovers[k], 1, 1);
        addParameter(&parameter);
    }
    for (int k = 0; k < numCrossovers; ++k)
    {
        auto& parameter = m_crossoverSlope[static_cast<size_t>(k)];
        parameter.initialize(numbered("Cross-over slope", k + 1), "dB/oct.", 6.0f, 48.0f, 12.0f, 1);
        addParameter(&parameter);
    }
    m_inputLevel.initialize("Input level", "dB", -16.0f, 16.0f, 0.0f, 2);
    addParameter(&m_inputLevel);
    m_outputLevel.initialize("Output level", "dB", -16.0f, 16.0f, 0.0f, 2);
    addParameter(&m_outputLevel);
    const std::vector<std::string> modes{localization::translate("Disabled"), localization::translate("Enabled"),
                                         localization::translate("Solo")};
    for (int b = 0; b < numBands; ++b)
    {
        auto& parameter = m_bandMode[static_cast<size_t>(b)];
        parameter.initialize(numbered("Band mode", b + 1), "", modes, enabledBand);
        addParameter(&parameter);
    }
    for (int b = 0; b < numBands; ++b)
    {
        auto& parameter = m_outputBandGain[static_cast<size_t>(b)];
        parameter.initialize(numbered("Output band gain", b + 1), "dB", -16.0f, 16.0f, 0.0f, 2);
        addParameter(&parameter);
    }
    for (int b = 0; b < numBands; ++b)
    {
        auto& parameter = m_autoRelease[static_cast<size_t>(b)];
        parameter.initialize(numbered("Auto-Release", b + 1), "", false);
        addParameter(&parameter);
    }
    m_linking.initialize("Channel linking", "%", 0.0f, 100.0f, 0.0f, 1);
    addParameter(&m_linking);
    m_phaseMode.initialize("Phase mode", "", {"Mixed phase", "Linear phase"}, linearPhase);
    addParameter(&m_phaseMode);
    m_latency.initialize("Latency", "ms", 3.0f, 20.0f, 5.0f, 1);
    m_latency.m_automatable = false;
    addParameter(&m_latency);
}

MultibandDynamics::~MultibandDynamics() = default;

std::string MultibandDynamics::getName() const
{
    return "Multiband Dynamics";
}

// The latency is the look-ahead plus the delay built into the crossover responses. At 48 kHz that
// is 1440 + 1024 = 2464 samples in linear phase and, with the 5 ms default, 1440 + 240 = 1680 in
// mixed phase. It changes when a rebuilt filter is swapped in, not when the parameter moves.
ProcessingInfo MultibandDynamics::getProcessingInfo() const
{
    ProcessingInfo info;
    info.processingKind = ProcessingInfo::streaming;
    info.latency = m_lookAheadLength + m_crossoverDelay;
    info.processingDelay = 0;
    info.lengthRatio = 1.0;
    info.length = 0;
    return info;
}

// The detector starts one knee width below the threshold: with the defaults, -12 - 8 = -20 dB, an
// envelope of 0.1.
float MultibandDynamics::initialEnvelope(int band) const
{
    const size_t b = static_cast<size_t>(band);
    return decibelToGain(m_threshold[b].getValue() - m_knee[b].getValue());
}

// Keeps the cross-over frequencies in ascending order by clamping a new one between its
// neighbours, with 20 Hz and 20 kHz at the ends. With 200, 632.5 and 2000 Hz, asking for 3000 Hz
// in the middle gives 2000 Hz. Other parameters and non-finite values go to the base class as they
// are.
void MultibandDynamics::setParameterValue(int index, float value, void* sender, bool notify)
{
    const int k = index - crossoverFrequencyIndex;
    // While a state is restored the neighbours may not hold their stored values yet; the
    // crossovers are ordered once everything is in (notifySettingsChanged).
    if (k >= 0 && k < numCrossovers && std::isfinite(value) && !isLoading())
    {
        const float lower = k == 0 ? 20.0f : m_crossoverFrequency[static_cast<size_t>(k - 1)].getValue();
        const float upper =
            k == numCrossovers - 1 ? 20000.0f : m_crossoverFrequency[static_cast<size_t>(k + 1)].getValue();
        value = value < lower ? lower : std::min(value, upper);
    }
    BaseAudioProcessor::setParameterValue(index, value, sender, notify);
}

void MultibandDynamics::notifySettingsChanged()
{
    orderCrossovers();
    BaseAudioProcessor::notifySettingsChanged();
}

// One upward pass lifts each frequency to at least the one before it: 500, 300, 400 becomes 500,
// 500, 500. The base class setter is called directly because the neighbour clamp could take the
// not yet corrected 400 as the upper limit and leave the second frequency below the first.
void MultibandDynamics::orderCrossovers()
{
    for (int k = 1; k < numCrossovers; ++k)
    {
        const float lower = m_crossoverFrequency[static_cast<size_t>(k - 1)].getValue();
        if (m_crossoverFrequency[static_cast<size_t>(k)].getValue() < lower)
            BaseAudioProcessor::setParameterValue(crossoverFrequencyIndex + k, lower, nullptr, true);
    }
}

// Builds what depends on the rate or channel count, under the lock that process also takes. The
// paths are prepared before their look-ahead is set, the filters are built before the bypass line
// takes its size from the history, and reset comes last because it works on all of them.
bool MultibandDynamics::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    const double fs = input.getSampleRate();
    const int n = input.getNumChannels();
    if (fs != output.getSampleRate() || !(fs > 0.0) || fs > highestRate || n < 1)
        return false;

    m_lookAheadLength = std::max(3, roundHalfEven(30.0 * fs / 1000.0));
    for (int b = 0; b < numBands; ++b)
    {
        Band& band = m_bands[static_cast<size_t>(b)];
        band.path.prepare(input, 1, maximumBlockSize, initialEnvelope(b));
        band.path.setLookAhead(m_lookAheadLength, m_lookAheadLength, PeakHold::maximum);
    }
    // updateFilters creates a filter only when there is none, so the old one has to go first for a
    // new one to be made for this format.
    m_crossoverFilter.reset();
    updateFilters();

    // A spectrum of the previous format has other bins and channels: it must not be read or
    // smoothed against any more.
    m_outputSpectrum = Signal32();
    // Makes getOutputSpectrum build its map again. The bin count alone would not show the change:
    // 100 ms at 44.1 and at 48 kHz, 4410 and 4800 samples, both come to 4096.
    m_spectrumPoints = 0;
    m_spectrumSize = nearestPowerOfTwo(roundHalfEven(100.0 * fs / 1000.0));
    if (m_spectrumSize < 2)
    {
        m_spectrumSize = 0;
        return false;
    }
    const int w = m_spectrumSize;
    m_spectrumWindow = WindowFunctions::generateHannWindow(n, w);
    double sum = 0.0;
    for (int c = 0; c < n; ++c)
        for (int i = 0; i < w; ++i)
            sum += m_spectrumWindow.getReadPointer(c)[i];
    // The sum runs over all n channels, so n / sum makes the weights of each channel add up to 1.
    const float scale = static_cast<float>(n / sum);
    for (int c = 0; c < n; ++c)
    {
        float* p = m_spectrumWindow.getWritePointer(c);
        for (int i = 0; i < w; ++i)
            p[i] *= scale;
    }
    m_analysisBuffer = Signal32(n, w, 0.0f);
    m_frame = Signal32(n, w, 0.0f);
    m_bins = ComplexSignal32(n, w / 2 + 1);
    m_fourierTransform.allocate(w);
    m_output = Signal32(n, maximumBlockSize, 0.0f);
    m_unityGains = Signal32(n, maximumBlockSize, 1.0f);
    // The crossover delay stays below the response length whatever the phase mode or latency.
    m_bypassLine = Signal32(n, m_lookAheadLength + m_history.getNumSamples() + 1, 0.0f);
    m_bypassWrite = 0;

    reset();
    return true;
}

// Designs one impulse response per band from differences of neighbouring edges. An edge is
// everything above one crossover, so edge k minus edge k + 1 leaves the range between them, and
// the sum of all bands collapses to the first edge, the input late by delay samples. It changes no
// members, and rebuildFilters calls it without the lock.
std::vector<Signal32> MultibandDynamics::designResponses(double fs, int n, int& delay) const
{
    // The response length is the smallest power of two that covers 40 ms: 1920 samples at 48 kHz
    // give 2048.
    int c = 1;
    while (c < roundHalfEven(40.0 * fs / 1000.0))
        c *= 2;
    const bool linear = m_phaseMode.getValue() == linearPhase;
    // Linear phase has its centre in the middle, at 1024 of 2048 samples. Mixed phase takes the
    // chosen latency, 240 samples for 5 ms at 48 kHz, limited to the response so that the delta
    // below has a valid index.
    const int d = linear ? c / 2 : std::clamp(roundHalfEven(m_latency.getValue() * fs / 1000.0), 0, c - 1);
    delay = d;

    std::vector<float> frequencies(static_cast<size_t>(c + 1));
    for (int i = 0; i <= c; ++i)
        frequencies[static_cast<size_t>(i)] = static_cast<float>(i * fs / (2.0 * c));

    // Edges from low to high: the delayed input (everything), the three high-passes, nothing.
    std::vector<Signal32> edges;
    Signal32 delta(1, c, 0.0f);
    delta.getWritePointer(0)[d] = 1.0f;
    edges.push_back(delta);
    PhaseDistributions phases;
    phases.iterations = 15;
    for (int k = 0; k < numCrossovers; ++k)
    {
        Signal32 magnitudes =
            Butterworth::evaluateHighPassFilter(frequencies, m_crossoverFrequency[static_cast<size_t>(k)].getValue(),
                                                m_crossoverSlope[static_cast<size_t>(k)].getValue() / 3.0f, 0.0f);
        // Squaring turns the Butterworth gain of 0.707 at the crossover into 0.5, so that in
        // linear phase the high-pass and its complement meet at equal gain.
        float* m = magnitudes.getWritePointer(0);
        for (int i = 0; i <= c; ++i)
            m[i] *= m[i];
        edges.push_back(phases.createImpulseResponse(
            linear ? PhaseDistributions::LinearPhase : PhaseDistributions::MixedPhase, c, d, magnitudes));
    }
    edges.emplace_back(1, c, 0.0f);

    // A disabled band's range goes to the band below it, or to the band above when none is below;
    // it keeps no response of its own, so that all four still add up to the delayed input.
    std::array<bool, numBands> heard{};
    bool anyHeard = false;
    for (int b = 0; b < numBands; ++b)
    {
        heard[static_cast<size_t>(b)] = m_bandMode[static_cast<size_t>(b)].getValue() != disabledBand;
        anyHeard = anyHeard || heard[static_cast<size_t>(b)];
    }
    if (!anyHeard)
        heard.fill(true);

    std::vector<Signal32> responses;
    for (int b = 0; b < numBands; ++b)
    {
        Signal32 response(1, c, 0.0f);
        if (heard[static_cast<size_t>(b)])
        {
            bool heardBelow = false;
            // With only the second band disabled, band 0 finds none heard below it and band 2 as
            // the next heard above, so it takes edge 0 minus edge 2. Band 2 starts at edge 2 as
            // usual, and no range is lost or counted twice.
            for (int j = 0; j < b; ++j)
                heardBelow = heardBelow || heard[static_cast<size_t>(j)];
            int above = b + 1;
            while (above < numBands && !heard[static_cast<size_t>(above)])
                ++above;
            const float* lower = edges[static_cast<size_t>(heardBelow ? b : 0)].getReadPointer(0);
            const float* upper = edges[static_cast<size_t>(above)].getReadPointer(0);
            float* r = response.getWritePointer(0);
            for (int i = 0; i < c; ++i)
                r[i] = lower[i] - upper[i];
        }
        responses.push_back(response.createMultichannelSignal(n));
    }
    return responses;
}

// Called by setFormat with the lock held. The new generation number makes a rebuild still under
// way for the previous format drop its result.
void MultibandDynamics::updateFilters()
{
    ++m_formatGeneration;
    int delay = 0;
    m_bandResponses = designResponses(m_inputFormat.getSampleRate(), m_inputFormat.getNumChannels(), delay);
    m_crossoverDelay.store(delay);
    if (!m_crossoverFilter)
        m_crossoverFilter = std::make_unique<FirFilter>(m_bandResponses.front(), maximumBlockSize);
    m_crossoverFilter->setMultipleIRs(m_bandResponses);
    const int length = m_bandResponses.front().getNumSamples();
    if (m_history.getNumChannels() != m_inputFormat.getNumChannels() || m_history.getNumSamples() != length)
    {
        m_history = Signal32(m_inputFormat.getNumChannels(), length, 0.0f);
        m_historyWritten = 0;
    }
}

// The counter rises before the job is queued, so that waitForRebuilds called straight afterwards
// already sees it outstanding. process only queues the request and leaves the design work to the
// updater.
void MultibandDynamics::requestFilters()
{
    ++m_rebuildsRequested;
    m_updater->add(
        [this]
        {
            rebuildFilters();
            return true;
        });
}

// Designs and primes a new crossover filter while process goes on with the old one, then swaps it
// in. The lock is taken to read the format, to copy the input history, and to catch up and swap;
// the last two compare the generation number, so a filter for an old format never gets in.
void MultibandDynamics::rebuildFilters()
{
    // Read before any parameter is: a request that arrives during the design stays outstanding,
    // since only this number is marked as done at the end.
    const long requested = m_rebuildsRequested.load();
    double fs = 0.0;
    int channels = 0;
    unsigned generation = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        fs = m_inputFormat.getSampleRate();
        channels = m_inputFormat.getNumChannels();
        generation = m_formatGeneration;
    }
    std::unique_ptr<FirFilter> filter;
    try
    {
        int delay = 0;
        std::vector<Signal32> responses = designResponses(fs, channels, delay);
        filter = std::make_unique<FirFilter>(responses.front(), maximumBlockSize);
        filter->setMultipleIRs(responses);
        const int length = responses.front().getNumSamples();
        // Primed with a copy of the last input outside the lock; under it only what came since.
        Signal32 recent;
        std::int64_t written = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            if (generation != m_formatGeneration || m_history.getNumSamples() != length)
                throw std::runtime_error("format changed");
            recent = Signal32(m_history.getNumChannels(), length);
            for (int c = 0; c < m_history.getNumChannels(); ++c)
                std::memcpy(recent.getWritePointer(c), m_history.getReadPointer(c),
                            sizeof(float) * static_cast<size_t>(length));
            written = m_historyWritten;
        }
        std::vector<Signal32> primed;
        filter->processMultiple(recent, primed);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (generation == m_formatGeneration && m_history.getNumSamples() == length)
        {
            // The bands go on without a gap: the new filter has heard all the input its responses
            // reach back to.
            const std::int64_t since = m_historyWritten - written;
            // Blocks processed since the copy are missing from the new filter. With 2048 samples
            // of history and 512 new ones it gets the last 512, from position 1536. Once 2048 or
            // more have arrived the copy is outdated, and the filter starts over on the whole
            // history.
            if (since >= length)
            {
                filter->reset();
                filter->processMultiple(m_history, primed);
            }
            else if (since > 0)
            {
                filter->processMultiple(
                    m_history.extractSection(length - static_cast<int>(since), static_cast<int>(since)), primed);
            }
            // Filter, responses and delay change together under the lock, so that a block sees
            // either the old set or the new one.
            std::swap(m_crossoverFilter, filter);
            std::swap(m_bandResponses, responses);
            m_crossoverDelay.store(delay);
        }
    }
    catch (const std::runtime_error&)
    {
        // A format change came first; setFormat built the filters itself.
    }
    catch (...)
    {
        // Without this, waitForRebuilds could wait forever after a failed design.
        m_rebuildsDone.store(requested);
        throw;
    }
    // After a swap this is the old filter. It is freed here, with the lock released, so that
    // process does not have to wait for it.
    filter.reset();
    m_rebuildsDone.store(requested);
}

// Polls until the updater has caught up with the requests. It must not be called with m_mutex held
// or from the updater's own job, as the rebuild could then never finish.
void MultibandDynamics::waitForRebuilds() const
{
    while (m_rebuildsDone.load() < m_rebuildsRequested.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Keeps the newest input in time order, the latest at the end, and counts the samples so that
// rebuildFilters can tell how many arrived since its copy. With a length of 2048 and a block of
// 512, the last 1536 move to the front and the block fills the rest.
void MultibandDynamics::keepHistory(const Signal32& input)
{
    const int length = m_history.getNumSamples();
    const int n = input.getNumSamples();
    if (length == 0 || m_history.getNumChannels() != input.getNumChannels())
        return;
    m_historyWritten += n;
    for (int c = 0; c < input.getNumChannels(); ++c)
    {
        float* h = m_history.getWritePointer(c);
        const float* x = input.getReadPointer(c);
        if (n >= length)
        {
            std::memcpy(h, x + (n - length), sizeof(float) * static_cast<size_t>(length));
            continue;
        }
        std::memmove(h, h + n, sizeof(float) * static_cast<size_t>(length - n));
        std::memcpy(h + (length - n), x, sizeof(float) * static_cast<size_t>(n));
    }
}

// A ring buffer that gives bypass the input at the reported latency. It is fed whether or not
// bypass is on, so that switching over finds the right past. All channels start from the same
// write position, which moves on once at the end.
void MultibandDynamics::runBypassLine(const Signal32& input, bool bypass)
{
    const int size = m_bypassLine.getNumSamples();
    const int n = input.getNumSamples();
    if (size == 0 || m_bypassLine.getNumChannels() != input.getNumChannels())
        return;
    const int delay = std::min(m_lookAheadLength + m_crossoverDelay.load(), size - 1);
    for (int c = 0; c < input.getNumChannels(); ++c)
    {
        float* line = m_bypassLine.getWritePointer(c);
        const float* x = input.getReadPointer(c);
        float* out = m_output.getWritePointer(c);
        int w = m_bypassWrite;
        for (int k = 0; k < n; ++k)
        {
            line[w] = x[k];
            // Reaches back by delay, past the start of the ring if necessary: with size 3489,
            // delay 2464 and w = 100, the read position is 100 - 2464 + 3489 = 1125.
            const int r = w >= delay ? w - delay : w - delay + size;
            if (bypass)
                out[k] = line[r];
            w = w + 1 == size ? 0 : w + 1;
        }
    }
    m_bypassWrite = static_cast<int>((m_bypassWrite + static_cast<std::int64_t>(n)) % size);
}

// Puts each band's envelope back to the level given by the present threshold and knee. The partly
// filled analysis frame is dropped, while the last spectrum stays readable.
void MultibandDynamics::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_crossoverFilter)
        return;
    m_crossoverFilter->reset();
    for (int c = 0; c < m_bypassLine.getNumChannels(); ++c)
        std::fill(m_bypassLine.getWritePointer(c), m_bypassLine.getWritePointer(c) + m_bypassLine.getNumSamples(),
                  0.0f);
    m_bypassWrite = 0;
    for (int b = 0; b < numBands; ++b)
        m_bands[static_cast<size_t>(b)].path.reset(initialEnvelope(b));
    m_analysisFill = 0;
}

Signal32 MultibandDynamics::getOutputSpectrum(int numPoints)
{
    const int bins = m_spectrumSize / 2 + 1;
    if (numPoints < 1 || m_spectrumSize < 2)
        return Signal32();
    if (numPoints != m_spectrumPoints || m_spectrumMap.getInputSize() != bins)
    {
        m_spectrumPoints = numPoints;
        // log10 of 20 Hz, the lower end of the axis. The map gives fractions of half the sample
        // rate, h: t = 0 is 20 Hz, t = 1 is h, and at 48 kHz t = 0.5 is the square root of 20 *
        // 24000, about 693 Hz.
        const float nu = 1.30103f;
        const float h = static_cast<float>(m_inputFormat.getSampleRate()) * 0.5f;
        m_spectrumMap.createInterpolationMap(
            bins, numPoints, [nu, h](double t) { return std::pow(10.0, nu + (std::log10(h) - nu) * t) / h; });
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_outputSpectrum.getNumSamples() == bins)
        return m_spectrumMap.apply(m_outputSpectrum);
    return m_outputSpectrum;
}

// Collects the output into frames of w samples that overlap by half and transforms each as it
// fills. A long block can complete several frames, while a short one may only add to the buffer.
void MultibandDynamics::analyseOutput(const Signal32& output)
{
    const int w = m_spectrumSize;
    const int channels = output.getNumChannels();
    if (w < 2 || m_analysisBuffer.getNumChannels() != channels)
        return;
    // The factor for a fall of 48 dB per second over one hop of half a frame: 2048 samples at 48
    // kHz are 2.048 dB, a beta of about 0.79. Rising bins are taken at once, so 1.0 followed by
    // silence reads 0.79, then 0.62.
    const float beta = std::pow(10.0f, static_cast<float>((-(w / 2) * 48.0) / m_inputFormat.getSampleRate()) / 20.0f);
    for (int done = 0; done < output.getNumSamples();)
    {
        const int take = std::min(output.getNumSamples() - done, w - m_analysisFill);
        for (int c = 0; c < channels; ++c)
            std::memcpy(m_analysisBuffer.getWritePointer(c) + m_analysisFill, output.getReadPointer(c) + done,
                        sizeof(float) * static_cast<size_t>(take));
        done += take;
        m_analysisFill += take;
        if (m_analysisFill < w)
            break;
        for (int c = 0; c < channels; ++c)
        {
            const float* x = m_analysisBuffer.getReadPointer(c);
            const float* window = m_spectrumWindow.getReadPointer(c);
            float* f = m_frame.getWritePointer(c);
            for (int i = 0; i < w; ++i)
                f[i] = x[i] * window[i];
        }
        m_fourierTransform.forwardReal(m_frame, m_bins);
        const bool smoothing =
            m_outputSpectrum.getNumSamples() == w / 2 + 1 && m_outputSpectrum.getNumChannels() == channels;
        if (!smoothing)
            m_outputSpectrum = Signal32(channels, w / 2 + 1, 0.0f);
        for (int c = 0; c < channels; ++c)
        {
            const std::complex<float>* bin = m_bins.getReadPointer(c);
            float* s = m_outputSpectrum.getWritePointer(c);
            for (int i = 0; i <= w / 2; ++i)
            {
                const float p = std::abs(bin[i]);
                const float d = p - s[i];
                s[i] = smoothing ? s[i] + std::max(d, 0.0f) + (1.0f - beta) * std::min(d, 0.0f) : p;
            }
        }
        // Hop by half a frame.
        for (int c = 0; c < channels; ++c)
        {
            float* x = m_analysisBuffer.getWritePointer(c);
            std::memmove(x, x + w / 2, sizeof(float) * static_cast<size_t>(w - w / 2));
        }
        m_analysisFill = w - w / 2;
    }
}

// Only the first input is processed. When both arguments are the same vector it is not cleared
// beforehand, as that would destroy the input.
void MultibandDynamics::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    if (inputs.empty())
    {
        outputs.clear();
        return;
    }
    // The caller's last output still shares the working block: let it go first, so that the
    // block is not copied.
    if (&outputs != &inputs)
        outputs.clear();
    outputs.assign(1, process(inputs[0], bypass));
}

// Splits the block into bands, takes each through detection, gain, smoothing and look-ahead delay,
// and adds up the results. The lock is held for the whole block, so a rebuilt filter can only
// arrive between blocks. Without a matching format, or when empty, the block comes back unchanged.
Signal32 MultibandDynamics::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ScopedFlushToZero flushToZero;
    const int channels = m_inputFormat.getNumChannels();
    if (!m_crossoverFilter || m_spectrumSize == 0 || input.getNumChannels() != channels || input.getNumSamples() == 0)
        return input;

    // The calls stand left of || so that each one is made even when an earlier change already asks
    // for a rebuild.
    bool rebuild = m_latency.fetchChanged();
    rebuild = m_phaseMode.fetchChanged() || rebuild;
    for (int b = 0; b < numBands; ++b)
    {
        const size_t i = static_cast<size_t>(b);
        if (b < numCrossovers)
        {
            rebuild = m_crossoverFrequency[i].fetchChanged() || rebuild;
            rebuild = m_crossoverSlope[i].fetchChanged() || rebuild;
        }
        if (m_bandMode[i].fetchChanged())
        {
            rebuild = true;
            // A disabled band is skipped below and its delay line stands still, so its history is
            // cleared now; otherwise enabling it later would play old samples. The envelope states
            // are kept.
            if (m_bandMode[i].getValue() == disabledBand)
                m_bands[i].path.clearHistory();
        }
    }
    if (rebuild)
        requestFilters();
    for (int index = 0; index < numParameters; ++index)
        parameterAt(index)->fetchChanged();

    const int n = input.getNumSamples();
    m_crossoverFilter->processMultiple(input, m_bandBlocks);
    keepHistory(input);
    bool anySolo = false;
    for (const auto& mode : m_bandMode)
        anySolo = anySolo || mode.getValue() == soloBand;
    const BandMode heard = anySolo ? soloBand : enabledBand;

    m_output.ensureDimensions(channels, n);
    for (int c = 0; c < channels; ++c)
        std::fill(m_output.getWritePointer(c), m_output.getWritePointer(c) + n, 0.0f);
    const double fs = m_inputFormat.getSampleRate();
    for (int b = 0; b < numBands; ++b)
    {
        const size_t i = static_cast<size_t>(b);
        // Bands not heard while another is soloed keep their detectors and look-ahead lines
        // running, so that releasing the solo does not replay what they held.
        const bool audible = bypass || m_bandMode[i].getValue() == heard;
        if (!audible && m_bandMode[i].getValue() == disabledBand)
            continue;
        LookAheadGainPath& path = m_bands[i].path;
        const Signal32& block = m_bandBlocks[i];
        // The two gains add in decibels, so +6 and -6 cancel to 1. The detector gets the result
        // here and the delayed signal further down, because the delay line stores the band without
        // it.
        const float inputGain = decibelToGain(m_inputLevel.getValue() + m_inputBandGain[i].getValue());

        Signal32& levels = path.work(2, n);
        for (int c = 0; c < channels; ++c)
        {
            const float* x = block.getReadPointer(c);
            float* l = levels.getWritePointer(c);
            for (int k = 0; k < n; ++k)
                l[k] = std::fabs(x[k]) * inputGain;
        }
        // The window is as long as the look-ahead, so a peak counts for about as long as its
        // sample travels through the delay line. Linking then pulls the channels towards the
        // loudest, hence the false.
        path.hold(levels);
        path.link(levels, m_linking.getValue(), false);

        const float ratio = m_ratio[i].getValue();
        CompressorCurve& curve = m_bands[i].curve;
        curve.setUp(m_threshold[i].getValue(), ratio, m_knee[i].getValue(), largestReduction);
        path.computer.setUp(m_attack[i].getValue() * 0.001, m_release[i].getValue() * 0.001, fs,
                            m_autoRelease[i].getValue(), 2, ratio > 1.0f);
        Signal32& gains = path.work(3, n);
        for (int c = 0; c < channels; ++c)
        {
            float* g = gains.getWritePointer(c);
            const float* l = levels.getReadPointer(c);
            for (int k = 0; k < n; ++k)
                g[k] = curve.clampLevel(l[k]);
            path.computer.run(g, g, n, path.states, c, [&curve](float x, int) { return curve.gainFor(x); });
        }
        const Signal32& smoothed = path.smooth(gains);

        Signal32& y = path.work(1, n);
        path.delay(block, y);
        // Detector, states, smoothing and delay have all moved on by now; only the output is left
        // out.
        if (!audible)
            continue;
        if (!bypass)
            for (int c = 0; c < channels; ++c)
            {
                // y lags the levels by the look-ahead, so the gain can come down before the peak
                // that caused it arrives here.
                const float* g = smoothed.getReadPointer(c);
                float* out = y.getWritePointer(c);
                for (int k = 0; k < n; ++k)
                    out[k] = out[k] * inputGain * g[k];
            }
        for (auto* writer : m_bandOutputWriters[i])
            writer->write(y);
        if (!m_bandGainWriters[i].empty())
        {
            if (bypass && m_unityGains.ensureDimensions(channels, n))
                for (int c = 0; c < channels; ++c)
                    std::fill(m_unityGains.getWritePointer(c), m_unityGains.getWritePointer(c) + n, 1.0f);
            // Ones in bypass, otherwise the smoothed gains, whatever the name says.
            const Signal32& unity = bypass ? m_unityGains : smoothed;
            for (auto* writer : m_bandGainWriters[i])
                writer->write(unity);
        }
        const float outputGain = bypass ? 1.0f : decibelToGain(m_outputBandGain[i].getValue());
        for (int c = 0; c < channels; ++c)
        {
            const float* in = y.getReadPointer(c);
            float* out = m_output.getWritePointer(c);
            for (int k = 0; k < n; ++k)
                out[k] += in[k] * outputGain;
        }
    }
    // In bypass this overwrites the sum of the bands with the delayed input, so it has to come
    // after the loop above and before the analysis, which reads the final output.
    runBypassLine(input, bypass);
    if (!bypass)
    {
        const float outputGain = decibelToGain(m_outputLevel.getValue());
        for (int c = 0; c < channels; ++c)
        {
            float* out = m_output.getWritePointer(c);
            for (int k = 0; k < n; ++k)
                out[k] *= outputGain;
        }
    }
    analyseOutput(m_output);
    return m_output;
}
} // namespace velmor::audio
