#pragma once

#include "dsp/effects/FeedbackDelay.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"

#include <array>
#include <mutex>

namespace velmor::audio
{
/** A multi-tap echo: eight delay lines, each with its own delay (in seconds or in beats of a
    tempo), gain and feedback, and a low-pass and a left/right swap inside its feedback loop,
    mixed with the dry signal. The tempo is processor property tempoProperty.

    The lines are allocated for the longest delay the time unit can reach when the format is set
    (and again when a slower tempo needs longer ones), so parameter changes and blocks allocate
    nothing. Each loop is bounded by a soft limiter on its fed-back part (see FeedbackDelay), so
    0 dB feedback sustains a sound without letting it grow. */
class Echo : public BaseAudioProcessor
{
public:
    enum TimeUnit
    {
        seconds = 0,
        beats = 1
    };

    static constexpr int numTaps = 8;
    enum ParameterIndex
    {
        dryLevelIndex = 0,
        echoLevelIndex = 1,
        enableTapIndex = 2,
        tapDelayIndex = 10,
        tapGainIndex = 18,
        tapFeedbackIndex = 26,
        tapHighCutEnabledIndex = 34,
        tapHighCutFrequencyIndex = 42,
        tapChannelBounceIndex = 50,
        timeUnitIndex = 58,
        numParameters = 59
    };

    static constexpr int tempoProperty = 0;
    static constexpr float defaultTempo = 120.0f;
    /** Tempi outside this range (beats per minute) are not taken: the default applies. */
    static constexpr float minimumTempo = 20.0f;
    static constexpr float maximumTempo = 400.0f;
    /** The longest line: 8 beats at the slowest tempo. */
    static constexpr double maximumDelaySeconds = 8.0 * 60.0 / minimumTempo;

    Echo();
    ~Echo() override;

    /** False for unequal or unusable sample rates (not finite, not positive, above
        effects::maximumSampleRate). */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** Changing the time unit relabels the tap delays without converting them; while a state is
        loaded, the delays are kept as stored whatever order the time unit comes in. */
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    bool loadState(std::shared_ptr<files::InputStream> stream) override;
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    std::string getName() const override;

    /** Reads the tempo and rebuilds the tap delay parameters for the current time unit; with
        convert, their values are converted between seconds and beats at that tempo. */
    void registerTimeUnits(bool convert);

    /** The tempo used for beats: property tempoProperty when it is a float inside the accepted
        range, else defaultTempo. */
    float getTempo() const { return m_tempo; }
    /** Tap k's (0-based) delay in samples. */
    int getTapDelaySamples(int tap) const { return m_delays[static_cast<size_t>(tap)].getDelay(); }

    std::recursive_mutex m_mutex;

private:
    int delayInSamples(int tap) const;
    /** The longest delay in samples that either time unit can ask for at the current tempo. */
    int longestDelaySamples() const;
    /** Allocates the lines for the format and tempo when they are too short for them. */
    void allocateLines(bool always);
    void applyTap(int tap);
    void processBlock(const Signal32& input);
    float readTempo() const;

    TypedProcessorParameter<float> m_dryLevel;
    TypedProcessorParameter<float> m_echoLevel;
    std::array<BoolProcessorParameter, numTaps> m_enableTap;
    std::array<TypedProcessorParameter<float>, numTaps> m_tapDelay;
    std::array<TypedProcessorParameter<float>, numTaps> m_tapGain;
    std::array<TypedProcessorParameter<float>, numTaps> m_tapFeedback;
    std::array<BoolProcessorParameter, numTaps> m_tapHighCutEnabled;
    std::array<TypedProcessorParameter<float>, numTaps> m_tapHighCutFrequency;
    std::array<BoolProcessorParameter, numTaps> m_tapChannelBounce;
    TypedProcessorParameter<TimeUnit> m_timeUnit;

    std::array<FeedbackDelay, numTaps> m_delays;
    Signal32 m_output;
    float m_tempo = defaultTempo;
    /** Tap delays as a state being loaded gave them, before any range limits. */
    std::array<float, numTaps> m_loadedDelays{};
    std::array<bool, numTaps> m_hasLoadedDelay{};
};
} // namespace velmor::audio
