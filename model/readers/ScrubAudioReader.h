#pragma once

#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/NoiseGenerator.h"
#include "dsp/processor/BaseAudioReader.h"
#include "dsp/signal/Signal32.h"
#include "dsp/signal/SignalQueue.h"

#include <complex>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor::audio
{
/** Makes scrubbing audible: the short stretch around the position keeps sounding as a frozen
    spectrum, its strongest peaks as steady oscillators and the rest as noise of the same
    spectral envelope, for as long as the position is held.

    setPosition comes from the message thread, read from the thread that plays the reader; the
    analysis runs outside the lock, so a new position never holds up the sound for long. */
class ScrubAudioReader : public BaseAudioReader
{
public:
    struct OscillatorState
    {
        float magnitude = 0.0f;
        int bin = 0;
        std::complex<float> rotation; // phase step per synthesised frame
        std::complex<float> phasor;   // current phase
    };

    /** Throws std::invalid_argument without a source. */
    explicit ScrubAudioReader(std::shared_ptr<BaseAudioReader> source, unsigned seed = std::random_device{}());

    bool canSeek() const override { return true; }
    /** Analyses the audio around the position; what read produces changes at once. */
    bool setPosition(int64_t position) override;
    int64_t getPosition() const override;
    int64_t getNumOfSourceSamples() const override;
    /** Fills the whole block with the frozen spectrum; the position stays. */
    int read(Signal32& out) override;

    int getFrameSize() const { return m_frameSize; }
    /** The oscillators found at the position, per channel. */
    std::vector<std::vector<OscillatorState>> getPeaks() const;

    /** The power of two nearest to a 25th of the rate, the smaller one on a tie. */
    static int frameSizeFor(double sampleRate);

private:
    void synthesiseFrame();

    mutable std::mutex m_lock; // the analysis results and the synthesis state
    std::shared_ptr<BaseAudioReader> m_source;
    std::mutex m_analysisLock; // the source and the analysis transform
    std::atomic<int64_t> m_position{0};
    int m_frameSize = 0;
    int m_bins = 0;
    Signal32 m_residualMagnitudes;
    Signal32 m_noiseWindow;
    Signal32 m_peakWindow;
    Signal32 m_overlap;
    SignalQueue<Signal32> m_output;
    FourierTransform m_analysisTransform;
    FourierTransform m_synthesisTransform;
    NoiseGenerator m_phaseNoise;
    NoiseGenerator m_magnitudeNoise;
    std::vector<std::vector<OscillatorState>> m_peaks;
};
} // namespace velmor::audio
