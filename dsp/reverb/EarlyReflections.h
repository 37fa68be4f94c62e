#pragma once

#include "dsp/blocks/FirFilter.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "dsp/reverb/Panning.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::audio
{
class BaseLateReverb;

enum class EarlyReflectionsType : std::int32_t
{
    room = 0,
    hallNear,
    hallMiddle,
    hallFar,
    chamber,
    monoPlate,
    stereoPlate,
    outdoor,
    digitalShort,
    digitalLong,
    tiled,
    wideShort,
    wideMedium,
    wideLong,
    reverse
};

/** Early reflections as one multichannel FIR: every output channel is the sum of the input
    channels, each convolved with its own response. The responses are bursts of equalised noise
    placed by a fixed pattern per type, scaled by reverb time, room size, level and panning, on
    top of the early part that the late reverb supplies. Built in setFormat, which is expensive
    and belongs on a background thread; parameters act only at the next setFormat. */
class EarlyReflections : public BaseAudioProcessor
{
public:
    enum ParameterIndex
    {
        level = 4,
        type = 7,
        reverbTime = 8,
        roomSize = 10,
        leftRightPan = 87,
        backFrontPan,
        bottomTopPan,
        leftRightDivergence,
        backFrontDivergence,
        bottomTopDivergence,
        numParameters
    };

    /** One burst of a pattern: delay in ms, gain in dB, side weight -1..1, length factor. */
    struct Cluster
    {
        float delay;
        float gain;
        float sideWeight;
        float length;
    };

    /** Responses stay within this many seconds whatever a late reverb asks for. */
    static constexpr double maximumResponseSeconds = 4.0;

    EarlyReflections();
    ~EarlyReflections() override;

    /** False for unequal or unusable rates, formats without speakers or a missing late reverb;
        the previous responses then stay. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    /** One block (no bypass) into output, whose storage is reused when it is large enough and
        not shared. */
    void process(const Signal32& input, Signal32& output);
    using BaseAudioProcessor::process;
    std::string getName() const override { return "Early reflections"; }

    int getResponseLength() const { return m_responseLength; }
    FirFilter& getFilter() { return m_filter; }

    static const std::vector<Cluster>& getPattern(int typeIndex);
    /** "Room" to "Reverse", in value order. */
    static const std::vector<std::string>& getTypeLabels();
    /** Hann envelopes for the wide and reverse types, exponential ones otherwise. */
    static bool isWindowed(int typeIndex) { return typeIndex >= 11; }
    /** Taps of the equaliser FIR: the power of two nearest rate / 25, the smaller on a tie. */
    static int equalizerLength(double rate);

    /** Not owned; set before setFormat. */
    BaseLateReverb* m_lateReverb = nullptr;

private:
    std::recursive_mutex m_mutex;
    FirFilter m_filter;
    int m_responseLength = 0;
    bool m_ready = false;
    Panning m_panning;
    std::array<TypedProcessorParameter<float>, 9> m_floats;
    TypedProcessorParameter<EarlyReflectionsType> m_type;
};
} // namespace velmor::audio
