#pragma once

#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/IirFilter64.h"
#include "dsp/blocks/SinusoidalSynthesis.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/OwnedParameters.h"
#include "dsp/signal/SignalQueue.h"

#include <array>
#include <atomic>
#include <complex>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::audio
{
/** Removes mains hum: a fundamental with up to 96 harmonics (all, or the odd ones only).

    The fundamental actually present is tracked, from the harmonics' phases when re-synthesising
    and from a phase-vocoder estimate when notching, followed only as fast as "Adaptivity"
    allows and kept within the range of "Frequency". Each harmonic is removed either by a cascade
    of notches (no delay) or by re-synthesising it block by block from a narrow band-pass
    measurement and subtracting it, which delays the output by one block. */
class Dehummer : public BaseAudioProcessor
{
public:
    enum ParameterId
    {
        frequency,
        autoFineTune,
        sensitivity,
        adaptivity,
        harmonics,
        oddHarmonics,
        notchFilter,
        msMode,
        soloHum
    };
    static constexpr int maximumHarmonics = 96;

    Dehummer();
    ~Dehummer() override;

    /** Refuses formats whose input and output differ in channel count or rate, and formats
        without channels; the previous configuration then stays. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** Delay: none with the notches, one block otherwise. */
    ProcessingInfo getProcessingInfo() const override;
    /** A restored "Auto Fine-tune" never starts a fine-tune. */
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    void reset() override;
    void flush() override;
    /** With bypass the tracking goes on and the output is the input, delayed as reported. */
    Signal32 process(const Signal32& input, bool bypass) override;
    std::string getName() const override { return "VuZid 2"; }

    /** The fundamental the harmonics are removed at, in Hz. */
    float getTrackedFundamental() const;
    /** Smoothed input magnitudes, bin k at k x rate / (4 N1) Hz; empty before the first
        analysis frame. */
    Signal32 getHumSpectrum() const;
    /** Samples waiting for the next analysis frame. */
    int64_t getNumQueuedForAnalysis() const;

private:
    float value(int id) const { return parameterAt(id)->getAsFloatValue(); }
    bool isOn(int id) const { return value(id) >= 0.5f; }
    int harmonicNumber(int slot) const;
    void trackFundamental();
    /** Moves the tracked fundamental towards an estimate within the drift limit, or back
        towards "Frequency" when the estimate lies beyond it. */
    void followFundamental(float estimate, float gain);
    Signal32 processWithNotchFilters(const Signal32& input);
    Signal32 processWithSinusoidals(const Signal32& input);
    /** The sum of the harmonics' sinusoids for one block. */
    Signal32 synthesiseHum(const Signal32& block);

    OwnedParameters m_parameters;
    int m_channelCount = 0;
    double m_sampleRate = 0.0;
    int m_analysisSize = 0;
    int m_blockSize = 0;
    float m_trackedFundamental = 50.0f;
    /** The fundamental of the previous removal block, from which the harmonics' phases were
        predicted. */
    float m_blockFundamental = 50.0f;
    std::atomic<bool> m_fineTuneRequested{false};
    std::array<IirFilter64, maximumHarmonics> m_notches;
    std::array<SinusoidalSynthesis, maximumHarmonics> m_analysers;
    FourierTransform m_analysisTransform;
    FourierTransform m_spectrumTransform;
    std::vector<float> m_analysisWindow;
    std::vector<std::complex<float>> m_previousSpectrum;
    SignalQueue<Signal32> m_analysisQueue;
    SignalQueue<Signal32> m_removalInput;
    SignalQueue<Signal32> m_removalOutput;
    /** The raw input, from which a bypassed stream is taken exactly. */
    SignalQueue<Signal32> m_dryQueue;
    Signal32 m_humSpectrum;
    mutable std::mutex m_spectrumMutex;
    mutable std::recursive_mutex m_mutex;
};
} // namespace velmor::audio
