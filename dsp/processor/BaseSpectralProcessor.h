#pragma once

#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/PairedFourierTransform.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal32.h"

#include <mutex>
#include <vector>

namespace velmor::audio
{
/** The power of two nearest to target, the smaller one on a tie; 0 for targets below 1. The
    shared rule for frame and block sizes. */
int nearestPowerOfTwo(int target);

/** The short-time Fourier base of every spectral processor.

    The stream is cut into frames of N samples at a hop of h, each frame windowed and
    transformed; the subclass turns each spectrum into zero or more spectra, which are
    transformed back, windowed again and overlap-added. With the default windows an identity
    subclass reproduces its input exactly, aligned with it: output sample t is input sample t,
    and (L + K + 1) h further input samples push every earlier one out.

    A subclass configures the frames in its setFormat, holding m_mutex, with configureFrames.
    Until then (N = 0) the stream passes through untouched.
*/
class BaseSpectralProcessor : public BaseAudioProcessor
{
public:
    BaseSpectralProcessor() = default;
    ~BaseSpectralProcessor() override;

    ProcessingInfo getProcessingInfo() const override;
    /** Only flushes. */
    void reset() override;
    /** Drops all buffered input and frames and primes the input with N - (L + 1) h zeros. */
    void flush() override;
    /** A whole number of hops of the input's channel count, possibly none. bypass is only handed
        on to the spectral process. */
    Signal32 process(const Signal32& input, bool bypass) override;
    // The spectral overload below would otherwise hide the list form.
    using BaseAudioProcessor::process;

    /** The spectra to synthesise for one frame, usually one, each of the input's channel count
        and N/2 + 1 bins. frame is the windowed frame, or the raw one without m_passWindowedFrame. */
    virtual std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32& frame,
                                                 bool bypass) = 0;
    /** For subclasses that turn every frame into exactly one spectrum without allocating: writes
        it over spectrum, which is then transformed back in place, and returns true. The default
        returns false, and the list form above is called instead. A channel may instead be handed
        over in the time domain, with takeWindowedFrame or timeDomainResult. */
    virtual bool processInPlace(ComplexSignal32& spectrum, const Signal32& frame, bool bypass);
    /** Computes the windows, m_synthesisOffset and m_overlapCount from m_frameSize, m_hopSize and
        m_lowLatencyWindow. Does not lock: its callers hold m_mutex. */
    virtual void generateWindows();

    /** h: the samples between frames; 0 until configured. */
    int getHopSize() const noexcept { return m_hopSize; }
    /** The window each frame is analysed with, one row per channel. */
    const Signal32& getAnalysisWindow() const { return m_analysisWindow; }

protected:
    /** Stores N and h, plans the FFT of length N, generates the windows and resets. Refuses (false, unconfigured) a
       frame size below 1, a hop below 1 and, for the default windows, a hop above N / 2. */
    bool configureFrames(int frameSize, int hopSize);

    /** From processInPlace, called by process: channel c's result is the windowed frame itself,
        and its spectrum is not transformed back. False, and nothing is changed, when the caller is
        not process (the spectrum is then the result). */
    bool takeWindowedFrame(int c);
    /** From processInPlace, called by process: where channel c's result is to be written in the
        time domain, N samples at the windowed frame's scale (the inverse transform's over N); its
        spectrum is then not transformed back. nullptr when the caller is not process. */
    float* timeDomainResult(int c);

    bool m_passWindowedFrame = true;
    /** Transforms channels two at a time (see PairedFourierTransform): about half the cost of
        the transforms, but each channel of a pair carries the other's rounding errors. Set before
        configureFrames. */
    bool m_pairChannels = false;
    /** False for a subclass that neither reads the frame handed to process nor takes it as a
        result (takeWindowedFrame): paired channels then go to the transform without their
        windowed frame being kept. */
    bool m_readsFrame = true;
    bool m_lowLatencyWindow = true;
    int m_frameSize = 0;
    int m_hopSize = 0;
    /** L: hops between the end of the synthesis support and the end of the frame. */
    int m_synthesisOffset = 0;
    /** K: frames overlap-added into each output hop. */
    int m_overlapCount = 2;
    Signal32 m_analysisWindow;
    Signal32 m_synthesisWindow;
    FourierTransform m_fft;
    PairedFourierTransform m_pairedFft;
    mutable std::recursive_mutex m_mutex;

    /** Input samples not yet framed. */
    int getNumQueuedInput() const noexcept { return m_inputEnd - m_inputStart; }

private:
    bool isConfigured() const;
    /** Whether channels c and c + 1 go through the paired transform. */
    bool pairsAt(int c, int channels) const
    {
        return m_pairChannels && c + 1 < channels && m_pairedFft.getLength() == m_frameSize;
    }
    /** Queues the input behind what is not yet framed; missing channels are silent. */
    void appendInput(const Signal32& input, int channels);
    /** Leaves spectrum's samples undefined. */
    void synthesise(ComplexSignal32& spectrum, int channels);
    /** Where each channel of an in-place result lies. */
    enum class ResultIn : char
    {
        spectrum,
        windowedFrame,
        timeDomain
    };
    ResultIn resultIn(int c) const
    {
        return c < static_cast<int>(m_resultIn.size()) ? m_resultIn[static_cast<size_t>(c)] : ResultIn::spectrum;
    }
    /** Room in the overlap-add sum for one more frame's hop, moving or growing it as needed. */
    void makeRoomForHop(int channels);

    // Input not yet framed: samples m_inputStart to m_inputEnd of each channel, contiguous so that
    // frames are windowed where they lie.
    Signal32 m_input;
    int m_inputStart = 0;
    int m_inputEnd = 0;
    // Work buffers kept between frames so that framing allocates nothing in the steady state.
    Signal32 m_frame;
    Signal32 m_windowedFrame;
    ComplexSignal32 m_spectrum;
    Signal32 m_inverse;
    /** Per channel of the frame in hand, set by processInPlace; empty outside it, which is how
        takeWindowedFrame and timeDomainResult know their caller. */
    std::vector<ResultIn> m_resultIn;
    /** Per output channel of the frame in synthesis: whether a paired inverse has overlap-added it. */
    std::vector<char> m_added;
    /** The synthesis window times N, for results in the time domain. */
    Signal32 m_scaledSynthesisWindow;
    // Overlap-add sums of the output hops from the oldest one not yet returned on, one hop per
    // synthesised frame: m_pendingHops hops from m_overlapStart. A hop is returned once the frames
    // that follow it can add nothing more, which keeps the delay of the frame queue it replaces.
    Signal32 m_overlap;
    // The returned hops; its storage is reused once the caller has let go of the previous block.
    Signal32 m_output;
    int m_overlapStart = 0;
    int m_pendingHops = 0;
};
} // namespace velmor::audio
