#pragma once

#include "dsp/blocks/FirFilter.h"
#include "dsp/blocks/IirCoefficients.h"
#include "dsp/blocks/PhaseRandomization.h"
#include "dsp/reverb/BaseLateReverb.h"
#include "dsp/reverb/FilterTakeOver.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::audio
{
/** Late reverb from a feedback delay network of 16 lines, mixed by a Hadamard matrix, for up to
    four network channels, followed by an FIR that applies the level equalisers with a random
    phase per output channel (which also decorrelates the outputs). Adds no latency. */
class FdnReverb : public BaseLateReverb
{
public:
    static constexpr int numLines = 16;
    static constexpr int maxNetworkChannels = 4;

    FdnReverb();
    ~FdnReverb() override;

    /** False for unequal or unusable rates and for formats without speakers. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void reset() override;
    /** Bypass returns silence and holds the network. Before a usable format the input's shape
        of silence is returned. */
    Signal32 process(const Signal32& input, bool bypass) override;
    void process(const Signal32& input, Signal32& output) override;

    std::string getName() const override { return "FDN late reverb"; }

    int getMinimumEarlyReflectionLength() const override { return 0; }
    std::vector<Signal32> getEarlyReflectionsIRs(const std::vector<Signal32>& irs) override;
    /** The level equalisers' filter, designed here and handed to the processing thread. */
    void rebuild() override;
    /** Runs a silent block of the size once and resets. */
    void prepareIdle(int blockSize) override;
    /** Sizes the blocks prepareIdle runs with, without running (so without touching a network
        in use): a later prepareIdle at this size then allocates nothing. */
    void reserveIdle(int blockSize);

    int getNumNetworkChannels() const { return m_numChannels; }
    bool mapsChannels() const { return m_mapChannels; }
    /** Samples of line `line`, network channel `channel`; 0 before a format. */
    int getLineLength(int line, int channel) const;
    float getLineGain(int line) const { return m_lineGains[static_cast<size_t>(line)]; }
    /** The frame lengths a block of n samples is cut into. */
    std::vector<int> getFrameLengths(int n) const;

private:
    /** A delay line in storage sized for the largest room. Until the first wrap after a new
        length, the samples not yet written since then count as silence, so a new room size
        clears nothing. */
    struct Line
    {
        /** Left uninitialised: nothing is read before it is written (see primed). */
        std::unique_ptr<float[]> buffer;
        int capacity = 0;
        int length = 0;
        int position = 0;
        bool primed = false;
    };

    void updateGains();
    void updateRoomSize();
    void updatePostProcessor();
    /** Runs frameLength samples of m_networkInput (from offset) through the network into
        m_networkOutput at the same offset. */
    /** One block into m_postOutputs (true), or silence into silent (false). */
    bool run(const Signal32& input, bool bypass, Signal32& silent);
    void processTailFrame(int offset, int frameLength);
    std::array<float, maxNetworkChannels> mappingWeights(const SpeakerDescription& speaker) const;

    /** The post filter's response for the current settings, through the given distribution. */
    Signal32 designPostResponse(PhaseRandomization& distribution, const AudioFormat& input) const;

    std::recursive_mutex m_mutex;
    FilterTakeOver m_postProcessor;
    /** The rebuilder's own distribution (the same draw), under the design mutex. */
    PhaseRandomization m_designPhases;
    AudioFormat m_designFormat;
    int m_designChannels = 0;
    std::mutex m_designMutex;
    /** Working coefficients of the shelves, so that a new decay allocates nothing. */
    IirCoefficients m_low, m_high;
    /** The output of the last run. */
    const Signal32* m_result = nullptr;
    /** The block size the last run saw, for the rebuilder to prepare for. */
    std::atomic<int> m_lastBlock{0};
    int m_idlePreparedFor = 0;
    std::array<float, numLines> m_lineDelayTimes{};
    std::array<float, numLines> m_lineGains{};
    std::array<std::array<Line, maxNetworkChannels>, numLines> m_delayLines;
    /** Per line, channel-major frames of up to the shortest line's length. */
    std::array<std::vector<float>, numLines> m_lineSignals;
    std::array<std::array<IirChannelState, maxNetworkChannels>, numLines> m_lowShelves;
    std::array<std::array<IirChannelState, maxNetworkChannels>, numLines> m_highShelves;
    PhaseRandomization m_phaseRandomization;
    Signal32 m_networkInput;
    Signal32 m_networkOutput;
    Signal32 m_mapped;
    /** Silent blocks and outputs of the idle run and of a reset, kept so that neither allocates
        once a block size has been seen. */
    Signal32 m_silentInput, m_silentOutput, m_idleOutput;
    std::vector<Signal32> m_resetOutputs;
    int m_maxFrame = 0;
    int m_numChannels = 0;
    bool m_mapChannels = false;
};
} // namespace velmor::audio
