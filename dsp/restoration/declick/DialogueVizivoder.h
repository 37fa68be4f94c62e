#pragma once

#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/processor/OwnedParameters.h"

#include <memory>
#include <string>
#include <vector>

namespace velmor::audio
{
/** Removes short clicks from dialogue on spectral magnitudes alone: a click is magnitude in one
    frame that the frames two hops before and after do not have. Per bin the excess of the
    centre frame over the smaller neighbour is removed where it is sharply peaked in time, within
    an optional low-cut and high-cut band, and only when the removed energy is centred above the
    detection frequency. The output is aligned with the input and trails it by five hops. */
class DialogueVizivoder : public BaseSpectralProcessor
{
public:
    enum ParameterId
    {
        sensitivity,
        clickExpand,
        enableLowCut,
        lowCutFrequency,
        lowCutSlope,
        enableHighCut,
        highCutFrequency,
        highCutSlope,
        soloNoise,
        detectionFrequency
    };
    static constexpr int historyLength = 5;

    DialogueVizivoder();
    ~DialogueVizivoder() override;

    /** Refuses formats whose input and output differ in channel count or rate, and formats
        without channels; the previous configuration then stays. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    void reset() override;
    /** With bypass the frames still enter the history, and the output is the input itself. */
    Signal32 process(const Signal32& input, bool bypass) override;
    /** The single-block form on the first input. */
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    /** Once the history holds two frames every frame gives one spectrum: it is written in place. */
    bool processInPlace(ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    std::string getName() const override { return "ViZivod:Dialogue"; }

    /** Rebuilds the per-bin weights from the low-cut and high-cut settings. */
    void updateFrequencyWeighting();
    /** The per-bin weights (channels x bins). */
    Signal32 getFrequencyWeighting() const;

private:
    float value(int id) const { return parameterAt(id)->getAsFloatValue(); }
    bool isOn(int id) const { return value(id) >= 0.5f; }
    /** Centred convolution across bins with the smoother, edge values repeated, into out. */
    void smooth(const Signal32& x, Signal32& out) const;
    /** Enters the frame into the history and writes the repaired centre frame to out; false
        (out untouched) while the history has fewer than two earlier frames. out may be spectrum. */
    bool repairFrame(const ComplexSignal32& spectrum, bool bypass, ComplexSignal32& out);
    /** Queues the raw input; takes count samples from the front (into m_dryOutput when keep). */
    void queueDry(const Signal32& input);
    void takeDry(int count, bool keep);

    OwnedParameters m_parameters;
    std::vector<Signal32> m_magnitudeHistory;
    std::vector<ComplexSignal32> m_phaseHistory;
    /** Ring position of the newest frame, and frames seen since the reset (counted up to 5). */
    int m_ringPosition = 0;
    int m_framesSeen = 0;
    Signal32 m_frequencyWeighting;
    std::vector<float> m_binSmoother;
    std::vector<float> m_binFrequencies;
    Signal32 m_previousCurvature;
    Signal32 m_detectionEnvelope;
    // Working spectra of a frame, kept so that steady frames allocate nothing.
    Signal32 m_excess;
    Signal32 m_curvature;
    Signal32 m_gain;
    Signal32 m_smoothedExcess;
    /** The louder of the two neighbours and the centre frame, smoothed across bins: a click is
        absent from both neighbours, a drum's or a consonant's attack rings on into the later one. */
    Signal32 m_louderNeighbour;
    Signal32 m_smoothedLouder;
    Signal32 m_smoothedCentre;
    Signal32 m_detection;
    Signal32 m_weighted;
    Signal32 m_repaired;
    /** The raw input, from which a bypassed stream is taken exactly: a first-in, first-out
        queue of m_dryCount samples from m_dryStart, sized at format time. */
    Signal32 m_dry;
    int m_dryStart = 0;
    int m_dryCount = 0;
    Signal32 m_dryOutput;
};
} // namespace velmor::audio
