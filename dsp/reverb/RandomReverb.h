#pragma once

#include "dsp/blocks/FirFilter.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/MapScale.h"
#include "dsp/blocks/NoiseGenerator.h"
#include "dsp/restoration/SampleFifo.h"
#include "dsp/reverb/BaseLateReverb.h"
#include "dsp/reverb/Panning.h"
#include "dsp/reverb/UpdateClock.h"
#include "dsp/signal/ComplexSignal32.h"

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::audio
{
/** Late reverb synthesised from noise: every hop of 50 ms a per-bin envelope follows the input's
    magnitude spectrum (rising at the bloom rate, falling at the reverb time shaped by the decay
    equaliser) and scales a fresh noise spectrum, overlap-added into the output. The spectral
    path lags one hop plus one frame; the early tail it hands to the early reflections covers
    that lag. */
class RandomReverb : public BaseLateReverb
{
public:
    enum ParameterIndex
    {
        spread = 12,
        swirl = 14,
        bloom = 15,
        reverbLeftRightPan = 81,
        reverbBackFrontPan,
        reverbBottomTopPan,
        reverbLeftRightDivergence,
        reverbBackFrontDivergence,
        reverbBottomTopDivergence,
        numParameters
    };

    RandomReverb();
    ~RandomReverb() override;

    /** False for unequal or unusable rates and for formats without speakers. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void reset() override;
    /** Returns as many samples as given; bypass is ignored. Before a format, silence. */
    Signal32 process(const Signal32& input, bool bypass) override;
    void process(const Signal32& input, Signal32& output) override;
    std::string getName() const override { return "Spectral late reverb"; }

    int getMinimumEarlyReflectionLength() const override { return m_hop + m_frame; }
    std::vector<Signal32> getEarlyReflectionsIRs(const std::vector<Signal32>& irs) override;
    /** The decay curve and the level equalisers' response, designed here and swapped in. */
    void rebuild() override;
    /** Makes the first decay and equaliser curves while idle beside the other reverb, so that
        switching to this one designs nothing while processing; later ones come from rebuild. */
    void prepareIdle(int blockSize) override;
    /** Makes the first curves while this reverb is in use but has not yet run, so that its first
        block designs nothing unless a parameter changed in between. */
    void prepareFirstCurves();

    int getHop() const { return m_hop; }
    int getFrame() const { return m_frame; }
    int getFftSize() const { return m_fftSize; }
    int getNumBins() const { return m_bins; }
    int getNumLogPoints() const { return m_logPoints; }

private:
    void updateParameters();
    /** Both curves for the parameters as they are now, which are noted. */
    void designCurves();
    /** Curves made ahead no longer fit the parameters; clears the note that they were made
        ahead. */
    bool takeStaleAheadCurves();
    void rebuildSwirlFilters();
    /** The per-bin decay factor per hop, on the linear bins. */
    Signal32 designDecay(const std::vector<float>& frequencies, int hop, double rate) const;
    void computeNoiseSpectrum();
    void popNoiseSpectrum();
    void synthesiseFrame();
    /** The decay curve on the bins the envelope is kept on. */
    const Signal32& decayCurve() const { return m_swirlActive ? m_decayLog : m_decayLinear; }

    std::recursive_mutex m_mutex;
    /** What the early tail needs of the format, copied whole under the lock. */
    struct EarlyTailFormat
    {
        AudioFormat input;
        int hop = 0;
        int frame = 0;
    };

    /** Guards the panning and the early tail's format, which the early-reflection builder reads
        from its own thread while the owner may set a new format. */
    std::mutex m_panningMutex;
    Panning m_panning;
    EarlyTailFormat m_earlyTail;
    NoiseGenerator m_noise;
    // Rings and working blocks kept from block to block, so that steady processing allocates
    // nothing.
    SampleFifo m_inputQueue;
    SampleFifo m_outputQueue;
    SampleFifo m_noiseQueue;
    Signal32 m_inputFrame;
    Signal32 m_noiseBlock;
    Signal32 m_noiseFrame;
    Signal32 m_hopBlock;
    Signal32 m_magnitude;
    Signal32 m_firstMagnitude;
    Signal32 m_secondMagnitude;
    ComplexSignal32 m_outputSpectrum;
    std::vector<std::complex<float>> m_side;
    FourierTransform m_transform;
    Signal32 m_envelope;
    Signal32 m_secondEnvelope;
    /** The decay curve on the linear bins and on the log points, both kept so that switching
        swirl on or off needs no design. */
    Signal32 m_decayLinear;
    Signal32 m_decayLog;
    /** Working blocks of the swirl paths, sized for the larger of bins and log points. */
    Signal32 m_logMagnitude;
    Signal32 m_scratch;
    Signal32 m_eqResponse;
    std::vector<float> m_analysisWindow;
    std::vector<float> m_noiseWindow;
    std::vector<float> m_synthesisWindow;
    /** Noise spectra waiting for their frame, a ring of m_numNoiseSpectra from m_firstNoiseSpectrum. */
    std::array<ComplexSignal32, 4> m_noiseSpectra;
    int m_firstNoiseSpectrum = 0;
    int m_numNoiseSpectra = 0;
    Signal32 m_paddedFrame;
    ComplexSignal32 m_inputSpectrum;
    Signal32 m_inverse;
    Signal32 m_accumulator;
    /** The silence a reset starts the input with, and the output of the frames that hold only
        silence. */
    Signal32 m_silentStart;
    Signal32 m_silentOutput;
    /** The noise generator and queue as they stand before the first spectrum a reset needs,
        made with the format: a reset copies them instead of generating and transforming noise
        that only frames of silence would carry. */
    NoiseGenerator m_freshNoise;
    Signal32 m_freshNoiseQueue;
    /** Set by a reset: the next block sets the envelopes as the first two frames, which hold
        only the silent start, would have left them. */
    bool m_silentFramesPending = false;
    /** Kernels run along frequency: a few taps, by direct sums. */
    std::vector<float> m_smoothing;
    std::vector<float> m_sharpening;
    bool m_smoothingIsIdentity = true;
    bool m_sharpeningIsIdentity = true;
    velmor::MapScale m_linearToLog;
    velmor::MapScale m_logToLinear;
    std::vector<float> m_binFrequencies;
    bool m_swirlActive = false;
    // Curves made before the first block, and the parameters they were made for.
    bool m_curvesAhead = false;
    std::array<float, numParameters> m_curvesFor{};
    UpdateClock m_sinceUpdate;
    int m_hop = 0;
    int m_frame = 0;
    int m_fftSize = 0;
    int m_bins = 0;
    int m_logPoints = 0;
    bool m_ready = false;
    std::array<TypedProcessorParameter<float>, 9> m_own;
};
} // namespace velmor::audio
