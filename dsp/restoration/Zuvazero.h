#pragma once

#include "dsp/blocks/MapScale.h"
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "dsp/restoration/NoiseEstimator.h"
#include "dsp/signal/SignalQueue.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace velmor::files
{
class InputStream;
}

namespace velmor::audio
{
/** Removes broadband and tonal noise by spectral gain: each bin is compared with a noise
    threshold from a learned, loaded or continuously followed noise profile, and attenuated by up
    to a set maximum with a soft knee. Gains are smoothed on a Bark scale (except in tonal noise
    bins) and over frames with a reaction time that shortens at transients. */
class Zuvazero : public BaseSpectralProcessor
{
public:
    enum class NoiseProfileMode : int
    {
        Adaptive,
        Static,
        Learn,
        Dynamic
    };
    enum class EstimationMode : int
    {
        Broadband,
        Combined
    };
    enum ParameterId
    {
        reduction,
        softKnee,
        maximumAttenuation,
        reactionTime,
        noiseProfileMode,
        estimationMode,
        adaptationTime,
        msMode,
        soloNoise,
        emphasis,
        lowShelfFrequency,
        lowShelfGain,
        lowShelfSlope,
        lowMidFrequency,
        lowMidGain,
        lowMidBandwidth,
        highMidFrequency,
        highMidGain,
        highMidBandwidth,
        highShelfFrequency,
        highShelfGain,
        highShelfSlope
    };

    static constexpr velmor::UUID m_uuid{0x5C1D2E60, 0x7A41, 0x4B8E, {0x9F, 0x20, 0x31, 0x6C, 0x0B, 0x58, 0xD4, 0x13}};

    Zuvazero();
    ~Zuvazero() override;

    /** Refuses, before anything is stored or announced, formats whose input and output differ
        in channel count or rate, and formats without channels. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    /** Switching from "Adaptive" to "Static" freezes the thresholds of the latest frame as the
        profile. */
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    void reset() override;
    /** With bypass the frames are still analysed, and the output is the input itself, delayed
        alike. */
    Signal32 process(const Signal32& input, bool bypass) override;
    std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    std::string getName() const override { return "DuVirur 2"; }
    velmor::UUID getUniqueIdentifier() const override { return m_uuid; }

    /** The thresholds of the latest frame with "Reduction" and the emphasis applied. */
    Signal32 getCurrentNoiseThresholds() const;
    /** Installs a profile, brought to the current format. Must not be null. */
    void setNoiseHistogram(std::unique_ptr<NoiseHistogram> histogram);
    /** Reads a tagged profile. Everything is checked first: a refused profile leaves the
        current one in place, and getProfileError says why. A magnitude form must match the
        current channels and bins. */
    bool loadHistogramFromStream(files::InputStream* stream);
    const std::string& getProfileError() const { return m_profileError; }

    /** Under the processor's lock: the estimator, for owners that store its profile. */
    template <typename F> auto withEstimator(F&& f) const
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return f(m_noiseEstimator);
    }
    Signal32 getInputEnvelope() const;

    /** The raw gain per bin for magnitudes X and scaled thresholds T. */
    Signal32 createGainFactors(const Signal32& x, const Signal32& thresholds) const;
    /** The emphasis curve (1 x n linear gains) at the given frequencies. */
    Signal32 getEmphasisGains(const std::vector<float>& frequencies) const;

private:
    float value(int id) const { return parameterAt(id)->getAsFloatValue(); }
    NoiseProfileMode profileMode() const;
    Signal32 getThresholdMagnitudes(const Signal32& x);
    Signal32 dynamicThresholds(const Signal32& x);
    /** The spectrum with the gains for magnitudes x and thresholds applied. */
    ComplexSignal32 duvirurBlock(const ComplexSignal32& spectrum, const Signal32& x, const Signal32& thresholds);
    void prepareGainStage();
    void applyParameterChanges();

    std::vector<std::unique_ptr<ProcessorParameter>> m_ownedParameters;
    NoiseEstimator m_noiseEstimator;
    Signal32 m_currentNoiseThresholds;
    Signal32 m_previousMagnitudes;
    ComplexSignal32 m_previousSpectrum;
    Signal32 m_previousThresholds;
    Signal32 m_olderThresholds;
    Signal32 m_inputEnvelope;
    int m_frameCounter = 0;

    std::vector<float> m_binFrequencies;
    Signal32 m_emphasisGains;
    MapScale m_binsToBark;
    MapScale m_barkToBins;
    std::vector<float> m_barkSmoothingKernel;
    std::deque<Signal32> m_gainHistory;
    float m_previousFrameSum = 0.0f;
    std::string m_profileError;
    /** The raw input, from which a bypassed stream is taken exactly. */
    SignalQueue<Signal32> m_dryQueue;
};
} // namespace velmor::audio
