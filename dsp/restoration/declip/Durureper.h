#pragma once

#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/processor/OwnedParameters.h"
#include "dsp/restoration/SampleFifo.h"
#include "dsp/restoration/declip/ClipInterpolator.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::audio
{
/** One run of clipped samples of one sign inside a frame (both ends inclusive). */
struct ClippedRegion
{
    int channel;
    int first;
    int last;
};

/** Restores peaks flattened by clipping. Samples at or beyond the positive threshold or at or
    below the negative one are clipped. The stream is repaired a block at a time, with the look-ahead
    of the reported delay: an autoregressive model is estimated around each block and the block's
    clipped samples are rebuilt from it (see ClipInterpolator), none below the magnitude it came in
    with; the model is estimated again from the rebuilt block and the samples solved once more, as
    often as "Quality Factor" asks. The passes before the last read nothing past a block short of
    the end of the block's look-ahead, so that the calls from the one that finishes the block
    before until the block is due share its work: each an even share of what is left by its
    estimated cost, at least the pace of the blocks before, a large solve a few rows at a time;
    the last pass goes as far into the block's look-ahead as the input allows, so that little is
    left for the call it is due in, and never past it, so that the output is the same whatever the
    calls' sizes. The other samples keep their values. Running level histograms of the input and
    the output are kept for display.

    "Detect Thresholds" is decided from the level histogram of the input from its first loud
    sample on, not from whatever block comes first: once clipped samples pile up at the edge of
    the levels, or after ten seconds without. Meanwhile a sign whose samples pile up already is
    repaired at the level detection would give it. The processing thread tells no listener: values
    it changes are told by deliverPendingNotifications, on the message thread. */
class Durureper : public BaseSpectralProcessor
{
public:
    enum ParameterId
    {
        positiveThreshold,
        negativeThreshold,
        linkThresholds,
        detectThresholds,
        inputGain,
        outputGain,
        qualityFactor
    };
    static constexpr int histogramBins = 512;

    Durureper();
    ~Durureper() override;

    /** Refuses formats whose input and output differ in channel count or rate, and formats
        without channels; the previous configuration then stays. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** Linked thresholds follow each other. */
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    void reset() override;
    /** Also drops the dry signal kept for bypass, which belongs to the stream being flushed. */
    void flush() override;
    /** Gains and histograms apply under bypass too; the bypassed output is the input times both
        gains, delayed as reported. */
    Signal32 process(const Signal32& input, bool bypass) override;
    /** The repair runs on the stream in the form above; a spectrum handed in here passes unchanged. */
    std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    bool processInPlace(ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    /** Tells the listeners about the parameters the processing changed (detected thresholds);
        for the message thread, which calls it on its timer. */
    void deliverPendingNotifications();
    std::string getName() const override { return "DuRure 2"; }

    /** One channel of 512 values: the share of the block's samples at each level from -1 to 1,
        summed over the channels. */
    Signal32 createHistogram(const Signal32& block) const;
    Signal32 getInputHistogram() const;
    Signal32 getOutputHistogram() const;

    /** The clipped runs of a windowed frame for the current thresholds. */
    std::vector<ClippedRegion> findClippedRegions(const Signal32& frame, Signal32& limitFollowing,
                                                  Signal32& reliable) const;
    /** The quality measure of the current "Quality Factor"; each 32 of it add a pass of model
        estimate and rebuild to the two every block gets. */
    int getIterationCount() const;

    /** The repair work (in the units of ClipInterpolator's, about multiply-adds) a call takes
        before its block is due: an even share of what the block is expected to take, its
        estimate scaled as the blocks before readied with the same settings fell short of theirs
        and no more than the block before took, or twice this when that is less; with no such
        blocks, as far as the block's passes done so far tell. Well under a millisecond. */
    static constexpr double callWork = 6.0e6;
    /** The repair work the last call of process took. */
    double getLastCallWork() const { return m_callWork; }

private:
    /** A running level histogram: the processing thread's copy and the one handed to the editor. */
    struct LevelHistogram
    {
        std::vector<float> running;
        std::vector<int> counts;
        bool started = false;
        Signal32 shared;
    };

    float value(int id) const { return parameterAt(id)->getAsFloatValue(); }
    void updateHistogram(LevelHistogram& histogram, const Signal32& block);
    /** Counts the levels from the first loud sample on and decides the thresholds once they show
        clipping, or after ten seconds. */
    void collectForDetection(const Signal32& block);
    void detect();
    /** The threshold (dB) the levels counted so far give one sign. */
    float detectedThreshold(bool positiveSide) const;
    void follow(int follower, float newValue);
    /** Queues input (scaled by the input gain) behind the stream, at most the room left. */
    int appendToStream(const Signal32& input, int from, float gain);
    /** Readies the repair of the oldest unfinished block in every channel, from what has come in
        up to its reach: its clipped samples at the current thresholds and its models' highest
        orders. */
    void prepareBlock();
    /** Goes on with the passes of the oldest unfinished block (the first of every channel, then
        the second, and so on) while work is left (in the units of ClipInterpolator's), or to its
        end when it is due. */
    void repair(double work, bool due);
    struct ChannelRepair;
    /** Chooses the order of a channel's model for the oldest unfinished block, and returns the
        work that took. */
    double chooseOrder(ChannelRepair& repair, const signed char* clip);
    /** What the oldest unfinished block is expected to take when no block before was readied the
        same way: the work so far, and what is left at the share of their estimates that each
        channel's passes done took, or nothing before a pass is done. */
    double firstBlockWork() const;
    /** About the work the oldest unfinished block's passes have left. */
    double remainingWork() const;
    /** 1 or -1 for a sample clipped at the oldest unfinished block's levels, 0 otherwise. */
    signed char clipSign(float x) const { return x >= m_levels[0] ? 1 : (x <= -m_levels[1] ? -1 : 0); }
    /** Where the samples that the passes before the last of the oldest unfinished block read end. */
    int repairReach() const { return m_finished + m_lookAhead; }
    /** Drops the stream's samples that no block needs any more. */
    void compactStream();

    OwnedParameters m_parameters;
    int m_channelCount = 0;
    double m_sampleRate = 0.0;
    LevelHistogram m_inputHistogram;
    LevelHistogram m_outputHistogram;
    mutable std::mutex m_histogramMutex;
    /** The raw input, from which a bypassed stream is taken exactly. */
    SampleFifo m_dryQueue;
    Signal32 m_result;
    // Threshold detection: level counts from the first loud sample on.
    std::array<std::int64_t, histogramBins> m_detectionCounts{};
    std::int64_t m_detectionSamples = 0;
    /** Of the counts, the loud samples equal to the one before: hard clipping piles up runs of
        them at its level, unclipped material hardly any. */
    std::array<std::int64_t, histogramBins> m_flatCounts{};
    /** While detecting: the levels (positive, negative) of the signs whose clipping shows already,
        infinite for the others. */
    std::array<float, 2> m_provisionalLevels{std::numeric_limits<float>::infinity(),
                                             std::numeric_limits<float>::infinity()};
    /** Parameters changed by the processing, one bit each, not yet told. */
    std::atomic<unsigned> m_pendingNotifications{0};
    // The stream being repaired, per channel: history before the oldest unfinished block, then the
    // blocks and their look-ahead, up to m_streamEnd. Blocks of m_blockSize are finished once the
    // look-ahead behind them is in.
    Signal32 m_stream;
    int m_blockSize = 0;
    int m_lookAhead = 0;
    /** The highest model order of a block with up to a quarter of its samples clipped. */
    int m_order = 0;
    int m_history = 0;
    int m_context = 0;
    int m_finished = 0;
    int m_streamEnd = 0;
    /** Per channel, the end of the clipped samples already rebuilt (a run may reach into the next block). */
    std::vector<int> m_rebuiltUpTo;
    /** Per channel, one after the other, each the stream's length. */
    std::vector<signed char> m_clipSigns;
    /** The block's samples as they came in, which the passes rebuild over, per channel as the signs. */
    std::vector<float> m_observed;
    /** The repair of one channel of the oldest unfinished block. */
    struct ChannelRepair
    {
        int begin = 0;
        /** The highest order of its models. */
        int order = 0;
        /** Whether passes are left: the block has clipped samples and no model failed. */
        bool pending = false;
        int rebuilt = 0;
        /** About the work of one pass. */
        double passWork = 0.0;
        /** Where the last pass's clip signs and observed samples end. */
        int filled = 0;
        /** The work the passes done took, and what they were estimated to take. */
        double doneWork = 0.0;
        double doneEstimate = 0.0;
    };
    std::vector<ChannelRepair> m_repairs;
    int m_passes = 0;
    /** The clipping levels (magnitudes) the oldest unfinished block was readied with. */
    std::array<float, 2> m_levels{};
    /** Of the oldest unfinished block, the passes taken over all channels, or -1 before it is readied. */
    int m_stepsTaken = -1;
    /** Whether the pass being taken has its model and is rebuilding, and the work it has taken. */
    bool m_stepStarted = false;
    double m_stepWork = 0.0;
    double m_callWork = 0.0;
    /** The work of the oldest unfinished block so far, what its passes were estimated to take
        when it was readied, and the work of the block before when readied the same way. */
    double m_blockWork = 0.0;
    double m_blockEstimate = 0.0;
    double m_lastBlockWork = 0.0;
    /** The work of the blocks before readied the same way, averaged over the last few. */
    double m_meanBlockWork = 0.0;
    /** Of the blocks before: their work over their estimate, averaged over the last few readied
        the same way, or negative when there is none. Blocks of the same material and settings
        come close to each other. */
    double m_workRatio = -1.0;
    /** Whether the oldest unfinished block was readied otherwise than the block before, and
        whether any of its passes is done. */
    bool m_freshBlock = true;
    bool m_stepsDone = false;
    /** The levels, the passes and the input gain the block before was readied with. */
    std::array<float, 4> m_blockSettings{};
    ClipInterpolator m_interpolator;
};
} // namespace velmor::audio
