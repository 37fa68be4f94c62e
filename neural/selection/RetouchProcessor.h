#pragma once

#include "dsp/blocks/FirFilter.h"
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "dsp/signal/SignalQueue.h"
#include "neural/selection/FrequencyScale.h"
#include "neural/selection/TimeFrequencyGeometry.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velmor::audio
{
class TimeFrequencyMask;

/** Pulls the spectrum inside a time-frequency selection towards a reference: the spectrum of a
    reference frame taken elsewhere (direction 0), or the level the current frame has at a
    reference frequency (direction 1).

    Every bin gets the gain (reference magnitude / magnitude) raised to selection weight x
    strength / 100, so the selection's edges blend into the untouched spectrum. Method 0 only
    attenuates and smooths the gains over 7 bins; method 1 also boosts and does not smooth.

    Only the change is resynthesised and added to the input, so samples whose frames the
    selection does not touch come out bit for bit as they went in.

    The owner sets the formats, the frequency scale, the selection, the other parameters and the
    reference, then the processing position, and streams, all on one thread.
*/
class RetouchProcessor : public BaseSpectralProcessor
{
public:
    enum class Direction : std::int32_t
    {
        ReferenceFrame = 0,
        ReferenceFrequency = 1
    };

    enum class Method : std::int32_t
    {
        Attenuate = 0,
        AttenuateAndBoost = 1
    };

    RetouchProcessor();
    ~RetouchProcessor() override;

    /** False when input and output differ in channel count or sample rate. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** Restarts the stream only; reference, selection and position stay. */
    void reset() override;
    void flush() override;
    void setProcessingPosition(int64_t position) override;
    Signal32 process(const Signal32& input, bool bypass) override;
    /** The change of the frame's spectrum (retouched minus original). */
    std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    std::string getName() const override { return "Retouch"; }

    /** Stores the reference frequency (Hz, direction 1); a signal of exactly one frame of the
        input's channel count becomes the reference frame (direction 0), any other changes
        nothing else. */
    void setReferenceSignal(Signal32 signal, float referenceFrequency);
    /** A geometry without polygons retouches the whole frame. */
    void setSelectionGeometry(const TimeFrequencyGeometry& geometry);

    TypedProcessorParameter<float> m_strength;
    TypedProcessorParameter<Direction> m_direction;
    TypedProcessorParameter<Method> m_method;
    TypedProcessorParameter<FrequencyScale> m_frequencyScale;

private:
    bool hasUsableInputFormat() const;
    void rebuildMask();
    bool hasReferenceFrame(int channels, int bins) const;

    int64_t m_position = 0;
    FirFilter m_smoothingFilter;
    TimeFrequencyGeometry m_geometry;
    std::unique_ptr<TimeFrequencyMask> m_mask;
    Signal32 m_referenceMagnitudes;
    Signal32 m_referencePhases;
    float m_referenceFrequency = 0.0f;
    std::vector<int32_t> m_peakBins;
    // Input waiting for the resynthesised change that lines up with it.
    SignalQueue<Signal32> m_dryQueue;
};
} // namespace velmor::audio
