/*
 * Mixes the scaled dry signal with eight parallel delay lines, each fed with the same input and
 * adding its output to m_output. Parameter changes reach the lines through changed flags that
 * processBlock collects at the start of a block; applyTap then turns a tap's parameters into line
 * settings. setFormat has to succeed before the first block, because it sizes the lines. A change
 * of time unit or tempo goes through registerTimeUnits, which rebuilds the delay parameters and
 * lengthens the lines if needed. Blocks, line swaps and unit changes exclude each other through
 * m_mutex.
 */
#include "dsp/effects/Echo.h"

#include "dsp/effects/EffectTools.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
Echo::Echo()
{
    m_dryLevel.initialize("DryLevel", "dB", -60.0f, 6.0f, 0.0f, 2);
    m_echoLevel.initialize("EchoLevel", "dB", -60.0f, 6.0f, 0.0f, 2);
    for (int k = 0; k < numTaps; ++k)
    {
        const std::string n = std::to_string(k + 1);
        const auto i = static_cast<size_t>(k);
        m_enableTap[i].initialize("EnableTap" + n, "", k == 0);
        m_tapDelay[i].initialize("TapDelay" + n, "s", 0.001f, 5.0f, 0.1f, 3);
        m_tapGain[i].initialize("TapGain" + n, "dB", -60.0f, 0.0f, -6.0f, 1);
        m_tapFeedback[i].initialize("TapFeedback" + n, "dB", -60.0f, 0.0f, -60.0f, 1);
        m_tapHighCutEnabled[i].initialize("TapHighCutEnabled" + n, "", false);
        m_tapHighCutFrequency[i].initialize("TapHighCutFrequency" + n, "Hz", 1000.0f, 20000.0f, 10000.0f, 1, 1);
        m_tapChannelBounce[i].initialize("TapChannelBounce" + n, "", true);
    }
    m_timeUnit.initialize("TimeUnit", "", {"Seconds", "Beats"}, seconds);
    m_timeUnit.m_formatter = nullptr;

    // The order of registration matches ParameterIndex, with the eight taps of one kind in a row:
    // the third tap's delay is index 10 + 2 = 12. setParameterValue relies on this to recognise
    // the delays.
    addParameter(&m_dryLevel);
    addParameter(&m_echoLevel);
    for (auto& p : m_enableTap)
        addParameter(&p);
    for (auto& p : m_tapDelay)
        addParameter(&p);
    for (auto& p : m_tapGain)
        addParameter(&p);
    for (auto& p : m_tapFeedback)
        addParameter(&p);
    for (auto& p : m_tapHighCutEnabled)
        addParameter(&p);
    for (auto& p : m_tapHighCutFrequency)
        addParameter(&p);
    for (auto& p : m_tapChannelBounce)
        addParameter(&p);
    addParameter(&m_timeUnit);
}

Echo::~Echo() = default;

std::string Echo::getName() const
{
    return "Echo";
}

// A tempo outside the range is replaced by the default, not moved to the nearest limit: 10 gives
// 120, not 20.
float Echo::readTempo() const
{
    const float tempo = getProperty<float>(tempoProperty, defaultTempo);
    // Zero would divide by zero and a tiny tempo would ask for an enormous line.
    return std::isfinite(tempo) && tempo >= minimumTempo && tempo <= maximumTempo ? tempo : defaultTempo;
}

int Echo::delayInSamples(int tap) const
{
    const double rate = m_inputFormat.getSampleRate();
    if (!effects::isUsableSampleRate(rate))
        return 1;
    // One beat at 120 beats per minute and 48000 Hz gives 1 * (48000 * 60) / 120 = 24000 samples;
    // 0.1 seconds at the same rate gives 4800.
    const double d = m_tapDelay[static_cast<size_t>(tap)].getValue();
    const double tempo = std::clamp(static_cast<double>(m_tempo), double(minimumTempo), double(maximumTempo));
    double samples = m_timeUnit.getValue() == beats ? d * (rate * 60.0) / tempo : d * rate;
    samples = std::clamp(std::nearbyint(samples), 1.0, std::ceil(maximumDelaySeconds * rate));
    return static_cast<int>(samples);
}

int Echo::longestDelaySamples() const
{
    const double rate = m_inputFormat.getSampleRate();
    if (!effects::isUsableSampleRate(rate))
        return 1;
    // The seconds range ends at 5 s and the beats range at 8 beats, so the longer of the two wins.
    // At 120 beats per minute 8 beats last 4 s and the 5 s apply; at 60 they last 8 s. Below 96
    // the beats decide.
    const double seconds = std::max(
        5.0, 8.0 * 60.0 / std::clamp(static_cast<double>(m_tempo), double(minimumTempo), double(maximumTempo)));
    return static_cast<int>(std::ceil(std::min(seconds, maximumDelaySeconds) * rate));
}

// With always false, lines that are long enough and have the right channel count are kept together
// with the sound in them; otherwise all are replaced by silent ones.
void Echo::allocateLines(bool always)
{
    const int channels = std::max(m_inputFormat.getNumChannels(), 1);
    const int longest = longestDelaySamples();
    if (!always && m_delays[0].getMaximumDelay() >= longest && m_delays[0].getNumChannels() == channels)
        return;
    // Allocated apart and swapped in, so that a block in progress waits only for the swap.
    std::array<FeedbackDelay, numTaps> lines;
    for (auto& line : lines)
        line.allocate(channels, longest);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // The old lines move into the local array, which outlives the lock's scope, so their
        // memory is freed only after this lock is released.
        std::swap(lines, m_delays);
        // Fresh lines have a delay of one sample and no feedback, so every tap's settings must be
        // applied before a block can use them.
        for (int k = 0; k < numTaps; ++k)
            applyTap(k);
    }
}

// Call with m_mutex held, as a block may be reading the same line. The lowest feedback setting,
// -60 dB, still gives a factor of 0.001, not zero.
void Echo::applyTap(int tap)
{
    const auto i = static_cast<size_t>(tap);
    FeedbackDelay& line = m_delays[i];
    line.setDelay(delayInSamples(tap));
    line.m_feedbackGain = effects::gainFromDecibels(m_tapFeedback[i].getValue());
    line.m_swapChannels = m_tapChannelBounce[i].getValue();
    line.setHighCut(m_tapHighCutEnabled[i].getValue(), m_tapHighCutFrequency[i].getValue(),
                    m_inputFormat.getSampleRate());
}

bool Echo::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // The base class receives the format even if it is refused below; the lines then stay as
        // they were.
        BaseAudioProcessor::setFormat(input, output);
    }
    if (input.getSampleRate() != output.getSampleRate() || !effects::isUsableSampleRate(input.getSampleRate()))
        return false;
    // Forced even when the lines are long enough: a new rate changes every delay's sample count,
    // and sound recorded at the old rate must not play on.
    allocateLines(true);
    return true;
}

void Echo::setParameterValue(int index, float value, void* sender, bool notify)
{
    const bool isDelay = index >= tapDelayIndex && index < tapDelayIndex + numTaps;
    if (isDelay && isLoading() && std::isfinite(value))
    {
        // The stored time unit may come later and widen the range: keep the value as stored.
        const auto i = static_cast<size_t>(index - tapDelayIndex);
        m_loadedDelays[i] = value;
        m_hasLoadedDelay[i] = true;
    }
    // Comparing the value before and after means that setting the same unit again does not rebuild
    // the delay parameters.
    const TimeUnit before = m_timeUnit.getValue();
    BaseAudioProcessor::setParameterValue(index, value, sender, notify);
    if (index == timeUnitIndex && m_timeUnit.getValue() != before)
    {
        // Delays stored ahead of the unit are set again once the new range is in place: 6 beats
        // that arrived while the range ended at 5 seconds fits after it has grown to 8.
        registerTimeUnits(false);
        if (isLoading())
            for (size_t i = 0; i < m_tapDelay.size(); ++i)
                if (m_hasLoadedDelay[i])
                    m_tapDelay[i].setFromFloatValue(m_loadedDelays[i]);
    }
}

bool Echo::loadState(std::shared_ptr<files::InputStream> stream)
{
    // Without this, a delay remembered from an earlier state could be applied to a tap for which
    // the new state brings no value.
    m_hasLoadedDelay.fill(false);
    const bool loaded = BaseAudioProcessor::loadState(std::move(stream));
    m_hasLoadedDelay.fill(false);
    return loaded;
}

// With convert, the values are taken to be in the other unit without a check, so a second
// converting call for the same unit would scale them twice.
void Echo::registerTimeUnits(bool convert)
{
    const float tempo = readTempo();
    {
        // A block must never see a delay redefined (back at its default) but not yet set again,
        // nor the tempo half written.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Delay calculations use this copy and not the property, so a new tempo counts only once
        // this method has run.
        m_tempo = tempo;
        const bool inBeats = m_timeUnit.getValue() == beats;
        for (int k = 0; k < numTaps; ++k)
        {
            auto& p = m_tapDelay[static_cast<size_t>(k)];
            // Must be read before initialize, which puts the parameter back at its default.
            const float v = p.getValue();
            float next = v;
            if (inBeats)
            {
                p.initialize("TapDelay" + std::to_string(k + 1), "beats", 0.001f, 8.0f, 1.0f, 3);
                // 0.5 s at 120 beats per minute becomes 0.5 * (120 / 60) = 1 beat; the other
                // branch turns 1 beat back into 0.5 s.
                if (convert)
                    next = v * (m_tempo / 60.0f);
            }
            else
            {
                p.initialize("TapDelay" + std::to_string(k + 1), "s", 0.001f, 5.0f, 0.1f, 3);
                if (convert)
                    next = v * (60.0f / m_tempo);
            }
            p.setFromFloatValue(next);
        }
    }
    // A slower tempo may need longer lines; setFormat allocates them when none are yet.
    if (effects::isUsableSampleRate(m_inputFormat.getSampleRate()) && m_delays[0].getNumChannels() > 0)
        allocateLines(false);
}

void Echo::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto& line : m_delays)
        line.clear();
}

void Echo::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (inputs.empty())
    {
        outputs.clear();
        return;
    }
    // Bypass neither feeds nor advances the lines, so echoes still in them carry on from the same
    // point when it ends.
    if (bypass)
    {
        outputs.assign(1, inputs[0]);
        return;
    }
    // The caller's last output may still share the working block: let it go first.
    if (&outputs != &inputs)
        outputs.clear();
    processBlock(inputs[0]);
    outputs.assign(1, m_output);
}

Signal32 Echo::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (bypass)
        return input;
    processBlock(input);
    return m_output;
}

void Echo::processBlock(const Signal32& input)
{
    // Each flag is taken as it is read: a change that comes in while the taps are applied is
    // kept for the next block instead of being cleared unseen.
    const bool unitChanged = m_timeUnit.fetchChanged();
    for (int k = 0; k < numTaps; ++k)
    {
        const auto i = static_cast<size_t>(k);
        // Every flag is fetched, so that none is seen again later.
        bool changed = m_tapDelay[i].fetchChanged();
        changed |= m_tapFeedback[i].fetchChanged();
        changed |= m_tapHighCutFrequency[i].fetchChanged();
        changed |= m_tapHighCutEnabled[i].fetchChanged();
        changed |= m_tapChannelBounce[i].fetchChanged();
        if (changed || unitChanged)
            applyTap(k);
    }

    const int channels = input.getNumChannels();
    const int n = input.getNumSamples();
    // The dry signal is written first and overwrites the previous block; the lines below only add
    // to it.
    m_output.ensureDimensions(channels, n);
    const float dry = effects::gainFromDecibels(m_dryLevel.getValue());
    for (int c = 0; c < channels; ++c)
    {
        const float* in = input.getReadPointer(c);
        float* o = m_output.getWritePointer(c);
        for (int j = 0; j < n; ++j)
            o[j] = in[j] * dry;
    }
    const float echoGain = effects::gainFromDecibels(m_echoLevel.getValue());
    for (int k = 0; k < numTaps; ++k)
    {
        const auto i = static_cast<size_t>(k);
        // A disabled tap's line stands still and keeps its content, which is heard when the tap is
        // enabled again. The levels and the enable switch are read anew for each block, so they
        // need no changed flag.
        if (m_enableTap[i].getValue())
            m_delays[i].process(input, m_output, effects::gainFromDecibels(m_tapGain[i].getValue()) * echoGain);
    }
}
} // namespace velmor::audio
