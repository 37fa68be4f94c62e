#pragma once

#include "dsp/blocks/FirFilter.h"
#include "dsp/blocks/SlidingFilter.h"
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/processor/TypedProcessorParameter.h"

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

    /** The envelope window in bins of this processor's own frame; 0 until formatted. */
    int getWindowLength() const noexcept { return m_windowLength; }

private:
    void updateFilters();
    Signal32 generatePeakEnvelope(const Signal32& magnitudes) const;

    TypedProcessorParameter<float> m_scaling;
    TypedProcessorParameter<float> m_width;
    int m_windowLength = 0;
    SlidingFilter<float> m_envelope;
    FirFilter m_gainSmoothing;
};
} // namespace velmor::audio
