#pragma once

#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "dsp/signal/Signal32.h"
#include "dsp/signal/Signal64.h"
#include "dsp/signal/SignalQueue.h"

#include <memory>
#include <mutex>

namespace velmor::audio
{
/** Converts a stream from the input to the output sample rate and, through the pitch scale,
    plays it faster or slower, interpolating with a polyphase table of Gaussian-windowed sincs in
    double precision.

    The output is aligned with the input: output sample k is input time k times the step. The
    kernel looks floor(L / 2) + 1 samples ahead, which is the reported processing delay; that many
    further input samples push every earlier one out. reset and flush drop what is held back.

    Tables are built when the format or a parameter is set, never inside process: a new table
    takes effect at the next block. The storage for input blocks up to the estimated block size
    (at least 4096 samples) is made with them, for the steps of the tables, so that neither
    process nor reset allocates. High quality (for the conversions the system makes itself)
    uses one table row per output phase when the step is a ratio of small integers, so no phase
    is rounded, and a kernel long enough to keep the error below -110 dB up to 18 kHz.
*/
class SampleRateConversion : public BaseAudioProcessor
{
public:
    enum ParameterIndex
    {
        pitchScaleIndex,
        filterLengthIndex,
        cutOffScalingIndex,
        upSamplingFactorIndex,
        linearInterpolationIndex
    };

    enum class Quality
    {
        /** The parameters alone decide the kernel and the phase count. */
        standard,
        /** Exact phases where the step allows, and at least the high-quality kernel length. */
        high
    };

    SampleRateConversion();
    ~SampleRateConversion() override;

    /** Refuses (false, nothing changed) formats with different channel counts or a sample rate
        that is not positive. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    /** Empties the input and primes it with floor(L / 2) zeros; the read position becomes 0. */
    void reset() override;
    /** The same as reset: held-back samples belong to the stream before a seek. */
    void flush() override;
    /** With bypass the pitch scale is left out: equal rates pass the input through (aligned, as
        at a step of 1), different rates are still converted. */
    Signal32 process(const Signal32& input, bool bypass) override;
    std::string getName() const override;
    /** Builds the tables for a changed pitch or filter setting here, outside process. */
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    /** Sizes the storage for blocks of this many samples too. */
    void setEstimatedBlockSize(int samples) override;
    /** Sizes the outputs' storage for this many outputs a block, whatever the step, instead of for
        an estimated block at the step of the tables; 0 (the default) lifts the bound. For a caller
        whose blocks shrink as the step does, as a view of a fixed width at any zoom: the storage
        is then made once, not again for every slower pitch. A block past the bound still comes
        out whole, its storage grown in process. */
    void setMaximumOutputs(int samples);

    /** Rebuilds the tables; the stream position is kept. */
    void setQuality(Quality quality);
    Quality getQuality() const;

    /** Rebuilds the filter length, the phase mask and the sinc table from the parameters and
        formats. */
    void updateSincTables();

    /** Taps per kernel, in input samples. */
    int getFilterLength() const;
    /** Rows of the table: the up-sampling factor in use (a power of two), or in high quality
        the denominator of an exact step. */
    int getNumPhases() const;
    /** How many tables process had to build itself; 0 unless a parameter changed without
        setParameterValue. */
    int getNumOfTableBuildsInProcess() const;

private:
    struct Settings
    {
        double inputRate = 0.0;
        double outputRate = 0.0;
        float pitch = 0.0f;
        float filterLengthMs = 0.0f;
        float cutOffScaling = 0.0f;
        int upSamplingFactor = 0;
        Quality quality = Quality::standard;
        bool operator==(const Settings& other) const;
    };

    /** One polyphase table with what it was built from. Immutable once built, so that a new
        one can be made without the lock and swapped in. */
    struct Kernel
    {
        Settings settings;
        double step = 0.0;
        int length = 0;
        int phaseMask = 0;
        int phaseShift = 0;
        int identityPhase = -1;
        // The step as down / up in lowest terms when the table has one row per output phase.
        long long up = 0;
        long long down = 0;
        // High quality without exact phases interpolates between rows.
        bool interpolate = false;
        Signal64 table;
    };
    struct KernelPair
    {
        std::shared_ptr<const Kernel> converting;
        std::shared_ptr<const Kernel> bypassed;
    };

    Settings currentSettings() const;
    double effectivePitch() const;
    static KernelPair buildKernels(const Settings& settings);
    static std::shared_ptr<const Kernel> buildKernel(const Settings& settings, double step);
    void install(KernelPair kernels);
    /** Samples the queue and the working blocks need for the kernels' steps and the largest
        block expected. */
    struct Room
    {
        int channels = 0;
        int queued = 0;
        int outputs = 0;
    };
    Room roomFor(const KernelPair& kernels) const;
    /** Storage made for a room without the lock, taken over under it. */
    struct Storage
    {
        Room room;
        SignalQueue<Signal32> inputQueue;
        Signal32 queueBlock;
        Signal64 queueCopy;
        Signal64 output;
        Signal32 result;
    };
    static Storage makeStorage(const Room& room);
    /** Sizes a queue and working blocks for a room. */
    static void size(const Room& room, SignalQueue<Signal32>& inputQueue, Signal32& queueBlock, Signal64& queueCopy,
                     Signal64& output, Signal32& result);
    /** Takes over the parts of storage that are larger than those in use, keeping the queued
        samples; storage is left with what it replaced, to be released by the caller. */
    void takeOver(Storage& storage);
    /** Sizes the queue and the working blocks for the kernels, in place. */
    void reserveFor(const KernelPair& kernels);
    void convert(const Kernel& kernel, int channels, int n, double& position);

    TypedProcessorParameter<float> m_pitchScale;
    TypedProcessorParameter<float> m_filterLengthMs;
    TypedProcessorParameter<float> m_cutOffScaling;
    TypedProcessorParameter<int> m_upSamplingFactor;
    BoolProcessorParameter m_linearInterpolation;

    mutable std::recursive_mutex m_mutex;
    Quality m_quality = Quality::standard;
    int m_filterLength = 0;
    KernelPair m_kernels;
    KernelPair m_pending;
    int m_buildsInProcess = 0;
    SignalQueue<Signal32> m_inputQueue;
    /** What the queue and the working blocks have room for. */
    Room m_room;
    double m_readPosition = 0.0;
    // The read position as a count of 1 / up when the kernel in use has exact phases.
    long long m_phaseCount = 0;
    // The denominator m_phaseCount counts in; 0 when it is not in use.
    long long m_phaseUp = 0;
    Signal64 m_queueCopy;
    Signal64 m_output;
    /** The returned block; its storage is reused once the caller has let go of the previous one. */
    Signal32 m_result;
    Signal32 m_queueBlock;
    int m_maximumOutputs = 0;
};
} // namespace velmor::audio
