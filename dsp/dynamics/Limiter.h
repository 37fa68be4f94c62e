#pragma once

#include "dsp/dynamics/LookAheadGainPath.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseAudioWriter.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace velmor::audio
{
/** Look-ahead peak limiter: an input gain, a smoothed program gain with attack, release and an
    automatic release, an instantaneous peak gain on top, both linked across channels by their
    own amounts, and an output ceiling that no output sample exceeds, also when the gain path
    runs at two to four times the input rate.

    Every block comes back with the length it had, late by the reported latency (look-ahead plus
    the oversampling round trip, in input samples). */
class Limiter : public BaseAudioProcessor
{
public:
    enum ParameterIndex
    {
        inputLevelIndex,
        outputLevelIndex,
        attackIndex,
        releaseIndex,
        lookAheadIndex,
        peakLinkingIndex,
        compressorLinkingIndex,
        oversamplingIndex,
        autoReleaseIndex,
        numParameters
    };

    Limiter();
    ~Limiter() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    void reset() override;
    /** A block whose channel count differs from the input format's comes back unchanged. */
    Signal32 process(const Signal32& input, bool bypass) override;
    /** The first input through the single-block form. */
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    std::string getName() const override;

    void updateOversamplingFactor();
    void updateLookAhead();
    /** Moves every channel's gains towards the smallest of all channels by linking percent. */
    static Signal32 applyChannelLinking(const Signal32& gains, float linking);

    int getLookAheadLength() const noexcept { return m_lookAheadLength.load(); }
    /** The oversampling round trip's share of the latency, in input samples. */
    int getOversamplingDelay() const noexcept { return m_oversamplingDelay.load(); }
    /** Blocks of up to this many input samples are processed without allocating (4096 unless set). */
    void setMaximumBlockSize(int samples);
    /** Output samples that the guard after the down-converter had to clip since the format was
        set; the gain path holds the ceiling itself, so this stays 0 on ordinary material. */
    long getGuardClipCount() const noexcept { return m_guardClips.load(); }
    /** Oversampled, the detector reads the signal as the down-converter will give it back, so
        that its peaks land on the ceiling. A look-ahead too short to wait for that converter
        falls back to aiming this far under the ceiling instead. */
    static constexpr float oversampledHeadroomDb = 0.3f;
    /** Reading the down-converted signal, the path aims this little under the ceiling, for
        rounding and the gain's own movement. */
    static constexpr float convertedMarginDb = 0.02f;
    /** The release ease's time constant as a fraction of the look-ahead. */
    static constexpr float easeFraction = 0.5f;
    /** Plans for blocks of this size too, when they are longer than planned for. */
    void setEstimatedBlockSize(int samples) override;

    /** Held while processing; editors take it to change the writer lists. */
    std::recursive_mutex m_mutex;
    std::vector<BaseAudioWriter*> m_outputWriters;
    std::vector<BaseAudioWriter*> m_gainWriters;

private:
    void computeGains(const Signal32& levels, Signal32& gains);
    /** levels from x (input up-converted) as the down-converter will output it (late by
        m_convertedDelay samples) or from its newest sample, whichever is larger. */
    void detectConvertedPeaks(const Signal32& x, const Signal32& input, Signal32& levels);

    TypedProcessorParameter<float> m_inputLevel;
    TypedProcessorParameter<float> m_outputLevel;
    TypedProcessorParameter<float> m_attack;
    TypedProcessorParameter<float> m_release;
    TypedProcessorParameter<float> m_lookAhead;
    TypedProcessorParameter<float> m_peakLinking;
    TypedProcessorParameter<float> m_compressorLinking;
    TypedProcessorParameter<int> m_oversampling;
    BoolProcessorParameter m_autoRelease;

    void preparePaths();

    static constexpr int maximumFactor = 4;
    /** One path per oversampling factor; m_path is the one in use. */
    std::array<LookAheadGainPath, maximumFactor> m_paths;
    LookAheadGainPath* m_path = &m_paths[0];
    std::vector<const float*> m_levelRows;
    std::vector<float*> m_gainRows;
    int m_maximumBlockSize = 4096;
    std::atomic<int> m_lookAheadLength{0};
    std::atomic<int> m_factor{1};
    std::atomic<int> m_oversamplingDelay{0};
    std::atomic<long> m_guardClips{0};
    /** The held gain's one-sided release smoother: per-channel states and its coefficient. */
    std::vector<float> m_easedGains;
    float m_releaseEase = 1.0f;
    /** Per channel: the round trip's history of the input, then room for a block. */
    std::vector<float> m_convertedLines;
    /** Per channel: the last down-converted samples, then room for a block; a short
        interpolator over them gives the waveform between the output's samples. */
    std::vector<float> m_convertedOutputs;
    int m_convertedOutputStride = 0;
    int m_convertedStride = 0;
    int m_convertedDelay = 0;
    bool m_convertedPeaks = false;
};
} // namespace velmor::audio
