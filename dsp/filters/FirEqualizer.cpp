/*
 * Equalizes audio with FIR filters designed from the product of the bands' magnitude responses.
 * process notices changed parameters and queues a design; the job copies the settings, computes
 * impulse responses and runs them over recent input. A later process call lets the design catch up
 * with the stream and cross-fades to it within one block. Left/right bands work in a first filter
 * stage and mid/side bands in a second, while linear phase folds both into one cross-channel
 * filter. m_lock guards the rings and installed filters, m_analysisMutex the analyzer spectra.
 */
#include "dsp/filters/FirEqualizer.h"

#include "core/localization/Translator.h"
#include "dsp/blocks/Butterworth.h"
#include "dsp/blocks/FftPlanner.h"
#include "dsp/blocks/PhaseDistributions.h"
#include "dsp/processor/SingleInputProcessing.h"
#include "dsp/processor/WindowFunctions.h"
#include "dsp/signal/ComplexSignal32.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <utility>

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// -48 dB: the floor of the window-length search, below which errors do not count.
constexpr float searchFloor = 0.003981071f;
// The auto gain divides by the weighted mean response; a response that removes nearly
// everything would otherwise ask for an unbounded gain.
constexpr float autoGainLimit = 64.0f; // +36 dB
// Fixed number of rounds in the mixed-phase design. A round costs one forward and one inverse
// transform per response, so design time grows directly with this value.
constexpr int mixedPhaseIterations = 16;

std::vector<std::string> translated(std::initializer_list<const char*> labels)
{
    std::vector<std::string> result;
    for (const char* label : labels)
        result.push_back(localization::translate(label));
    return result;
}

// Rounds to the nearest integer, with ties going to the even neighbour in the default rounding
// mode: 2.5 gives 2 and 3.5 gives 4. The result may well be odd, as 3.2 gives 3.
int nearestEven(double x)
{
    return static_cast<int>(std::nearbyint(x));
}

Signal32 ones(int bins)
{
    return Signal32(1, bins, 1.0f);
}

/** One channel per response, all as long as the longest, shorter ones zero-padded at the end. */
Signal32 stack(const std::vector<Signal32>& responses)
{
    int length = 0;
    for (const auto& r : responses)
        length = std::max(length, r.getNumSamples());
    Signal32 result(static_cast<int>(responses.size()), length, 0.0f);
    for (size_t i = 0; i < responses.size(); ++i)
        std::copy_n(responses[i].getReadPointer(0), responses[i].getNumSamples(),
                    result.getWritePointer(static_cast<int>(i)));
    return result;
}

std::unique_ptr<FirFilter> makeFilter(const Signal32& response)
{
    return std::make_unique<FirFilter>(response);
}
} // namespace

// Derives the sizes that the design depends on from the sample rate. At 48 kHz, 240 ms give a
// filterLength of 11520, the next power of two is 16384, and fftSize becomes 32768 with 16385
// bins. The transform is therefore at least twice as long as the filter, which leaves room to
// place an impulse at its middle.
void FirEqualizer::FilterParams::setGeometry(int numChannels, double rate)
{
    channels = numChannels;
    sampleRate = rate;
    filterLength = nearestEven(240.0 * rate / 1000.0);
    int p = 1;
    while (p < filterLength)
        p *= 2;
    fftSize = 2 * p;
    const int bins = fftSize / 2 + 1;
    binFrequencies.resize(static_cast<size_t>(bins));
    for (int i = 0; i < bins; ++i)
        binFrequencies[static_cast<size_t>(i)] = static_cast<float>(static_cast<double>(i) * rate / fftSize);
    // A gentle low pass at 50 Hz makes the low bins count most in the auto gain. Dividing by the
    // sum makes the weights add up to one, so that a flat response has a weighted mean of exactly
    // 1 and leaves the gain alone.
    Signal32 weighting = Butterworth::evaluateLowPassFilter(binFrequencies, 50.0f, 1.0f, 0.0f);
    double sum = 0.0;
    for (int i = 0; i < bins; ++i)
        sum += weighting.getReadPointer(0)[i];
    autoGainWeighting = weighting * static_cast<float>(1.0 / sum);
    // Designs carry this number with them, so one begun before a format change can be recognized
    // and dropped when it arrives.
    ++formatGeneration;
}

FirEqualizer::FirEqualizer()
{
    auto& p = m_filterParams;
    const auto typeLabels = translated(
        {"Low shelf", "Peak", "High shelf", "Low cut", "Notch", "Band pass", "High cut", "Tilt", "Disabled"});
    const auto channelLabels = translated({"Both", "Mid", "Side", "Left", "Right"});
    for (int b = 0; b < numBands; ++b)
    {
        const std::string n = " " + std::to_string(b + 1);
        const auto i = static_cast<size_t>(b);
        // The first band starts as a peak with 0 dB gain and the others start disabled, so the
        // default settings leave the spectrum flat.
        p.filterType[i].initialize("Filter type" + n, "", typeLabels, b == 0 ? peak : disabled);
        p.frequency[i].initialize("Frequency" + n, "Hz", 20.0f, 40000.0f, 500.0f, 1, 1);
        p.gain[i].initialize("Gain" + n, "dB", -36.0f, 36.0f, 0.0f, 1);
        p.bandWidth[i].initialize("Band width" + n, "Oct.", 0.01f, 8.0f, 1.0f, 2);
        p.slope[i].initialize("Slope" + n, "dB/Oct.", 3.0f, 120.0f, 12.0f, 1);
        p.channelMode[i].initialize("Channel mode" + n, "", channelLabels, both);
        p.resonance[i].initialize("Resonance" + n, "dB", 0.0f, 24.0f, 0.0f, 1);
        p.solo[i].initialize("Solo" + n, "", false);
        // Switching a solo on changes other parameters as well, because setParameterValue switches
        // the other solos off.
        p.solo[i].m_meta = true;
        p.bypass[i].initialize("Bypass" + n, "", false);
    }
    p.masterGain.initialize("Master gain", "dB", -36.0f, 36.0f, 0.0f, 1);
    p.phaseMode.initialize("Phase mode", "", translated({"Minimum phase", "Mixed phase", "Linear phase"}), mixedPhase);
    p.latency.initialize("Latency", "ms", 5.0f, 120.0f, 20.0f, 1);
    p.gainBandwidthLink.initialize("Gain-bandwidth link", "", false);
    const auto analyzerLabels = translated({"Disabled", "Input mid", "Input side", "Input left", "Input right",
                                            "Output mid", "Output side", "Output left", "Output right"});
    m_analyzerMode[0].initialize("Analyzer mode 1", "", analyzerLabels, inputMid);
    m_analyzerMode[1].initialize("Analyzer mode 2", "", analyzerLabels, outputMid);
    p.autoGain.initialize("Auto gain", "", false);

    // The order of registration matters: setParameterValue finds a band's gain and solo by offset
    // from gainId and soloId. A group must stay one unbroken run of numBands parameters, and
    // inserting or moving a group shifts the indices after it.
    for (auto* group : {&p.filterType})
        for (auto& parameter : *group)
            addParameter(&parameter);
    for (auto* group : {&p.frequency, &p.gain, &p.bandWidth, &p.slope})
        for (auto& parameter : *group)
            addParameter(&parameter);
    for (auto& parameter : p.channelMode)
        addParameter(&parameter);
    addParameter(&p.masterGain);
    addParameter(&p.phaseMode);
    addParameter(&p.latency);
    addParameter(&p.gainBandwidthLink);
    addParameter(&m_analyzerMode[0]);
    addParameter(&m_analyzerMode[1]);
    addParameter(&p.autoGain);
    for (auto& parameter : p.resonance)
        addParameter(&parameter);
    for (auto& parameter : p.solo)
        addParameter(&parameter);
    for (auto& parameter : p.bypass)
        addParameter(&parameter);

    m_designSequencer = std::make_unique<UpdateSequencer<FilterResults>>();
}

FirEqualizer::~FirEqualizer()
{
    // The design thread goes first: a running job finishes before the parameters go.
    m_designSequencer.reset();
}

// Refuses unequal channel counts or sample rates before anything has changed. Otherwise it designs
// the filters in the calling thread, under the lock, so that the first block is already filtered
// with the current settings. The geometry has to be set first, since the design and the rings take
// their lengths from it.
bool FirEqualizer::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (input.getNumChannels() != output.getNumChannels() || input.getSampleRate() != output.getSampleRate())
        return false;
    BaseAudioProcessor::setFormat(input, output);
    m_filterParams.setGeometry(input.getNumChannels(), input.getSampleRate());
    // A design already under way carries the old generation and is dropped when it arrives.
    FilterResults results = calculateFilters(m_filterParams);
    install(results);
    // A design still catching up belongs to the old format.
    m_waiting = FilterResults();
    m_hasWaiting = false;
    // The design just installed was made from the current values, so flags left over from earlier
    // changes would only make the first process call queue the same design again.
    for (auto* parameter : getParameters())
        if (parameter != nullptr)
            parameter->m_changed.store(false);
    prepareRings();
    // The stream starts with the delayed dry path silent, not faded in.
    m_dryDelay = latencyFor(m_mainFilter && m_msFilter);
    return true;
}

// Delay in samples that the dry path needs to stay aligned with the filters. With 20 ms of mixed
// phase at 48 kHz it is 960 samples, or 1920 when a main and a mid/side filter run one after the
// other. Linear phase delays by half the filter, 5760 samples at that rate, and minimum phase
// counts as no delay.
int FirEqualizer::latencyFor(bool twoStages) const
{
    int latency = 0;
    switch (m_filterParams.phaseMode.getValue())
    {
    case minimumPhase:
        latency = 0;
        break;
    case mixedPhase:
        latency =
            nearestEven(static_cast<double>(m_filterParams.latency.getValue()) * m_filterParams.sampleRate / 1000.0);
        break;
    case linearPhase:
        latency = m_filterParams.filterLength / 2;
        break;
    }
    return twoStages ? 2 * latency : latency;
}

int FirEqualizer::getLatency() const
{
    // The lock keeps the two filter pointers from being exchanged while they are tested. It is
    // recursive, so callers that already hold it can come through here.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return latencyFor(m_mainFilter && m_msFilter);
}

ProcessingInfo FirEqualizer::getProcessingInfo() const
{
    ProcessingInfo info;
    info.latency = getLatency();
    return info;
}

void FirEqualizer::setParameterValue(int index, float value, void* sender, bool notify)
{
    auto& p = m_filterParams;
    // With the link on, a peak band gets narrower as its gain grows. The product of width and
    // (|gain| + 6) stays constant as long as the clamp is not reached: going from 0 to 6 dB turns
    // a width of 1 octave into 1 * 6 / 12 = 0.5. The old gain has to be read before the base class
    // stores the new one. While a state is loading the widths are left alone, since they come with
    // the state.
    if (index >= gainId && index < gainId + numBands && p.gainBandwidthLink.getValue() && !isLoading())
    {
        const auto b = static_cast<size_t>(index - gainId);
        if (p.filterType[b].getValue() == peak && std::isfinite(value))
        {
            const float oldGain = p.gain[b].getValue();
            const float width = p.bandWidth[b].getValue() * (std::abs(oldGain) + 6.0f) / (std::abs(value) + 6.0f);
            // The limits repeat the range given to the band width in the constructor; the two must
            // be changed together.
            p.bandWidth[b].setFromFloatValue(std::clamp(width, 0.01f, 8.0f));
        }
    }
    // At most one band is soloed through this path: the others are switched off before this one
    // goes on. The nested calls pass 0, which fails the test above 0.5, so the recursion ends
    // after one level.
    if (index >= soloId && index < soloId + numBands && value > 0.5f)
        for (int j = soloId; j < soloId + numBands; ++j)
            if (j != index && hasParameter(j))
                setParameterValue(j, 0.0f, this, true);
    BaseAudioProcessor::setParameterValue(index, value, sender, notify);
}

void FirEqualizer::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_mainFilter)
        m_mainFilter->reset();
    if (m_msFilter)
        m_msFilter->reset();
    m_inputRing.silence();
    m_midSideRing.silence();
    // The count restarts along with the rings, because bringUpToDate and catchUpWaiting take it as
    // proof that a whole filter length of real input can be read back.
    m_samplesSeen = 0;
    // Positions in the stream are only comparable within one stream number. Raising it marks a
    // design that was run over the earlier input as not run over this one.
    ++m_stream;
    m_analyzerInputQueue.clear();
    m_analyzerOutputQueue.clear();
    analysisUpdated.store(false);
}

// Queues a design job. Its four steps are a snapshot of the settings, the design itself, a warm-up
// with silence and a run over recent input; process later collects the result with takeResult. The
// lock is held for the snapshot and for copying the history, not for the long calculations, so
// process can go on meanwhile.
void FirEqualizer::updateFilterAsynch()
{
    // The settings are copied on the design thread, since copying them allocates; the job
    // captures nothing but this, so handing it in allocates nothing either.
    m_designSequencer->add(
        [this]
        {
            int blockSize = 0;
            const FilterParams snapshot = [&]
            {
                std::lock_guard<std::recursive_mutex> lock(m_lock);
                blockSize = m_lastBlockSize.load();
                // No block has been processed yet, so the warm-up uses the estimated block size
                // instead.
                if (blockSize <= 0)
                    blockSize = getEstimatedBlockSize();
                return m_filterParams;
            }();
            FilterResults results = calculateFilters(snapshot);
            prepareForUse(results, snapshot.channels, snapshot.filterLength, blockSize);
            runOverHistory(results, snapshot.filterLength);
            return results;
        });
}

// Runs silence through new filters at the block lengths they are going to meet, so that whatever a
// filter sets up at its first use of a length is done on the design thread. The same call is used
// as later in process, summed or per channel, because the two may need different buffers. The
// outputs are thrown away.
void FirEqualizer::prepareForUse(FilterResults& results, int channels, int historyLength, int blockSize)
{
    std::vector<Signal32> outputs;
    Signal32 summed;
    for (FirFilter* filter : {results.mainFilter.get(), results.msFilter.get()})
    {
        if (filter == nullptr)
            continue;
        const bool summing = filter == results.mainFilter.get() && results.crossChannel;
        // The mid/side filter has one channel for mid and one for side; the main filter has as
        // many as the format.
        const int filterChannels = filter == results.msFilter.get() ? 2 : channels;
        // Also every power of two of a block that catching up with the input may run.
        for (int length : {historyLength, blockSize, 128, 256, 512, 1024, 2048, 4096})
        {
            if (length <= 0)
                continue;
            const Signal32 silence(filterChannels, length, 0.0f);
            if (summing)
                filter->processSummed(silence, summed);
            else
                filter->processMultiple(silence, outputs);
        }
        // Leaves no trace of the warm-up in the filter's state; the real history follows in
        // runOverHistory.
        filter->reset();
    }
}

// Fallback for filters that were installed without having caught up: restarts them and runs the
// last filterLength samples through in a single pass. That is long for one process call, which is
// why catchUpWaiting normally does this work in portions. Only the filters' inner state matters
// here, and the outputs go into scratch storage.
void FirEqualizer::bringUpToDate()
{
    // Before a whole filter length has been seen the filters start from silence, as the
    // input ring does.
    const int length = m_filterParams.filterLength;
    if (m_samplesSeen < length || m_history.getNumSamples() != length || m_historyOutputs.empty())
        return;
    if (m_mainFilter && m_history.getNumChannels() == m_inputRing.getNumChannels())
    {
        m_mainFilter->reset();
        // In process the read position still stands at the start of the current block, so this
        // fetches the filterLength samples just before it. The block itself goes through
        // applyFilters afterwards and must not be run twice.
        m_inputRing.peek(-length, m_history);
        if (m_crossChannel)
            m_mainFilter->processSummed(m_history, m_historyOutputs.front());
        else
            m_mainFilter->processMultiple(m_history, m_historyOutputs);
    }
    if (m_msFilter && m_history.getNumChannels() == 2 && m_midSideRing.getNumChannels() == 2)
    {
        m_msFilter->reset();
        m_midSideRing.peek(-length, m_history);
        m_msFilter->processMultiple(m_history, m_historyOutputs);
    }
}

// Gives a new design the state it would have had if it had been running on the latest input. The
// input is copied under the lock, together with the position it belongs to, and filtered after the
// lock is released. If the format has changed or less than a filter length has been heard, it
// returns early and upToDateAt and stream keep their initial values.
void FirEqualizer::runOverHistory(FilterResults& results, int length)
{
    Signal32 input;
    Signal32 midSide;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (length <= 0 || m_samplesSeen < length || results.formatGeneration != m_filterParams.formatGeneration ||
            m_history.getNumSamples() != length || m_inputRing.getNumChannels() != m_history.getNumChannels())
            return;
        input = Signal32(m_inputRing.getNumChannels(), length);
        m_inputRing.peek(-length, input);
        if (m_history.getNumChannels() == 2 && m_midSideRing.getNumChannels() == 2)
        {
            midSide = Signal32(2, length);
            m_midSideRing.peek(-length, midSide);
        }
        // Position and stream number are taken under the same lock as the copied samples.
        // catchUpWaiting continues from exactly this point, so a mismatch would skip or repeat
        // input.
        results.upToDateAt = m_samplesSeen;
        results.stream = m_stream;
    }
    std::vector<Signal32> outputs;
    Signal32 summed;
    if (results.mainFilter)
    {
        results.mainFilter->reset();
        if (results.crossChannel)
            results.mainFilter->processSummed(input, summed);
        else
            results.mainFilter->processMultiple(input, outputs);
    }
    if (results.msFilter)
    {
        results.msFilter->reset();
        if (midSide.getNumChannels() == 2)
            results.msFilter->processMultiple(midSide, outputs);
    }
}

// Feeds the waiting design at most budget samples of the input it has missed. Returns true when
// the design can be installed, either because it has caught up or because there is no usable
// history to run; process tells the two apart by comparing positions. False means that the next
// call continues.
bool FirEqualizer::catchUpWaiting(int budget)
{
    FilterResults& waiting = m_waiting;
    const int length = m_filterParams.filterLength;
    const int channels = m_history.getNumChannels();
    if (m_history.getNumSamples() != length || m_historyOutputs.empty() || channels != m_inputRing.getNumChannels())
        return true;
    // Beyond one filter length, older input no longer affects an FIR filter's output, so a design
    // that is further behind than that starts again from silence at the last filterLength samples.
    if (waiting.stream != m_stream || waiting.upToDateAt < 0 || m_samplesSeen - waiting.upToDateAt < 0 ||
        m_samplesSeen - waiting.upToDateAt > length)
    {
        // Not run over this stream, or too far behind: from silence over the last filter length.
        if (m_samplesSeen < length)
            return true;
        for (FirFilter* filter : {waiting.mainFilter.get(), waiting.msFilter.get()})
            if (filter != nullptr)
                filter->reset();
        waiting.upToDateAt = m_samplesSeen - length;
        waiting.stream = m_stream;
    }
    // The budget has to exceed the block size, or the design would never arrive. With blocks of
    // 512 the budget is 2048, so the gap shrinks by 1536 a call: a design 11520 samples behind
    // meets gaps of 11520, 9984, 8448 and so on down to 768, and is ready in the eighth call.
    const auto behind = static_cast<int>(m_samplesSeen - waiting.upToDateAt);
    const int chunk = std::min(behind, budget);
    if (chunk > 0)
    {
        // In the history's storage, which holds a whole filter length.
        m_history.ensureDimensions(channels, chunk);
        if (waiting.mainFilter)
        {
            // Starts at the oldest sample the design has not seen and reads chunk samples from
            // there, so that the portions of successive calls join without a gap.
            m_inputRing.peek(-behind, m_history);
            if (waiting.crossChannel)
                waiting.mainFilter->processSummed(m_history, m_historyOutputs.front());
            else
                waiting.mainFilter->processMultiple(m_history, m_historyOutputs);
        }
        if (waiting.msFilter && channels == 2 && m_midSideRing.getNumChannels() == 2)
        {
            m_midSideRing.peek(-behind, m_history);
            waiting.msFilter->processMultiple(m_history, m_historyOutputs);
        }
        // The full length must be restored, since the checks here, in bringUpToDate and in
        // runOverHistory compare the size of m_history with filterLength.
        m_history.ensureDimensions(channels, length);
        waiting.upToDateAt += chunk;
    }
    return waiting.upToDateAt == m_samplesSeen;
}

// Runs one block through the installed stages and advances their state, so a block must go through
// a given pair of filters once. Without a main filter the input goes straight on to the mid/side
// stage. intermediate receives the signal between the stages, or the result itself if there is no
// second stage; process keeps it as history for later designs.
Signal32 FirEqualizer::applyFilters(const Signal32& input, Signal32& intermediate)
{
    Signal32 first = input;
    if (m_mainFilter)
    {
        if (m_crossChannel)
        {
            m_mainFilter->processSummed(input, m_summed);
            first = m_summed;
        }
        else
        {
            m_mainFilter->processMultiple(input, m_mainOutputs);
            first = m_mainOutputs.front();
        }
    }
    if (!m_msFilter)
    {
        intermediate = first;
        return first;
    }
    // calculateFilters makes a mid/side filter for two-channel formats only, so both channels
    // exist from here on.
    const int n = input.getNumSamples();
    m_midSide.ensureDimensions(2, n);
    const float* l = first.getReadPointer(0);
    const float* r = first.getReadPointer(1);
    float* m = m_midSide.getWritePointer(0);
    float* s = m_midSide.getWritePointer(1);
    for (int i = 0; i < n; ++i)
    {
        // The halves belong to the encoding, and the decoding below adds and subtracts without a
        // factor: left 1 and right 0 become mid 0.5 and side 0.5, which give 1 and 0 again.
        m[i] = 0.5f * (l[i] + r[i]);
        s[i] = 0.5f * (l[i] - r[i]);
    }
    intermediate = m_midSide;
    m_msFilter->processMultiple(m_midSide, m_midSideOutputs);
    const Signal32& filtered = m_midSideOutputs.front();
    m_output.ensureDimensions(input.getNumChannels(), n);
    const float* fm = filtered.getReadPointer(0);
    const float* fs = filtered.getReadPointer(1);
    float* outL = m_output.getWritePointer(0);
    float* outR = m_output.getWritePointer(1);
    for (int i = 0; i < n; ++i)
    {
        outL[i] = fm[i] + fs[i];
        outR[i] = fm[i] - fs[i];
    }
    return m_output;
}

// Makes the rings and the scratch storage for a new format and starts a new stream. At 48 kHz the
// longest delay is 2 * 5761 = 11522 samples, which also covers the 11520 samples of history that
// the catching up reads back.
void FirEqualizer::prepareRings()
{
    const int channels = m_inputFormat.getNumChannels();
    // The longest latency: two stages of the longest mixed-phase delay or of half a linear filter.
    const int longest =
        2 * std::max(nearestEven(120.0 * m_filterParams.sampleRate / 1000.0) + 1, m_filterParams.filterLength / 2 + 1);
    m_inputRing = CircularBuffer<Signal32>();
    m_midSideRing = CircularBuffer<Signal32>();
    for (auto* ring : {&m_inputRing, &m_midSideRing})
    {
        // Room for a block on top of the delay is needed because process adds its block before it
        // reads samples from before the block's start.
        ring->resize(longest + ring->getLargestBlock());
        // An empty block sets the channel count and makes the ring's storage now.
        ring->add(Signal32(channels, 0));
    }
    m_samplesSeen = 0;
    ++m_stream;
    // Made here at full length so that catching up in process can shrink and regrow it within the
    // same storage.
    m_history = Signal32(channels, m_filterParams.filterLength, 0.0f);
    m_historyOutputs.assign(1, Signal32(channels, m_filterParams.filterLength, 0.0f));
}

void FirEqualizer::ensureWorkingBlocks(int channels, int n)
{
    // Every block that a design or latency change may bring into use, so that the change
    // finds them made.
    for (Signal32* block : {&m_output, &m_summed, &m_dry, &m_previousDry, &m_crossFade})
        block->ensureDimensions(channels, n);
    for (auto* outputs : {&m_mainOutputs, &m_midSideOutputs})
        if (outputs->empty())
            outputs->resize(1);
    m_mainOutputs.front().ensureDimensions(channels, n);
    if (channels == 2)
    {
        m_midSide.ensureDimensions(2, n);
        m_midSideOutputs.front().ensureDimensions(2, n);
    }
}

// Relies on process having added the block without moving the read position yet: a delay of 0 then
// returns the current block, and 960 returns as many samples beginning 960 earlier.
void FirEqualizer::readDry(int delay, Signal32& dry) const
{
    m_inputRing.peek(-delay, dry);
}

// Replaces both stages together. A missing filter in the results is installed as well and means
// that its stage is left out. m_crossChannel has to change along with the main filter, because it
// decides whether applyFilters sums across channels.
void FirEqualizer::install(FilterResults& results)
{
    // The old filters hold FFT plans and long buffers: they are let go of off this thread.
    FftPlanner::retire(std::exchange(m_mainFilter, std::move(results.mainFilter)));
    FftPlanner::retire(std::exchange(m_msFilter, std::move(results.msFilter)));
    m_crossChannel = results.crossChannel;
}

void FirEqualizer::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

// Processes one block under the lock. The order is essential: the block enters the input ring
// first, the delays and histories are read relative to its start, and the read positions move on
// at the end. Filters, rings and counters advance in bypass too, so switching it off continues
// without a gap.
Signal32 FirEqualizer::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    bool changed = false;
    // Goes through the whole list without stopping at the first hit, so that all flags are cleared
    // and several changes since the last block lead to one design.
    for (auto* parameter : getParameters())
        if (parameter != nullptr && parameter->m_changed.exchange(false))
            changed = true;
    if (changed && m_inputFormat.getNumChannels() > 0 && m_inputFormat.getSampleRate() > 0.0)
        updateFilterAsynch();

    const int n = input.getNumSamples();
    // An empty block, or one that does not match the format, is passed back as it is. Nothing has
    // been added to the rings at this point, so the stream simply continues with the next fitting
    // block.
    if (n == 0 || input.getNumChannels() != m_inputFormat.getNumChannels() ||
        m_inputRing.getNumChannels() != input.getNumChannels())
        return input;

    m_lastBlockSize.store(n);
    ensureWorkingBlocks(input.getNumChannels(), n);
    m_inputRing.add(input);
    const int delay = latencyFor(m_mainFilter && m_msFilter);
    readDry(delay, m_dry);
    if (delay != m_dryDelay)
    {
        // A new latency: cross-fade the dry path from the old timeline to the new one.
        readDry(m_dryDelay, m_previousDry);
        for (int c = 0; c < input.getNumChannels(); ++c)
        {
            const float* older = m_previousDry.getReadPointer(c);
            float* d = m_dry.getWritePointer(c);
            for (int k = 0; k < n; ++k)
            {
                // The two weights add up to one at each sample. In a block of 4, the new timeline
                // enters with about 0.04 at the first sample and reaches about 0.96 at the last.
                const auto in = static_cast<float>(0.5 - 0.5 * std::cos(pi * (k + 0.5) / n));
                d[k] = in * d[k] + (1.0f - in) * older[k];
            }
        }
        m_dryDelay = delay;
    }
    const Signal32 dry = m_dry;

    Signal32 intermediate;
    // The old filters run first even if they are replaced further down, because their output is
    // what the cross-fade starts from.
    Signal32 output = applyFilters(input, intermediate);

    FilterResults results;
    const bool designed = m_designSequencer->takeResult(results);
    if (designed && results.formatGeneration != m_filterParams.formatGeneration)
    {
        // A design for an earlier format is let go of off this thread as well.
        FftPlanner::retire(std::move(results.mainFilter));
        FftPlanner::retire(std::move(results.msFilter));
    }
    else if (designed)
    {
        // A newer design displaces one still catching up.
        FftPlanner::retire(std::exchange(m_waiting.mainFilter, std::move(results.mainFilter)));
        FftPlanner::retire(std::exchange(m_waiting.msFilter, std::move(results.msFilter)));
        m_waiting.crossChannel = results.crossChannel;
        m_waiting.upToDateAt = results.upToDateAt;
        m_waiting.stream = results.stream;
        m_hasWaiting = true;
    }
    // The new filters run over the recent input before they are heard, so that they continue as
    // if they had run all along: the design thread ran them up to when it made them, and the
    // input since is run a few blocks' worth a call, never a whole filter length in one.
    if (m_hasWaiting && catchUpWaiting(std::max(4 * n, 2048)))
    {
        m_hasWaiting = false;
        // Compared before anything advances: m_samplesSeen still counts the samples before this
        // block, which is just as far as the new filters should have run.
        const bool upToDate = m_waiting.upToDateAt == m_samplesSeen && m_waiting.stream == m_stream;
        install(m_waiting);
        m_designsTakenOver.fetch_add(1);
        if (!upToDate)
            bringUpToDate();
        // The old filters' output is kept aside: the fresh pass writes the working blocks.
        const int channels = input.getNumChannels();
        for (int c = 0; c < channels; ++c)
        {
            const float* old = output.getReadPointer(c);
            float* faded = m_crossFade.getWritePointer(c);
            // This is the falling half of a window 2n long, and the loop below applies the rising
            // half to the new output. Both halves sum to one at each k: for n = 4 and k = 0 the
            // old output has about 0.96 and the new one about 0.04.
            for (int k = 0; k < n; ++k)
                faded[k] = old[k] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * (k + n + 0.5) / (2.0 * n)));
        }
        output = Signal32();
        intermediate = Signal32();
        // The block now passes through the new filters, and intermediate is theirs from here on,
        // so the history continues with the signal that the installed filters produce.
        const Signal32 fresh = applyFilters(input, intermediate);
        for (int c = 0; c < channels; ++c)
        {
            const float* added = fresh.getReadPointer(c);
            float* faded = m_crossFade.getWritePointer(c);
            for (int k = 0; k < n; ++k)
                faded[k] += added[k] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * (k + 0.5) / (2.0 * n)));
        }
        output = m_crossFade;
    }
    // Bypass gives out the delayed input rather than the block itself, so that the timeline and
    // the reported latency stay the same.
    if (bypass)
        output = dry;

    // The mid/side ring only follows a two-channel intermediate signal.
    if (intermediate.getNumChannels() == m_midSideRing.getNumChannels())
        m_midSideRing.add(intermediate);
    // Both rings and the sample count move by the same amount and only here, which keeps a
    // position in one valid in the other. Moving them earlier would shift the reads above by a
    // block.
    m_midSideRing.advanceReadBase(n);
    m_inputRing.advanceReadBase(n);
    m_samplesSeen += n;

    // The analyzer costs nothing without an open editor or with both slots disabled. It gets the
    // delayed input, so that input and output spectra describe the same moment.
    if (editorCount.load() > 0 &&
        (m_analyzerMode[0].getValue() != analyzerDisabled || m_analyzerMode[1].getValue() != analyzerDisabled))
        feedAnalyzer(dry, output);
    return output;
}

// Master gain as a linear factor, divided by the mean response if auto gain is on. With a solo
// active the auto gain is left out, since it would lift the narrow range being listened to.
float FirEqualizer::calculateOutputGain(const FilterParams& p, const Signal32& responses)
{
    float g = std::pow(10.0f, p.masterGain.getValue() / 20.0f);
    bool anySolo = false;
    for (const auto& solo : p.solo)
        anySolo = anySolo || solo.getValue();
    if (!p.autoGain.getValue() || anySolo)
        return g;
    const int bins = responses.getNumSamples();
    const float* bothR = responses.getReadPointer(both);
    const float* midR = responses.getReadPointer(mid);
    const float* sideR = responses.getReadPointer(side);
    const float* leftR = responses.getReadPointer(left);
    const float* rightR = responses.getReadPointer(right);
    const float* w = p.autoGainWeighting.getReadPointer(0);
    double sum = 0.0;
    // The 0.25 combines the halves of two averages, one over mid and side and one over left and
    // right. Flat rows give 1 * 0.25 * 2 * 2 = 1 in each bin and no correction; if the row for
    // both channels is 2 throughout, the sum is 2 and the gain is halved.
    for (int k = 0; k < bins; ++k)
        sum += static_cast<double>(bothR[k]) * 0.25 * (midR[k] + sideR[k]) * (leftR[k] + rightR[k]) * w[k];
    return g / static_cast<float>(std::max(sum, 1.0 / autoGainLimit));
}

// Magnitude response of one band on the given frequencies. A soloed band is replaced by a filter
// that passes the range it acts on: a low cut turns into a low pass, so that what it removes is
// heard. Band pass, tilt and disabled bands answer the same either way.
Signal32 FirEqualizer::evaluateBand(const std::vector<float>& f, FilterType type, float fc, float gain, float width,
                                    float slope, float resonance, bool soloed)
{
    // One order corresponds to 6 dB per octave, so the default slope of 12 gives order 2.
    const float order = slope / 6.0f;
    Signal32 response;
    switch (type)
    {
    case lowShelf:
        response = soloed ? Butterworth::evaluateLowPassFilter(f, fc, order, resonance)
                          : Butterworth::evaluateLowShelfFilter(f, gain, fc, order, resonance);
        break;
    case peak:
        response = soloed ? Butterworth::evaluateBandPassFilter(f, fc, width, order)
                          : Butterworth::evaluatePeakFilter(f, gain, fc, width, order);
        break;
    case highShelf:
        response = soloed ? Butterworth::evaluateHighPassFilter(f, fc, order, resonance)
                          : Butterworth::evaluateHighShelfFilter(f, gain, fc, order, resonance);
        break;
    case lowCut:
        response = soloed ? Butterworth::evaluateLowPassFilter(f, fc, order, resonance)
                          : Butterworth::evaluateHighPassFilter(f, fc, order, resonance);
        break;
    case notch:
        response = soloed ? Butterworth::evaluateBandPassFilter(f, fc, width, order)
                          : Butterworth::evaluateBandStopFilter(f, fc, width, order);
        break;
    case bandPass:
        response = Butterworth::evaluateBandPassFilter(f, fc, width, order);
        break;
    case highCut:
        response = soloed ? Butterworth::evaluateHighPassFilter(f, fc, order, resonance)
                          : Butterworth::evaluateLowPassFilter(f, fc, order, resonance);
        break;
    case tilt:
        response = Butterworth::evaluateTiltFilter(f, gain, fc, order);
        break;
    case disabled:
        response = ones(static_cast<int>(f.size()));
        break;
    }
    return response;
}

// Multiplies the bands into five rows, one for each channel mode, then turns the rows into as few
// filter stages as the settings allow. It works from p alone and touches no member of the running
// equalizer, so it can run on a snapshot. Without channels or a usable transform size both filters
// stay empty.
FirEqualizer::FilterResults FirEqualizer::calculateFilters(const FilterParams& p)
{
    FilterResults results;
    results.formatGeneration = p.formatGeneration;
    const int bins = p.fftSize / 2 + 1;
    if (p.channels < 1 || p.fftSize < 2)
        return results;
    const auto& f = p.binFrequencies;

    // Both, Mid, Side, Left, Right.
    Signal32 responses(5, bins, 1.0f);
    bool anySolo = false;
    for (const auto& solo : p.solo)
        anySolo = anySolo || solo.getValue();
    bool midSideUsed = false;
    bool leftRightUsed = false;
    for (size_t b = 0; b < numBands; ++b)
    {
        const FilterType type = p.filterType[b].getValue();
        const float fc = p.frequency[b].getValue();
        const float gain = p.gain[b].getValue();
        const float width = p.bandWidth[b].getValue();
        const float resonance = p.resonance[b].getValue();
        const int mode = p.channelMode[b].getValue();
        const bool soloed = p.solo[b].getValue();
        // A soloed band counts even when it is bypassed. As soon as one band is soloed, the others
        // drop out.
        if (!soloed && (p.bypass[b].getValue() || anySolo))
            continue;
        const Signal32 response = evaluateBand(f, type, fc, gain, width, p.slope[b].getValue(), resonance, soloed);
        float* target = responses.getWritePointer(mode);
        const float* r = response.getReadPointer(0);
        for (int k = 0; k < bins; ++k)
            target[k] *= r[k];
        if (soloed)
        {
            // The opposite row is set to zero so that a solo on mid, for instance, leaves nothing
            // of the side. Later bands multiply into the row and cannot bring it back. A solo on
            // both channels silences nothing.
            const int silenced = mode == mid     ? side
                                 : mode == side  ? mid
                                 : mode == left  ? right
                                 : mode == right ? left
                                                 : -1;
            if (silenced >= 0)
                std::fill_n(responses.getWritePointer(silenced), bins, 0.0f);
        }
        midSideUsed = midSideUsed || mode == mid || mode == side;
        leftRightUsed = leftRightUsed || mode == left || mode == right;
    }

    const float g = calculateOutputGain(p, responses);
    results.gain = g;
    const auto row = [&](int mode) { return responses.extractChannels(mode, 1); };
    const Signal32 bothR = row(both);
    const auto ir = [&](const Signal32& magnitude) { return calculateImpulseResponse(p, magnitude); };

    // Without a stereo pair the signal counts as mid: one response serves all channels, and bands
    // set to side, left or right have no effect on it, except that a soloed side band silences the
    // mid row.
    if (p.channels != 2)
    {
        const Signal32 response = ir(row(mid) * bothR) * g;
        results.mainFilter = makeFilter(response.createMultichannelSignal(p.channels));
        return results;
    }
    const PhaseMode phase = p.phaseMode.getValue();
    // Here both stages merge into a 2 by 2 matrix. Encoding, filtering and decoding give the left
    // output as left * (mid + side) / 2 plus right * (mid - side) / 2, and the right output with
    // the two brackets exchanged. With equal mid and side rows the difference is zero and nothing
    // crosses over. One stage also means one delay instead of two.
    if (phase == linearPhase)
    {
        const Signal32 sum = row(mid) + row(side);
        const Signal32 difference = row(mid) - row(side);
        const Signal32 leftBoth = bothR * row(left);
        const Signal32 rightBoth = bothR * row(right);
        const float half = g / 2.0f;
        const Signal32 toLeft = stack({ir(leftBoth * sum) * half, ir(rightBoth * difference) * half});
        const Signal32 toRight = stack({ir(leftBoth * difference) * half, ir(rightBoth * sum) * half});
        results.mainFilter = makeFilter(toLeft);
        // Each set of responses makes one output channel: its channels filter left and right
        // input, and processSummed adds them up. crossChannel must therefore be set together with
        // it.
        results.mainFilter->setMultipleIRs({toLeft, toRight});
        results.crossChannel = true;
        return results;
    }
    if (midSideUsed)
        results.msFilter = makeFilter(stack({ir(row(mid) * bothR) * g, ir(row(side) * bothR) * g}));
    // A second stage costs a second delay, so it is made only if both kinds of bands are in use.
    // With neither kind the main filter alone is made, even for a flat setting.
    if (!midSideUsed || leftRightUsed)
    {
        // The overall gain must enter once, so it goes into the mid/side stage if there is one and
        // otherwise into this filter.
        const float mainGain = midSideUsed ? 1.0f : g;
        results.mainFilter = makeFilter(stack({ir(row(left) * bothR) * mainGain, ir(row(right) * bothR) * mainGain}));
    }
    return results;
}

// Turns a magnitude response into a windowed impulse response. The phase mode decides where the
// energy lies in the transform, and start and windowLength then cut out the part that becomes the
// filter.
Signal32 FirEqualizer::calculateImpulseResponse(const FilterParams& p, const Signal32& magnitude)
{
    const int n = p.fftSize;
    const int bins = n / 2 + 1;
    const int channels = magnitude.getNumChannels();
    const PhaseMode mode = p.phaseMode.getValue();
    FourierTransform fft;

    Signal32 phase(channels, bins, 0.0f);
    if (mode == minimumPhase)
    {
        PhaseDistributions distributions;
        distributions.getMinimumPhaseSignal(magnitude, phase);
    }
    else
    {
        // Phases of 0 and pi in turn are a delay of n / 2 samples, so the impulse lands in the
        // middle of the transform with room on both sides. A flat response becomes a single 1 at
        // sample n / 2.
        for (int c = 0; c < channels; ++c)
            for (int k = 1; k < bins; k += 2)
                phase.getWritePointer(c)[k] = static_cast<float>(pi);
    }
    const auto inverse = [&](const Signal32& phases)
    {
        const ComplexSignal32 spectrum = ComplexSignal32::fromPolar(magnitude, phases);
        Signal32 h(channels, n);
        fft.inverseReal(spectrum, h);
        // The inverse transform is unscaled, hence the division by n.
        return h * (1.0f / static_cast<float>(n));
    };
    Signal32 h = inverse(phase);

    int windowLength = p.filterLength;
    int start = 0;
    const int delay = nearestEven(static_cast<double>(p.latency.getValue()) * p.sampleRate / 1000.0);
    if (mode == minimumPhase)
    {
        windowLength = calculateWindowLength(h, magnitude, p);
    }
    else if (mode == linearPhase)
    {
        // Puts the middle of the transform at half the filter: with n = 32768 and 11520 taps the
        // cut begins at 10624, and the centre at 16384 becomes tap 5760, the latency that
        // latencyFor reports.
        start = (n - p.filterLength) / 2;
    }
    else
    {
        // The cut begins delay samples before the centre, so that the impulse peaks at the
        // reported latency. A length of at least twice the delay keeps the peak inside even if the
        // search finds that a shorter window would do.
        windowLength = std::max(calculateWindowLength(h, magnitude, p), 2 * delay);
        start = n / 2 - delay;
    }
    // The cut must end within the transform, and the window is made with the same length so that
    // it fades out exactly at the cut.
    windowLength = std::min(windowLength, n - start);
    const Signal32 window = generateWindow(p, windowLength).createMultichannelSignal(channels);
    h = h * window;

    if (mode == mixedPhase)
    {
        // Alternate between the target magnitude and the window, pulling the energy into it.
        ComplexSignal32 spectrum(channels, bins);
        for (int i = 0; i < mixedPhaseIterations; ++i)
        {
            fft.forwardReal(h, spectrum);
            for (int c = 0; c < channels; ++c)
            {
                const std::complex<float>* x = spectrum.getReadPointer(c);
                float* ph = phase.getWritePointer(c);
                // Keeps the phase of the windowed response and drops its magnitude, because the
                // next inverse puts the target magnitude back. The round ends with the window, so
                // the last result is zero outside the part that is cut out.
                for (int k = 0; k < bins; ++k)
                    ph[k] = std::arg(x[k]);
            }
            h = inverse(phase) * window;
        }
    }
    return h.extractSection(start, windowLength);
}

// Looks for a shorter window that still meets the target, since shorter filters cost less. Windows
// are halved while the worst error stays below 0.1 dB. For 11520 taps d starts at 16384: if 8192
// passes and 4096 fails, the result is 8192, and if 8192 already fails it is the full 11520. The
// search does not return less than 256 for a filter longer than that.
int FirEqualizer::calculateWindowLength(const Signal32& impulse, const Signal32& magnitude, const FilterParams& p)
{
    const int n = p.fftSize;
    const int bins = n / 2 + 1;
    std::vector<float> target(static_cast<size_t>(bins));
    // Both sides of the comparison are raised to the same floor, so deep notches, where the
    // decibel value falls without limit, cannot keep the window long.
    for (int k = 0; k < bins; ++k)
        target[static_cast<size_t>(k)] =
            20.0f * std::log10(std::max(std::abs(magnitude.getReadPointer(0)[k]), searchFloor));
    FourierTransform fft;
    ComplexSignal32 spectrum(1, bins);
    const Signal32 first = impulse.extractChannels(0, 1);
    int d = 1;
    while (d < p.filterLength)
        d *= 2;
    int l = d / 2;
    for (;;)
    {
        l = d / 2;
        const Signal32 windowed = first * generateWindow(p, l);
        fft.forwardReal(windowed, spectrum);
        const std::complex<float>* x = spectrum.getReadPointer(0);
        float worst = 0.0f;
        for (int k = 0; k < bins; ++k)
            worst = std::max(worst, std::abs(20.0f * std::log10(std::max(std::abs(x[k]), searchFloor)) -
                                             target[static_cast<size_t>(k)]));
        if (worst < 0.1f && d > 257)
            d = l;
        else
            break;
    }
    return std::min(p.filterLength, 2 * l);
}

Signal32 FirEqualizer::generateWindow(const FilterParams& p, int length)
{
    const int n = p.fftSize;
    Signal32 window(1, n, 0.0f);
    float* w = window.getWritePointer(0);
    const PhaseMode mode = p.phaseMode.getValue();
    if (mode == minimumPhase)
    {
        for (int i = 0; i < std::min(length, n); ++i)
            w[i] = static_cast<float>(0.5 + 0.5 * std::cos(pi * i / length));
        return window;
    }
    const int delay = nearestEven(static_cast<double>(p.latency.getValue()) * p.sampleRate / 1000.0);
    // c is the length of both fades together and f the distance from the start to the centre.
    // Linear phase spends the whole filter on the fades and has no flat part; mixed phase with a
    // delay of 960 fades over 480 samples at each end, so the peak lies in the flat part.
    const int c = mode == mixedPhase ? delay : p.filterLength;
    const int f = mode == mixedPhase ? delay : p.filterLength / 2;
    const int s = n / 2 - f;
    const int half = c / 2;
    const auto put = [&](int index, float value)
    {
        if (index >= 0 && index < n)
            w[index] = value;
    };
    if (c > 1)
        for (int j = 0; j < half; ++j)
        {
            const auto v = static_cast<float>(0.5 - 0.5 * std::cos(pi * (j + 1) / (half + 1)));
            put(s + j, v);
            put(s + length - 1 - j, v);
        }
    // Has to come after the fades. During the length search a window can be shorter than one fade,
    // and then the rising part runs past its end and the falling part past its beginning; these
    // two loops clear what was written outside.
    for (int i = 0; i < std::min(s, n); ++i)
        w[i] = 0.0f;
    for (int i = 0; i < length - 2 * half; ++i)
        put(s + half + i, 1.0f);
    for (int i = std::max(0, s + length); i < n; ++i)
        w[i] = 0.0f;
    return window;
}

// Raises the flag along with emptying the spectra, so that a reader waiting for news picks up the
// empty state. The next spectrum is then stored as it is, without falling from older values.
void FirEqualizer::resetAnalyzer()
{
    std::lock_guard<std::mutex> lock(m_analysisMutex);
    analysisUpdated.store(true);
    m_analysisSpectra = {Signal32(), Signal32()};
}

// Clears the flag and reads under one lock, so a spectrum finished afterwards raises it again. The
// flag is shared by both slots: a reader that wants both should fetch both after seeing it. The
// mask keeps the index at 0 or 1.
Signal32 FirEqualizer::takeAnalysis(int slot)
{
    std::lock_guard<std::mutex> lock(m_analysisMutex);
    analysisUpdated.store(false);
    return m_analysisSpectra[static_cast<size_t>(slot & 1)];
}

// Collects input and output in queues and analyses them 25 times per second of audio. At 48 kHz
// the hop is 1920 samples, so blocks of 4096 overlap by 2176, while blocks of 1024 leave samples
// out in between.
void FirEqualizer::feedAnalyzer(const Signal32& dry, const Signal32& output)
{
    const double rate = m_inputFormat.getSampleRate();
    const int hop = static_cast<int>(rate / 25.0);
    const int blockSize = std::max(1, analyzerBlockSize.load());
    // A hop of zero would never empty the queue, and the loop below would not end.
    if (hop < 1)
        return;
    // The queue must hold enough both for the block that is read and for the hop that is skipped.
    const int fill = std::max(blockSize, hop);
    bool analysed = false;
    for (const bool isInput : {true, false})
    {
        auto& queue = isInput ? m_analyzerInputQueue : m_analyzerOutputQueue;
        queue.add(isInput ? dry : output);
        while (queue.getNumSamples() > fill)
        {
            updateAnalysis(queue.peek(blockSize), hop, isInput);
            queue.skip(hop);
            analysed = true;
        }
    }
    if (analysed)
    {
        std::lock_guard<std::mutex> lock(m_analysisMutex);
        analysisUpdated.store(true);
    }
}

// Computes the spectra for those slots that show this side of the equalizer. The transform runs
// without the analysis lock, which is taken just for merging the result into the stored spectrum.
void FirEqualizer::updateAnalysis(const Signal32& block, int hop, bool input)
{
    const int n = block.getNumSamples();
    const int channels = block.getNumChannels();
    const double rate = m_inputFormat.getSampleRate();
    // The block fills the first quarter and the rest stays zero from here on. The padding gives a
    // four times finer frequency grid, with 2n + 1 bins.
    if (m_analysisBuffer.getNumSamples() != 4 * n || m_analysisBuffer.getNumChannels() != channels)
        m_analysisBuffer = Signal32(channels, 4 * n, 0.0f);
    for (int c = 0; c < channels; ++c)
        std::copy_n(block.getReadPointer(c), n, m_analysisBuffer.getWritePointer(c));
    if (m_analyzerWindow.getNumSamples() != 4 * n)
    {
        const Signal32 blackman = WindowFunctions::generateBlackmanWindow(1, n);
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += blackman.getReadPointer(0)[i];
        m_analyzerWindow = Signal32(1, 4 * n, 0.0f);
        // The factor 2 / sum undoes the window's attenuation and the split of a sine between
        // positive and negative frequencies, so a sine of amplitude 1 on a bin reads 1.
        for (int i = 0; i < n; ++i)
            m_analyzerWindow.getWritePointer(0)[i] = static_cast<float>(blackman.getReadPointer(0)[i] * 2.0 / sum);
    }
    for (int slot = 0; slot < 2; ++slot)
    {
        const int mode = m_analyzerMode[static_cast<size_t>(slot)].getValue();
        // Modes from outputMid upwards show the output, so a slot is skipped if it is disabled or
        // belongs to the other side.
        if (mode == analyzerDisabled || (mode >= outputMid) == input)
            continue;
        const int component = (mode - 1) % 4; // mid, side, left, right
        Signal32 x;
        if (channels == 2)
        {
            const float* l = m_analysisBuffer.getReadPointer(0);
            const float* r = m_analysisBuffer.getReadPointer(1);
            x = Signal32(1, 4 * n);
            float* y = x.getWritePointer(0);
            for (int i = 0; i < 4 * n; ++i)
                y[i] = component == 0   ? 0.5f * (l[i] + r[i])
                       : component == 1 ? 0.5f * (l[i] - r[i])
                       : component == 2 ? l[i]
                                        : r[i];
        }
        else
        {
            // Without a stereo pair the mid view shows all channels and the other views show
            // silence.
            x = component == 0 ? m_analysisBuffer : Signal32(1, 4 * n, 0.0f);
        }
        x = x * m_analyzerWindow.createMultichannelSignal(x.getNumChannels());
        ComplexSignal32 spectrum(x.getNumChannels(), 2 * n + 1);
        m_analyzerFft.forwardReal(x, spectrum);
        Signal32 magnitude(x.getNumChannels(), 2 * n + 1);
        const float tilt = analyzerTilt.load();
        for (int c = 0; c < x.getNumChannels(); ++c)
        {
            const std::complex<float>* X = spectrum.getReadPointer(c);
            float* m = magnitude.getWritePointer(c);
            for (int k = 0; k <= 2 * n; ++k)
            {
                m[k] = std::abs(X[k]);
                // Raises the spectrum by tilt dB per octave around 1 kHz, where the factor is 1.
                // One octave doubles the amplitude at an exponent of 1, which is 6.0206 dB, so a
                // tilt of 3 gives a factor of about 1.41 at 2 kHz. The bin at 0 Hz becomes zero.
                if (tilt > 0.0f)
                    m[k] *= static_cast<float>(std::pow(k * rate / (4.0 * n * 1000.0), tilt / 6.0206));
            }
        }
        std::lock_guard<std::mutex> lock(m_analysisMutex);
        auto& stored = m_analysisSpectra[static_cast<size_t>(slot)];
        if (stored.getNumSamples() != magnitude.getNumSamples() ||
            stored.getNumChannels() != magnitude.getNumChannels())
        {
            // The first spectrum, or one of a new size, has nothing matching to fall from and is
            // stored directly.
            stored = magnitude;
            continue;
        }
        // Fall per hop for a rate in dB per second: 20 dB/s with a hop of 1920 at 48 kHz is 0.8
        // dB, so a is about 0.912.
        const auto a = static_cast<float>(std::pow(10.0, -analyzerDropRate.load() * hop / rate / 20.0));
        for (int c = 0; c < magnitude.getNumChannels(); ++c)
        {
            float* s = stored.getWritePointer(c);
            const float* m = magnitude.getReadPointer(c);
            for (int k = 0; k <= 2 * n; ++k)
            {
                const float d = m[k] - s[k];
                // Rises are taken over at once and falls are smoothed: a negative difference moves
                // s to a * s + (1 - a) * m. With silence coming in this is s * a, exactly the drop
                // rate, and s never falls below the new value.
                s[k] += std::max(d, 0.0f) + (1.0f - a) * std::min(d, 0.0f);
            }
        }
    }
}
} // namespace velmor::audio
