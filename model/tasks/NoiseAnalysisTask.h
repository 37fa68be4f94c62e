#pragma once

#include "dsp/blocks/FourierTransform.h"
#include "dsp/restoration/denoise/NoiseEstimator.h"
#include "dsp/signal/ComplexSignal32.h"
#include "model/tasks/BaseAnalysisTask.h"

namespace velmor::editing
{
/** Learns a noise profile from a clip through the same short-time spectra as the spectral
    de-noiser. Over the whole clip (wholeClip set) the estimator looks for the noise floor in mixed
    material; over a selection it takes everything as noise. Stereo is analysed as mid and side. */
class NoiseAnalysisTask : public BaseAnalysisTask
{
public:
    NoiseAnalysisTask(std::shared_ptr<audio::AudioClip> clip, const Selection& selection, BaseTask::Listener* listener,
                      bool wholeClip);

    void beginAnalysis(const audio::AudioFormat& format) override;
    void analyze(const audio::Signal32& block) override;
    void endAnalysis() override {}
    /** The estimated noise magnitudes: channels by block size / 2 + 1. */
    std::shared_ptr<AnalysisResult> getResult() override;

    /** The power of two nearest to a 25th of the rate, the smaller one on a tie. */
    static int frameSizeFor(double sampleRate);

    bool m_wholeClip;
    audio::NoiseEstimator m_estimator;
    double m_sampleRate = 0.0;

private:
    audio::FourierTransform m_transform;
    audio::Signal32 m_window;
    bool m_midSide = false;
    audio::Signal32 m_frame;
    audio::ComplexSignal32 m_spectrum;
};
} // namespace velmor::editing
