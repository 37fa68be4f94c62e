#pragma once

#include "dsp/blocks/SlidingFilter.h"
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/processor/TypedProcessorParameter.h"

#include <vector>

namespace velmor::audio
{
/** Moves the spectral envelope (the formants) along the frequency axis and leaves the harmonics
    where they are. The envelope of each magnitude spectrum runs through its peaks (those largest
    over a third of "SmoothingWidth" hertz), straight in dB between them; each bin is multiplied
    by the smoothed ratio of the envelope read at the scaled frequency to the envelope itself.
    200 % moves the formants down an octave, 50 % up one, 100 % leaves the signal as it is.
    Frames of about 40 ms at half-frame hops. generateFormantSignal, the envelope the pitch
    shifter divides out, stays the sliding maximum over the whole width. */
class FormantScaling : public BaseSpectralProcessor
{
public:
    enum Parameters
    {
        formantScaling = 0,
        smoothingWidth = 1
    };

    FormantScaling();
    ~FormantScaling() override;

    /** Refuses only a frame size of 0 (rates below 25 Hz). */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    using BaseSpectralProcessor::process;
    std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    std::string getName() const override;

    /** The envelope of the magnitudes (channels x bins): each bin the largest magnitude within the
        window around it. Takes over a changed "SmoothingWidth" and consumes the changed marks. */
    Signal32 generateFormantSignal(const Signal32& magnitudes);
    /** The same into envelope, allocating nothing once the buffers have had their sizes. */
    void generateFormantSignal(const Signal32& magnitudes, Signal32& envelope);
    /** Storage for generateFormantSignal over spectra of channels x bins at the widest width (the
        format set), so that a change of width while processing allocates nothing. */
    void reserveEnvelope(int channels, int bins);
    bool processInPlace(ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;

    /** The envelope window in bins of this processor's own frame; 0 until formatted. */
    int getWindowLength() const noexcept { return m_windowLength; }

private:
    void updateFilters();
    void generatePeakEnvelope(const Signal32& magnitudes, Signal32& envelope) const;
    /** The gains in dB for the magnitudes in m_magnitudes, into m_gainDb (made linear in place
        when applied). */
    void computeGains(int channels, int bins);

    TypedProcessorParameter<float> m_scaling;
    TypedProcessorParameter<float> m_width;
    int m_windowLength = 0;
    SlidingFilter<float> m_envelope;
    /** The Hann kernel the gains in dB are smoothed with, edges extended. */
    std::vector<float> m_gainKernel;
    // Work buffers kept between frames so that a frame allocates nothing.
    Signal32 m_padded;
    Signal32 m_sliding;
    Signal32 m_magnitudes;
    Signal32 m_peakEnvelope;
    Signal32 m_ratioDb;
    Signal32 m_gainDb;
};
} // namespace velmor::audio
