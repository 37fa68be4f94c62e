/*
 * Turns each block of a clip into a windowed magnitude spectrum and feeds it to a noise estimator.
 * beginAnalysis must run first, as it sizes the buffers and sets up the estimator, window and
 * transform that analyze relies on. The estimator gathers the profile across the blocks, and
 * getResult reads it out.
 */
#include "model/tasks/NoiseAnalysisTask.h"

#include "core/localization/Translator.h"
#include "dsp/restoration/denoise/Zuvazero.h"
#include "dsp/signal/ComplexSignal32.h"

#include <cmath>

namespace velmor::editing
{
NoiseAnalysisTask::NoiseAnalysisTask(std::shared_ptr<audio::AudioClip> clip, const Selection& selection,
                                     BaseTask::Listener* listener, bool wholeClip)
    : BaseAnalysisTask(localization::translate("Analyzing noise"), std::move(clip), selection, listener),
      m_wholeClip(wholeClip)
{
}

// At 48000 the target is 1920, which is nearer to 2048 than to 1024. At 38400 it is 1536, exactly
// between the two, and the strict comparison picks 1024. A rate that is not finite or not positive
// gives 1.
int NoiseAnalysisTask::frameSizeFor(double sampleRate)
{
    const auto n = static_cast<long long>(std::isfinite(sampleRate) && sampleRate > 0 ? sampleRate / 25.0 : 1.0);
    long long p = 1;
    while (p < n && p < (1 << 20))
        p *= 2;
    return static_cast<int>(std::llabs(p - n) < std::llabs(p / 2 - n) ? p : std::max(p / 2, 1LL));
}

void NoiseAnalysisTask::beginAnalysis(const audio::AudioFormat& format)
{
    m_sampleRate = format.getSampleRate();
    m_blockSize = frameSizeFor(m_sampleRate);
    // A quarter hop makes each sample fall into about four frames; the minimum of 1 keeps tiny
    // frames from stopping the base loop.
    m_hopSize = std::max(m_blockSize / 4, 1);

    m_estimator.speakers = format.getSpeakers();
    m_estimator.sampleRate = m_sampleRate;
    m_estimator.frameSize = m_blockSize;
    m_estimator.hopSize = m_hopSize;
    m_estimator.checkHistrogramFormat();
    m_estimator.analysisMode = m_wholeClip ? audio::NoiseEstimator::NoiseFloor : audio::NoiseEstimator::Learning;

    // The profile is learned through exactly the window of the de-noiser that will use it.
    audio::Zuvazero denoiser;
    denoiser.setFormat(format, format);
    m_window = denoiser.getAnalysisWindow();

    const int channels = format.getNumChannels();
    m_midSide = channels == 2;
    m_transform.allocate(m_blockSize);
    m_frame = audio::Signal32(channels, m_blockSize);
    // A real signal of n samples has n / 2 + 1 distinct bins, so 2048 samples need 1025.
    m_spectrum = audio::ComplexSignal32(channels, m_blockSize / 2 + 1);
}

void NoiseAnalysisTask::analyze(const audio::Signal32& block)
{
    // The loops below index all buffers by m_blockSize, so a block or window of another size is
    // skipped.
    if (block.getNumSamples() != m_blockSize || block.getNumChannels() != m_frame.getNumChannels() ||
        m_window.getNumSamples() != m_blockSize)
        return;
    const int channels = block.getNumChannels();
    constexpr float half = 0.70710677f;
    for (int c = 0; c < channels; ++c)
    {
        const float* in = block.getReadPointer(c);
        // When the window has fewer channels than the audio, its last channel serves the rest.
        const float* window = m_window.getReadPointer(std::min(c, m_window.getNumChannels() - 1));
        float* out = m_frame.getWritePointer(c);
        if (m_midSide)
        {
            const float* left = block.getReadPointer(0);
            const float* right = block.getReadPointer(1);
            // Channel 0 becomes the mid and channel 1 the side. The factor of 1 / sqrt(2) keeps
            // the total energy: 1 and 1 become about 1.414 and 0.
            const float sign = c == 0 ? 1.0f : -1.0f;
            for (int i = 0; i < m_blockSize; ++i)
                out[i] = (left[i] + sign * right[i]) * half * window[i];
        }
        else
            for (int i = 0; i < m_blockSize; ++i)
                out[i] = in[i] * window[i];
    }
    m_transform.forwardReal(m_frame, m_spectrum);
    m_estimator.analyze(m_spectrum.getMagnitudeSignal());
}

std::shared_ptr<AnalysisResult> NoiseAnalysisTask::getResult()
{
    auto result = std::make_shared<AnalysisResult>();
    result->m_kind = 0;
    result->m_result = m_estimator.getNoiseMagnitudes();
    return result;
}
} // namespace velmor::editing
