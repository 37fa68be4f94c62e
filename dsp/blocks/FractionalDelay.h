#pragma once

#include "dsp/blocks/ModulationGenerator.h"
#include "dsp/signal/Signal32.h"

#include <array>
#include <vector>

namespace velmor::audio
{
/** Delays each channel by a time that varies from sample to sample, driven by a modulation
    generator (chorus, flanger, phaser, reverb modulation).

    The input is up-sampled by a small integer factor and interpolation-filtered, so that the
    variable read position falls between closely spaced samples, which are read by linear
    interpolation. Only the two up-sampled samples each output reads are computed (one polyphase
    branch each) from a ring of input samples sized at setFormat, so that processing allocates
    nothing. The owner calls setFormat, then setDelay, then process per block. */
class FractionalDelay
{
public:
    /** Every owner uses an up-sampling factor of 2 and a 15-tap interpolation filter. */
    FractionalDelay(int upsampling = 2, int filterLength = 15);

    /** Clears the history and builds the interpolation filter. The history holds
        maximumSpanSeconds (the longest delay plus twice the depth the owner will set); a longer
        span set later grows it then. */
    void setFormat(int channels, double sampleRate, double maximumSpanSeconds = 0.0);
    /** delay and depth in seconds, rate in Hz, phase in radians. The read offset moves over
        twice the depth around its centre, so the delay varies between delay and delay plus twice
        the depth, plus the filter's fixed latency. */
    void setDelay(float delay, ModulationGenerator::ModulationType type, float depth, float rate, double phase,
                  float spread);
    /** Drops the history, which the next process refills with silence. */
    void reset();
    /** reset, and the modulation starts again as setDelay left it, as in a new delay. */
    void restart();

    /** The object's channels (the input has at least as many) and the input's length. */
    Signal32 process(const Signal32& in);
    /** The same into out, whose storage is reused when large enough (the caller keeps it unshared). */
    void process(const Signal32& in, Signal32& out);
    /** Works out the sweeps of several delays for their next process of n samples together
        (sinusoids of one rate and depth turn side by side), giving the samples each would make. */
    static void makeSweeps(FractionalDelay* const* delays, int count, int n);
    /** Makes the working blocks for blocks of up to n samples now, so that processing them
        allocates nothing (for an owner that switches to this delay while it runs). */
    void prepareBlocks(int n);

    /** Up-sampled samples kept queued. */
    int getLatency() const noexcept { return m_latency; }
    /** Centre of the read offset in up-sampled samples. */
    float getCentre() const noexcept { return m_centre; }
    const Signal32& getInterpolationKernel() const noexcept { return m_kernel; }

private:
    int m_channels = 0;
    double m_sampleRate = 0.0;
    float m_delay = 0.0f;
    int m_latency = 0;
    int m_upsampling;
    int m_filterLength;
    /** Sizes the ring for a latency of this many up-sampled samples. */
    void reserveFor(int latency);

    /** Per channel, the input samples; a power-of-two length. */
    std::vector<std::vector<float>> m_ring;
    int m_ringMask = 0;
    int m_write = 0;
    Signal32 m_kernel;
    /** The kernel's taps in reverse order, so that a polyphase branch reads forwards. */
    std::vector<float> m_taps;
    /** Up-sampling by 2 with 15 taps, by the parity of the read: the taps for a whole read and
        their change towards the next one, over nine inputs. */
    std::array<std::array<float, 9>, 2> m_blendBase{};
    std::array<std::array<float, 9>, 2> m_blendSlope{};
    ModulationGenerator::ModulationType m_modulationType = ModulationGenerator::None;
    float m_depth = 0.0f;
    float m_rate = 0.0f;
    float m_spread = 0.0f;
    float m_centre = 0.0f;
    ModulationGenerator m_modulation;
    Signal<float> m_modulationBlock;
    /** The length of the sweep made ahead by makeSweeps for the next process, or 0. */
    int m_sweepMade = 0;
};
} // namespace velmor::audio
