#pragma once

#include "dsp/blocks/FourierTransform.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/SignalQueue.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor::audio
{
/** Changes the duration by "TimeScaleFactor" / 100 without changing the pitch. Analysis and
    synthesis hops are equal (an eighth of a frame of about 80 ms); the duration changes by
    emitting more or fewer synthesis frames per analysis frame, with magnitudes interpolated
    between the last two analysis frames and one phase, carried from synthesis frame to synthesis
    frame on the channel sum, shared by all channels so that the stereo image stays. Each
    synthesis frame carries the input at (its centre) / factor, so an event at input time t comes
    out at factor x t; around an onset the output plays the input at its own speed, anchored so
    that the onset lands there, once; a copy that would play a second onset is left to the phase
    vocoder. Bins that jump take their analysis phase again when what they hold is due, moved so
    that it lands at factor x its input time, and a few iterations of phase reconstruction fit
    each frame to the zero padding of the transform.

    At factor 100 output sample j is input sample j; the output arrives up to N + N/8 samples
    after the input (compressing, up to N/2 x (100 / factor - 1) later still). Bypass keeps that
    timing: it returns the input samples the processed stream has not yet returned, and
    processing resumes where the bypassed output stopped. */
class TimeScaleModification : public BaseAudioProcessor
{
public:
    enum Parameters
    {
        timeScaleFactor = 0
    };

    TimeScaleModification();
    ~TimeScaleModification() override;

    /** Refuses different channel counts or sample rates and a frame size of 0. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    void reset() override;
    /** A whole number of hops, possibly none. */
    Signal32 process(const Signal32& input, bool bypass) override;
    std::string getName() const override;

    int getFrameSize() const noexcept { return m_frameSize; }

    /** With pacing, the synthesis frames a call makes are at most those its input's new frames
        need (each a whole factor's worth) plus one: the extra frames a first frame brings when
        stretching are made over the next calls. The same samples, a few hops later. Off by
        default. */
    void setPaced(bool paced) noexcept { m_paced = paced; }

    /** Overlap-adds synthesis frames into output hops. */
    class BlockAssembler
    {
    public:
        explicit BlockAssembler(const TimeScaleModification& owner) : m_owner(owner) {}
        void reset();
        /** Takes the short window the frames carry (two hops) for the level they should add to. */
        void prepare(const float* window, int hop);
        /** Makes the frame slots, the hop and room for outputRoom samples of output, so that
            appending allocates nothing. */
        void prepareStorage(int channels, int frameSize, int outputRoom);
        /** Emits a hop into the output queue whenever more frames are pending than overlap. */
        void append(const Signal32& frame);
        SignalQueue<Signal32>& getOutput() noexcept { return m_output; }

    private:
        /** Makes up the level the frames of m_block lost to disagreeing phases. */
        void keepLevel(double expected, double together);

        const TimeScaleModification& m_owner;
        // The pending frames on a ring of overlap + 1 slots that keep their storage.
        std::vector<Signal32> m_frames;
        int m_firstFrame = 0;
        int m_frameCount = 0;
        Signal32 m_block;
        SignalQueue<Signal32> m_output;
        // Recent energies the frames should add to and that their sum holds, and the gain last
        // applied.
        std::vector<float> m_weights;
        double m_expected = 0.0;
        double m_together = 0.0;
        float m_gain = 1.0f;
    };

private:
    void restart();
    /** Takes in the analysis frame; its synthesis frames are then due. */
    void analyse(const Signal32& frame);
    /** The due synthesis frames, up to budget of them; true when the analysis frame is done. */
    bool synthesiseDue(int& budget);
    void synthesise(bool first);
    /** Notes an onset in the newest hop of the frame. */
    void findOnset(const Signal32& frame);
    /** The next synthesis frame as a copy of the input when an onset is near; false otherwise. */
    bool copyAroundOnset();
    /** Output of the processed stream, keeping the input it has not yet returned for a bypass. */
    Signal32 takeOutput();

    TypedProcessorParameter<float> m_factor;
    mutable std::recursive_mutex m_lock;
    int m_frameSize = 0;
    int m_overlap = 1;
    int m_channels = 0;
    Signal32 m_analysisWindow;
    Signal32 m_synthesisWindow;
    FourierTransform m_fft;
    SignalQueue<Signal32> m_input;
    bool m_firstFrame = true;
    bool m_paced = false;
    // An analysis frame whose synthesis frames are not all made yet, and whether none is.
    bool m_synthesising = false;
    bool m_firstOfFrame = true;
    float m_accumulator = 0.0f;
    float m_envelope = 0.0f;
    std::unique_ptr<BlockAssembler> m_assembler;

    // Where events go: the input sample the current analysis frame starts at, the number of
    // synthesis frames made so far, and the input sample of recent onsets.
    static constexpr int maxOnsets = 16;
    std::int64_t m_frameStart = 0;
    std::int64_t m_slot = 0;
    std::array<std::int64_t, maxOnsets> m_onsets{};
    int m_onsetCount = 0;
    Signal32 m_history;
    Signal32 m_shortWindow;
    Signal32 m_copy;

    // Input the processed stream has not returned yet, at most one reported delay of it.
    SignalQueue<Signal32> m_pending;
    bool m_wasBypassed = false;

    // Carried between frames; phases as unit phasors.
    Signal32 m_previousChannelMagnitudes;
    Signal32 m_previousMonoMagnitudes;
    ComplexSignal32 m_previousMonoPhase;
    ComplexSignal32 m_synthesisPhase;

    // The current analysis frame.
    Signal32 m_channelMagnitudes;
    ComplexSignal32 m_channelPhases;
    Signal32 m_monoMagnitudes;
    ComplexSignal32 m_monoPhase;
    ComplexSignal32 m_phaseAdvance;
    // Per bin, the output sample at which a rise seen in it is due, or below 0 for none: its
    // phase is taken from the analysis there, moved to that sample.
    std::vector<double> m_dueAt;
    // The share of a transform's energy a frame that fits its first half keeps under the
    // synthesis window, and recent energies: expected so, and kept.
    double m_energyShare = 0.0;
    double m_expectedEnergy = 0.0;
    double m_frameEnergy = 0.0;

    // Work buffers.
    Signal32 m_padded;
    Signal32 m_monoPadded;
    Signal32 m_frame;
    Signal32 m_preRoll;
    Signal32 m_output;
    Signal32 m_synthesisFrame;
    Signal32 m_mixedMonoMagnitudes;
    Signal32 m_mixedChannelMagnitudes;
    ComplexSignal32 m_phase;
    ComplexSignal32 m_spectrum;
    ComplexSignal32 m_monoSpectrum;
};
} // namespace velmor::audio
