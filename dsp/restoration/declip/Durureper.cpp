#include "dsp/restoration/declip/Durureper.h"

#include "dsp/restoration/MidSide.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velmor::audio
{
namespace
{
constexpr float lowestLevel = 0.003981071f; // -48 dB
constexpr float detectedShare = 0.001f;
// Threshold detection starts at the first sample this loud (-40 dB) and decides after this much
// material, so that a quiet lead-in never sets the thresholds. It decides only once the levels
// show clipping (samples piled up at the extreme level of either sign) or the longer time has
// passed: a quiet but not silent opening, or a first clipped peak of one sign only, would
// otherwise set thresholds far below the clipping that follows.
constexpr float loudLevel = 0.01f;
constexpr double detectionSeconds = 0.15;
constexpr double longestDetectionSeconds = 10.0;
// Flat samples in a pile that show its clipping before the wait is over: a few runs' worth.
constexpr std::int64_t minimumFlatSamples = 8;
// The level of a sign that is not repaired: no sample reaches it.
constexpr float noLevel = std::numeric_limits<float>::infinity();
// The multiply-adds per sample of a block that the solves of all its passes may take: enough for
// the long clipped runs of loud low notes at the order they need, while a block nearly all clipped,
// whose few sound samples support no such order, cannot take tens of milliseconds.
constexpr double solveBudget = 12000.0;
// The work a block takes when it is due may be all of it: more than any call could take.
constexpr double unlimitedWork = 1e15;
// Of its estimate, what a channel's pass is taken to need before one of its passes is done:
// they seldom take more.
constexpr double unmeasuredShare = 0.5;

/** The outermost populated level of counts, from slot first towards slot last. */
int edgeOf(const std::array<std::int64_t, Durureper::histogramBins>& counts, int first, int last)
{
    const int step = last > first ? 1 : -1;
    int edge = first;
    while (edge != last && counts[static_cast<size_t>(edge)] == 0)
        edge += step;
    return edge;
}

/** Whether the outermost populated level of counts (from slot first towards slot last) holds,
    with the slot next to it, a pile of clipped samples: at least half the detected share of all
    samples, and four times as many as the slots below it hold on average. */
bool pilesUpAtTheEdge(const std::array<std::int64_t, Durureper::histogramBins>& counts, int first, int last,
                      std::int64_t samples)
{
    const int step = last > first ? 1 : -1;
    const int edge = edgeOf(counts, first, last);
    const auto at = [&](int i) { return static_cast<double>(counts[static_cast<size_t>(i)]); };
    const double pile = at(edge) + at(edge + step);
    double below = 0.0;
    for (int i = 2; i < 10; ++i)
        below += at(edge + i * step);
    return pile >= 0.5f * detectedShare * static_cast<double>(samples) && pile >= 4.0 * below / 8.0;
}

float fromDecibels(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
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
    addBool("Link Thresholds", true, true);
    addBool("Detect Thresholds", false);
    addFloat("Input Gain", "dB", -48.0f, 12.0f, 0.0f);
    addFloat("Output Gain", "dB", -48.0f, 12.0f, 0.0f);
    addFloat("Quality Factor", "%", 0.0f, 100.0f, 50.0f);
}

Durureper::~Durureper() = default;

bool Durureper::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!isRestorableFormat(input, output))
        return false;
    const double rate = input.getSampleRate();
    const int channels = input.getNumChannels();
    const int frameSize = nearestPowerOfTwo(static_cast<int>(rate / 12.5));
    if (frameSize < 4)
        return false;
    BaseAudioProcessor::setFormat(input, output);
    m_channelCount = channels;
    m_sampleRate = rate;
    configureFrames(frameSize, frameSize / 4);
    // Blocks of a hop, each finished with the look-ahead the frames' delay allows; the model, of
    // the order up to 7 / 32 of a hop (224 at 48 kHz) that the material needs, is estimated over
    // the block and half of it either side. Capped at 224 (from 88.2 kHz on) to bound the solves'
    // cost, which grows with the order squared.
    m_blockSize = frameSize / 4;
    m_lookAhead = std::max(getProcessingInfo().processingDelay - m_blockSize, 0);
    m_order = std::clamp(m_blockSize * 7 / 32, 2, 224);
    m_context = std::max(m_blockSize / 2, m_order);
    m_history = m_context;
    // History, the unfinished blocks with their look-ahead, and room for one more block of input.
    const int capacity = m_history + 2 * m_blockSize + m_lookAhead;
    m_stream = Signal32(channels, capacity, 0.0f);
    m_clipSigns.assign(static_cast<size_t>(capacity) * static_cast<size_t>(channels), 0);
    m_observed.assign(static_cast<size_t>(capacity) * static_cast<size_t>(channels), 0.0f);
    m_rebuiltUpTo.assign(static_cast<size_t>(channels), 0);
    m_repairs.assign(static_cast<size_t>(channels), ChannelRepair());
    // Two passes, the fewest, give a pass the largest share of the budget.
    m_interpolator.prepare(m_order, m_blockSize + 2 * m_context, m_blockSize, m_blockSize + m_lookAhead,
                           solveBudget * m_blockSize / 2);
    const int blockGuess = std::max(getEstimatedBlockSize(), 8192);
    m_result = Signal32(channels, blockGuess + m_blockSize, 0.0f);
    // The queue goes round all of its ring: written here, its pages do not come in while processing.
    m_dryQueue.reserve(channels, 2 * frameSize + blockGuess, true);
    for (auto* histogram : {&m_inputHistogram, &m_outputHistogram})
    {
        histogram->running.assign(histogramBins, 0.0f);
        histogram->counts.assign(histogramBins, 0);
    }
    {
        std::lock_guard<std::mutex> histograms(m_histogramMutex);
        m_inputHistogram.shared = Signal32(1, histogramBins, 0.0f);
        m_outputHistogram.shared = Signal32(1, histogramBins, 0.0f);
    }
    reset();
    return true;
}

void Durureper::setParameterValue(int index, float newValue, void* sender, bool notify)
{
    const float old = hasParameter(index) ? getParameterValue(index) : 0.0f;
    BaseSpectralProcessor::setParameterValue(index, newValue, sender, notify);
    if (isLoading() || value(linkThresholds) < 0.5f || std::abs(old - newValue) <= 0.05f || sender != nullptr)
        return;
    if (index == positiveThreshold)
        follow(negativeThreshold, newValue);
    else if (index == negativeThreshold)
        follow(positiveThreshold, newValue);
    else if (index == linkThresholds && newValue > 0.5f)
        follow(negativeThreshold, value(positiveThreshold));
}

void Durureper::follow(int follower, float newValue)
{
    // A parameter already in a gesture is the one being set: it does not follow itself.
    if (!setParameterGesture(follower, true))
        return;
    BaseSpectralProcessor::setParameterValue(follower, newValue, nullptr, true);
    setParameterGesture(follower, false);
}

void Durureper::deliverPendingNotifications()
{
    const unsigned pending = m_pendingNotifications.exchange(0);
    for (int index = 0; index < getNumOfParameters(); ++index)
        if ((pending & (1u << index)) != 0)
            for (auto* listener : getListeners())
                listener->parameterChanged(index, getParameterValue(index), nullptr);
}

void Durureper::flush()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseSpectralProcessor::flush();
    m_dryQueue.clear();
    // The stream starts after a history of silence.
    for (int c = 0; c < m_stream.getNumChannels(); ++c)
        std::fill_n(m_stream.getWritePointer(c), m_history, 0.0f);
    m_finished = m_history;
    m_streamEnd = m_history;
    std::fill(m_rebuiltUpTo.begin(), m_rebuiltUpTo.end(), m_history);
    m_stepsTaken = -1;
    m_stepStarted = false;
    m_blockWork = 0.0;
    m_blockEstimate = 0.0;
    m_workRatio = -1.0;
    m_lastBlockWork = 0.0;
    m_meanBlockWork = 0.0;
    m_blockSettings = {};
}

void Durureper::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    flush();
    m_detectionCounts.fill(0);
    m_flatCounts.fill(0);
    m_detectionSamples = 0;
    m_provisionalLevels = {noLevel, noLevel};
    m_inputHistogram.started = false;
    m_outputHistogram.started = false;
    // Shown empty until the next block; the storage stays, so that block allocates nothing.
    std::lock_guard<std::mutex> histograms(m_histogramMutex);
    m_inputHistogram.shared.ensureDimensions(1, 0);
    m_outputHistogram.shared.ensureDimensions(1, 0);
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

int histogramSlot(float v)
{
    // NaN counts as silence rather than indexing outside the bins.
    const float level = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
    return static_cast<int>((0.5f * level + 0.5f) * (Durureper::histogramBins - 1) + 0.5f);
}
} // namespace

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
    const float a = histogram.started ? 1.0f - static_cast<float>(std::pow(2.0, -n / (2.0 * m_sampleRate))) : 1.0f;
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

void Durureper::collectForDetection(const Signal32& block)
{
    const int channels = std::min(m_channelCount, block.getNumChannels());
    const int n = block.getNumSamples();
    const float gain = fromDecibels(value(inputGain));
    for (int i = 0; i < n; ++i)
    {
        if (m_detectionSamples == 0)
        {
            bool loud = false;
            for (int c = 0; c < channels; ++c)
                loud = loud || std::abs(block.getReadPointer(c)[i]) * gain >= loudLevel;
            if (!loud)
                continue;
        }
        for (int c = 0; c < channels; ++c)
        {
            const float v = block.getReadPointer(c)[i];
            const auto slot = static_cast<size_t>(histogramSlot(v));
            ++m_detectionCounts[slot];
            if (i > 0 && v == block.getReadPointer(c)[i - 1] && std::abs(v) * gain >= loudLevel)
                ++m_flatCounts[slot];
        }
        ++m_detectionSamples;
    }
    const auto seconds = static_cast<double>(m_detectionSamples) / m_sampleRate;
    const bool enough = seconds >= detectionSeconds;
    // Before the wait is over, a pile counts only with flat runs in it: the peak of a lone tone
    // piles up too, but hardly ever holds a sample.
    const auto piled = [&](bool positiveSide)
    {
        const int first = positiveSide ? histogramBins - 1 : 0;
        const int last = positiveSide ? histogramBins / 2 : histogramBins / 2 - 1;
        if (!pilesUpAtTheEdge(m_detectionCounts, first, last, m_detectionSamples))
            return false;
        const int edge = edgeOf(m_detectionCounts, first, last);
        const auto flat =
            m_flatCounts[static_cast<size_t>(edge)] + m_flatCounts[static_cast<size_t>(edge + (positiveSide ? -1 : 1))];
        return enough || flat >= minimumFlatSamples;
    };
    const bool positivePile = piled(true);
    const bool negativePile = piled(false);
    if (seconds >= longestDetectionSeconds || (enough && positivePile && negativePile))
    {
        detect();
        return;
    }
    // A sign already clipped is repaired meanwhile at the level detection would give it, from the
    // first flat pile on: the blocks of the wait are output before it ends, and a note that clips
    // one sign at its onset would leave them unrepaired.
    m_provisionalLevels = {positivePile ? fromDecibels(detectedThreshold(true)) : noLevel,
                           negativePile ? fromDecibels(detectedThreshold(false)) : noLevel};
}

Signal32 Durureper::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_sampleRate <= 0.0)
        return BaseSpectralProcessor::process(input, bypass);
    m_callWork = 0.0;
    updateHistogram(m_inputHistogram, input);
    if (value(detectThresholds) < 0.5f)
    {
        if (m_detectionSamples > 0)
            m_detectionCounts.fill(0);
        m_flatCounts.fill(0);
        m_detectionSamples = 0;
        m_provisionalLevels = {noLevel, noLevel};
    }
    else if (!bypass)
        collectForDetection(input);

    const float inGain = fromDecibels(value(inputGain));
    const float outGain = fromDecibels(value(outputGain));
    m_dryQueue.add(input);
    // Every block whose look-ahead this input completes is finished and returned.
    const int n = input.getNumSamples();
    const int due = m_streamEnd - m_finished + n - m_lookAhead;
    const int released = due >= m_blockSize ? due / m_blockSize * m_blockSize : 0;
    if (!bypass)
        m_result.ensureDimensions(m_channelCount, released);
    int out = 0;
    for (int from = 0; from < n;)
    {
        from += appendToStream(input, from, inGain);
        while (m_streamEnd - m_finished >= m_blockSize + m_lookAhead)
        {
            if (!bypass)
            {
                if (m_stepsTaken < 0)
                    prepareBlock();
                repair(unlimitedWork, true);
                for (int c = 0; c < m_channelCount; ++c)
                {
                    const float* x = m_stream.getReadPointer(c) + m_finished;
                    float* y = m_result.getWritePointer(c) + out;
                    for (int i = 0; i < m_blockSize; ++i)
                        y[i] = x[i] * outGain;
                }
            }
            m_stepsTaken = -1;
            // Blocks of the same material vary about a mean: half of it is the block before's.
            // The first block of a setting reads a context repaired at the setting before, or not
            // at all, and takes more of its estimate than the blocks after it: it tells nothing of them.
            if (!m_freshBlock)
            {
                if (m_blockEstimate > 0.0)
                {
                    const double ratio = m_blockWork / m_blockEstimate;
                    m_workRatio = m_workRatio < 0.0 ? ratio : 0.5 * (m_workRatio + ratio);
                }
                else
                    m_workRatio = -1.0;
                m_lastBlockWork = m_blockWork;
                m_meanBlockWork = m_meanBlockWork > 0.0 ? 0.5 * (m_meanBlockWork + m_blockWork) : m_blockWork;
            }
            m_blockWork = 0.0;
            m_blockEstimate = 0.0;
            out += m_blockSize;
            m_finished += m_blockSize;
        }
        compactStream();
        // The passes before the last of a block read nothing past its reach, a block short of the
        // end of its look-ahead: the call that finishes the block before can start this one, and
        // from there on until it is due, each call takes an even share of the work left. The
        // estimate counts every pass at its highest order, which later passes seldom need; blocks
        // of the same material and settings fall short of it by about the same measure, and take
        // about the same: the blocks before, when readied the same way, tell what is left, and no
        // more is counted than the block before took. Otherwise (after a change) the blocks of the
        // setting before would say nothing of this one: each channel's passes are counted at the
        // share of their estimates that its passes done took (half before one is done), and
        // nothing before any is, or twice what a call may take if that is more. Blocks that take
        // more than that, or more than the one before, would leave it to the call they are due in:
        // each call keeps at least the pace of their mean, and a call that finished the block
        // before counts that work against its share. The last pass goes as far into the look-ahead
        // as the input allows, so that little is left for when the block is due.
        const int ahead = m_streamEnd - repairReach();
        if (!bypass && ahead >= 0)
        {
            const double earlier = m_blockWork;
            if (m_stepsTaken < 0)
                prepareBlock();
            const int missing = m_finished + m_blockSize + m_lookAhead - m_streamEnd;
            const int calls = 1 + (missing + n - 1) / std::max(n, 1);
            // A block with no history learns what its channels' passes take as they finish: the
            // call looks at its share again after each.
            for (int stepsBefore = -1; m_stepsTaken != stepsBefore;)
            {
                const double expected = std::max(
                    m_workRatio < 0.0 ? firstBlockWork() : std::min(m_workRatio * m_blockEstimate, m_lastBlockWork),
                    2.0 * callWork);
                const double even = std::min(remainingWork(), std::max(expected - earlier, 0.0)) / calls;
                const double pace =
                    std::min(std::max(2.0 * callWork, m_meanBlockWork) * n / m_blockSize, remainingWork());
                const double share = std::max(even, pace) - m_callWork;
                if (!(share > 0.0) || (stepsBefore >= 0 && m_workRatio >= 0.0))
                    break;
                stepsBefore = m_stepsTaken;
                repair(share, false);
            }
        }
    }
    if (bypass)
    {
        m_dryQueue.get(released, m_result);
        const float gain = inGain * outGain;
        if (gain != 1.0f)
            for (int c = 0; c < m_result.getNumChannels(); ++c)
            {
                float* y = m_result.getWritePointer(c);
                for (int i = 0; i < released; ++i)
                    y[i] *= gain;
            }
    }
    else
        m_dryQueue.skip(released);
    if (released > 0)
        updateHistogram(m_outputHistogram, m_result);
    return m_result;
}

int Durureper::appendToStream(const Signal32& input, int from, float gain)
{
    const int count = std::min(input.getNumSamples() - from, m_stream.getNumSamples() - m_streamEnd);
    for (int c = 0; c < m_channelCount; ++c)
    {
        float* y = m_stream.getWritePointer(c) + m_streamEnd;
        if (c >= input.getNumChannels())
        {
            std::fill_n(y, count, 0.0f);
            continue;
        }
        const float* x = input.getReadPointer(c) + from;
        for (int i = 0; i < count; ++i)
            y[i] = x[i] * gain;
    }
    m_streamEnd += count;
    return count;
}

void Durureper::compactStream()
{
    const int shift = m_finished - m_history;
    if (shift <= 0)
        return;
    for (int c = 0; c < m_channelCount; ++c)
    {
        float* row = m_stream.getWritePointer(c);
        std::memmove(row, row + shift, sizeof(float) * static_cast<size_t>(m_streamEnd - shift));
    }
    m_finished -= shift;
    m_streamEnd -= shift;
    for (auto& end : m_rebuiltUpTo)
        end = std::max(end - shift, 0);
}

void Durureper::prepareBlock()
{
    // While the thresholds are still being detected, only a sign whose clipping shows already is
    // repaired.
    const bool detecting = value(detectThresholds) >= 0.5f;
    const float positive = detecting ? m_provisionalLevels[0] : fromDecibels(value(positiveThreshold));
    const float negative = detecting ? m_provisionalLevels[1] : fromDecibels(value(negativeThreshold));
    m_levels = {positive, negative};
    // Each pass estimates the model again from the samples the one before rebuilt.
    m_passes = 2 + getIterationCount() / 32;
    // The block before tells how much of its estimate this one takes only when readied the same way.
    const std::array<float, 4> settings{positive, negative, static_cast<float>(m_passes), value(inputGain)};
    m_freshBlock = settings != m_blockSettings;
    m_stepsDone = false;
    if (m_freshBlock)
    {
        m_workRatio = -1.0;
        m_lastBlockWork = 0.0;
        m_meanBlockWork = 0.0;
    }
    m_blockSettings = settings;
    double work = 0.0;
    m_stepsTaken = 0;
    m_stepStarted = false;
    const int end = m_finished + m_blockSize;
    const int limit = repairReach();
    const auto capacity = static_cast<size_t>(m_stream.getNumSamples());
    for (int channel = 0; channel < m_channelCount; ++channel)
    {
        auto& repair = m_repairs[static_cast<size_t>(channel)];
        repair.pending = false;
        repair.doneWork = 0.0;
        repair.doneEstimate = 0.0;
        if (!(positive < noLevel || negative < noLevel))
            continue;
        const float* x = m_stream.getReadPointer(channel);
        // Samples a run of the block before rebuilt are final.
        const int begin = std::max(m_finished, m_rebuiltUpTo[static_cast<size_t>(channel)]);
        signed char* clip = m_clipSigns.data() + static_cast<size_t>(channel) * capacity;
        bool clipped = false;
        for (int i = begin; i < limit; ++i)
        {
            clip[i] = clipSign(x[i]);
            clipped = clipped || (i < end && clip[i] != 0);
        }
        if (!clipped)
            continue;
        std::copy(x + begin, x + limit, m_observed.data() + static_cast<size_t>(channel) * capacity + begin);
        repair.begin = begin;
        repair.rebuilt = begin;
        repair.filled = std::max(limit, begin);
        repair.pending = true;
        // The orders are chosen here, so that the first call's share counts every channel's.
        work += chooseOrder(repair, clip);
    }
    m_blockEstimate = remainingWork();
    m_callWork += work;
    m_blockWork += work;
}

double Durureper::chooseOrder(ChannelRepair& repair, const signed char* clip)
{
    // A heavily clipped block gets a lower order, which keeps its cost near that of a block with
    // a quarter of its samples clipped, and the solves of its passes within the budget.
    const int begin = repair.begin;
    const int end = m_finished + m_blockSize;
    const int limit = repairReach();
    const double budget = solveBudget * m_blockSize / m_passes;
    const auto unknowns =
        static_cast<double>(std::count_if(clip + begin, clip + end, [](signed char s) { return s != 0; }));
    const int highest =
        std::max(2, static_cast<int>(m_order * std::min(1.0, std::sqrt(0.25 * m_blockSize / std::max(unknowns, 1.0)))));
    double rebuildWork = 0.0;
    repair.order = m_interpolator.affordableOrder(clip, begin, end, limit, highest, budget, &rebuildWork);
    repair.passWork = m_interpolator.estimateWork(repair.order) + rebuildWork;
    // The search looks at the clip signs up to the reach about ten times, at some cycles each.
    return 200.0 * (limit - begin);
}

double Durureper::firstBlockWork() const
{
    // The passes of a channel take about the same share of their estimates, channels differ.
    if (!m_stepsDone)
        return 0.0;
    double left = 0.0;
    for (int step = std::max(m_stepsTaken, 0); step < m_passes * m_channelCount; ++step)
    {
        const auto& repair = m_repairs[static_cast<size_t>(step % m_channelCount)];
        if (!repair.pending)
            continue;
        const double share = repair.doneEstimate > 0.0 ? repair.doneWork / repair.doneEstimate : unmeasuredShare;
        const double taken = step == m_stepsTaken && m_stepStarted ? m_stepWork : 0.0;
        left += std::max(share * repair.passWork - taken, 0.0);
    }
    return m_blockWork + left;
}

double Durureper::remainingWork() const
{
    double left = 0.0;
    for (int step = std::max(m_stepsTaken, 0); step < m_passes * m_channelCount; ++step)
    {
        const auto& repair = m_repairs[static_cast<size_t>(step % m_channelCount)];
        if (repair.pending)
            left += repair.passWork;
    }
    return std::max(left - (m_stepStarted ? m_stepWork : 0.0), 0.0);
}

void Durureper::repair(double work, bool due)
{
    double left = work;
    const auto capacity = static_cast<size_t>(m_stream.getNumSamples());
    const int end = m_finished + m_blockSize;
    while (m_stepsTaken < m_passes * m_channelCount)
    {
        const int channel = m_stepsTaken % m_channelCount;
        const bool last = m_stepsTaken / m_channelCount == m_passes - 1;
        auto& repair = m_repairs[static_cast<size_t>(channel)];
        auto& rebuiltUpTo = m_rebuiltUpTo[static_cast<size_t>(channel)];
        if (!repair.pending)
        {
            ++m_stepsTaken;
            continue;
        }
        float* x = m_stream.getWritePointer(channel);
        signed char* clip = m_clipSigns.data() + static_cast<size_t>(channel) * capacity;
        float* observed = m_observed.data() + static_cast<size_t>(channel) * capacity;
        // The last pass reads no further than the end of the block's look-ahead, though a call's
        // input may go on past it, so that its clusters are the same whatever the calls' sizes.
        const int lookAheadEnd = std::min(m_finished + m_blockSize + m_lookAhead, m_streamEnd);
        if (last)
        {
            // The samples past the reach came in after the block was readied: no pass has changed them.
            for (int i = repair.filled; i < lookAheadEnd; ++i)
            {
                clip[i] = clipSign(x[i]);
                observed[i] = x[i];
            }
            repair.filled = std::max(repair.filled, lookAheadEnd);
        }
        const double before = left;
        if (!m_stepStarted)
        {
            if (!(left > 0.0))
                break;
            left -= m_interpolator.estimateWork(repair.order);
            if (!m_interpolator.estimate(x + m_finished - m_context, repair.order))
            {
                rebuiltUpTo = std::max(rebuiltUpTo, repair.rebuilt);
                repair.pending = false;
                ++m_stepsTaken;
                continue;
            }
            m_interpolator.startRebuild(repair.begin, end);
            m_stepStarted = true;
            m_stepWork = 0.0;
        }
        // The last pass reads all the input there is up to there; before the block is due, a
        // cluster that more input could make longer waits for it.
        const int limit = last ? lookAheadEnd : repairReach();
        const bool done = m_interpolator.continueRebuild(x, observed, clip, limit, last && !due, left);
        m_stepWork += before - left;
        if (!done)
            break;
        repair.rebuilt = m_interpolator.rebuiltEnd();
        if (last)
        {
            rebuiltUpTo = std::max(rebuiltUpTo, repair.rebuilt);
            repair.pending = false;
        }
        repair.doneWork += m_stepWork;
        repair.doneEstimate += repair.passWork;
        m_stepsDone = true;
        m_stepStarted = false;
        ++m_stepsTaken;
    }
    m_callWork += work - left;
    m_blockWork += work - left;
}

int Durureper::getIterationCount() const
{
    const int k = static_cast<int>(value(qualityFactor) * 64.0f / 100.0f);
    return k % 2 == 0 ? k + 4 : k + 3;
}

float Durureper::detectedThreshold(bool positiveSide) const
{
    const auto count = static_cast<double>(std::max<std::int64_t>(m_detectionSamples, 1));
    const auto share = [&](int i) { return static_cast<double>(m_detectionCounts[static_cast<size_t>(i)]) / count; };
    // Clipped samples piled up at the edge give the level just inside the pile. Otherwise the
    // level below which (towards the edge) the detected share of the samples lies.
    int k = 256;
    double sum = 0.0;
    if (positiveSide && pilesUpAtTheEdge(m_detectionCounts, histogramBins - 1, histogramBins / 2, m_detectionSamples))
        k = edgeOf(m_detectionCounts, histogramBins - 1, histogramBins / 2) - 1;
    else if (!positiveSide && pilesUpAtTheEdge(m_detectionCounts, 0, histogramBins / 2 - 1, m_detectionSamples))
        k = edgeOf(m_detectionCounts, 0, histogramBins / 2 - 1) + 1;
    else if (positiveSide)
    {
        for (int i = 511; i >= 258; --i)
        {
            sum += share(i);
            if (sum >= detectedShare)
            {
                k = i - 1;
                break;
            }
        }
    }
    else
    {
        for (int i = 0; i <= 254; ++i)
        {
            sum += share(i);
            if (sum >= detectedShare)
            {
                k = i + 1;
                break;
            }
        }
    }
    const float level = positiveSide ? 2.0f * k / 511.0f - 1.0f : 1.0f - 2.0f * k / 511.0f;
    return std::clamp(20.0f * std::log10(std::max(level, lowestLevel)) + value(inputGain), -48.0f, 0.0f);
}

void Durureper::detect()
{
    const float negative = detectedThreshold(false);
    const float positive = detectedThreshold(true);
    const bool linked = value(linkThresholds) >= 0.5f;
    parameterAt(negativeThreshold)->setFromFloatValue(linked ? std::min(positive, negative) : negative);
    parameterAt(positiveThreshold)->setFromFloatValue(linked ? std::min(positive, negative) : positive);
    parameterAt(detectThresholds)->setFromFloatValue(0.0f);
    m_pendingNotifications.fetch_or((1u << negativeThreshold) | (1u << positiveThreshold) | (1u << detectThresholds));
    m_detectionCounts.fill(0);
    m_flatCounts.fill(0);
    m_detectionSamples = 0;
    m_provisionalLevels = {noLevel, noLevel};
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
        for (int i = 1; i <= n - 2; ++i)
        {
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

std::vector<ComplexSignal32> Durureper::process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    ComplexSignal32 result(spectrum.getNumChannels(), spectrum.getNumSamples());
    for (int c = 0; c < spectrum.getNumChannels(); ++c)
        std::copy_n(spectrum.getReadPointer(c), spectrum.getNumSamples(), result.getWritePointer(c));
    processInPlace(result, frame, bypass);
    return {result};
}

bool Durureper::processInPlace(ComplexSignal32&, const Signal32&, bool)
{
    return true;
}
} // namespace velmor::audio
