/*
 * Turns the spot around one source position into a steady sound that lasts as long as it is read.
 * setPosition analyses two overlapping frames there and splits the spectrum into peaks, kept as
 * oscillators, and a residue of magnitudes. read calls synthesiseFrame until enough samples are
 * queued; each frame sums the oscillators and noise shaped by the residue, and overlaps the
 * previous one by half. read takes nothing from the source and leaves the position as it is.
 * m_lock guards the state the two sides share, m_analysisLock the analysis with its source reads.
 */
#include "model/readers/ScrubAudioReader.h"

#include "dsp/processor/WindowFunctions.h"
#include "dsp/signal/ComplexSignal32.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;
} // namespace

// Picks the power of two nearest to a 25th of a second, the lower one on a tie. At 44100 Hz the
// target is 1764, between 1024 and 2048, and 2048 is closer. The bound on lower keeps the doubling
// from overflowing at huge rates.
int ScrubAudioReader::frameSizeFor(double sampleRate)
{
    const double target = std::isfinite(sampleRate) && sampleRate > 0 ? sampleRate / 25.0 : 1.0;
    int lower = 1;
    while (lower * 2 <= target && lower < (1 << 20))
        lower *= 2;
    const int upper = lower * 2;
    return (upper - target < target - lower) ? upper : lower;
}

ScrubAudioReader::ScrubAudioReader(std::shared_ptr<BaseAudioReader> source, unsigned seed) : m_source(std::move(source))
{
    if (!m_source)
        throw std::invalid_argument("ScrubAudioReader needs a source");
    m_format = m_source->getFormat();
    m_length = m_source->getNumOfSourceSamples();
    const int channels = m_format.getNumChannels();
    // The floor of 16 catches tiny or invalid rates, for which frameSizeFor can return 1, and
    // keeps the quarter-frame hop above zero.
    m_frameSize = std::max(frameSizeFor(m_format.getSampleRate()), 16);
    m_bins = m_frameSize / 2 + 1;
    m_residualMagnitudes = Signal32(channels, m_bins, 0.0f);
    m_noiseWindow = WindowFunctions::generateSqrtHannWindow(channels, m_frameSize);
    m_peakWindow = WindowFunctions::generateHannWindow(channels, m_frameSize);
    m_overlap = Signal32(channels, m_frameSize, 0.0f);
    m_analysisTransform.allocate(m_frameSize);
    m_synthesisTransform.allocate(m_frameSize);
    m_phaseNoise.initializeUniform(channels, static_cast<float>(pi), 0.0f, seed);
    m_magnitudeNoise.initializeGaussian(channels, 1.0f, 0.0f, seed + 1);
    m_peaks.resize(static_cast<size_t>(channels));
}

int64_t ScrubAudioReader::getPosition() const
{
    return m_position.load();
}

int64_t ScrubAudioReader::getNumOfSourceSamples() const
{
    return m_source->getNumOfSourceSamples();
}

// Copied under the lock because synthesiseFrame turns the phasors while audio is being read.
std::vector<std::vector<ScrubAudioReader::OscillatorState>> ScrubAudioReader::getPeaks() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_peaks;
}

bool ScrubAudioReader::setPosition(int64_t position)
{
    m_position.store(position);
    const int n = m_frameSize;
    const int hop = n / 4;
    const int channels = m_format.getNumChannels();

    std::vector<std::vector<OscillatorState>> peaks(static_cast<size_t>(channels));
    Signal32 magnitudes;
    {
        // m_lock is not held during the analysis, so a thread in read goes on with the old
        // spectrum instead of waiting for the source.
        std::lock_guard<std::mutex> analysis(m_analysisLock);
        // Before the start of the source there is silence.
        const int64_t start = position - n / 2 - hop;
        // With frames of 2048 samples the stretch is 2560 long and starts 1536 before the
        // position, which centres the second frame on it. At position 0, the first 1536 samples
        // are silence and 1024 are read from the source's start.
        const int skipped = static_cast<int>(std::clamp<int64_t>(-start, 0, n + hop));
        Signal32 stretch(channels, n + hop, 0.0f);
        if (skipped < n + hop)
        {
            Signal32 block(channels, n + hop - skipped, 0.0f);
            m_source->setPosition(start + skipped);
            m_source->read(block);
            for (int c = 0; c < channels; ++c)
                std::copy_n(block.getReadPointer(c), block.getNumSamples(), stretch.getWritePointer(c) + skipped);
        }

        Signal32 first(channels, n);
        Signal32 second(channels, n);
        for (int c = 0; c < channels; ++c)
        {
            const float* in = stretch.getReadPointer(c);
            const float* window = m_peakWindow.getReadPointer(c);
            float* a = first.getWritePointer(c);
            float* b = second.getWritePointer(c);
            for (int i = 0; i < n; ++i)
            {
                a[i] = in[i] * window[i] / static_cast<float>(n);
                b[i] = in[i + hop] * window[i] / static_cast<float>(n);
            }
        }
        ComplexSignal32 spectrum1(channels, m_bins);
        ComplexSignal32 spectrum2(channels, m_bins);
        m_analysisTransform.forwardReal(first, spectrum1);
        m_analysisTransform.forwardReal(second, spectrum2);
        // Levels come from the later frame; the earlier one serves only to measure how far each
        // phase moves.
        magnitudes = spectrum2.getMagnitudeSignal();

        for (int c = 0; c < channels; ++c)
        {
            const float* m = magnitudes.getReadPointer(c);
            float* residual = magnitudes.getWritePointer(c);
            const auto* x1 = spectrum1.getReadPointer(c);
            const auto* x2 = spectrum2.getReadPointer(c);
            std::vector<int> found;
            // The outer bins are left out because a peak needs both neighbours. The factor is
            // tested against the lower neighbour only, since a tone between two bins raises both:
            // 0.9, 1.0, 0.5 passes as 1.0 exceeds 0.75, while 0.9, 1.0, 0.8 fails against 1.2.
            for (int k = 1; k < m_bins - 1; ++k)
                if (m[k - 1] < m[k] && m[k + 1] < m[k] && m[k] > 1.5f * std::min(m[k - 1], m[k + 1]))
                    found.push_back(k);
            for (int k : found)
            {
                const double phase2 = std::arg(x2[k]);
                double d = phase2 - std::arg(x1[k]);
                // Removes whole turns: phases of 3.0 and then -3.0 differ by -6.0, which becomes
                // about 0.28. The oscillator then turns by twice that, about 0.57, per synthesised
                // frame.
                d -= 2.0 * pi * std::round(d / (2.0 * pi));
                // The analysis frames are a quarter frame apart, the synthesised ones half.
                peaks[size_t(c)].push_back({m[k], k, std::polar(1.0f, static_cast<float>(2.0 * d)),
                                            std::polar(1.0f, static_cast<float>(phase2))});
            }
            // Clearing waits until the search is done because it writes to the signal being
            // searched: a zeroed neighbour would let weak bins pass the factor test.
            for (int k : found)
                residual[k - 1] = residual[k] = residual[k + 1] = 0.0f;
        }
    }

    // Queued samples and m_overlap stay, so the new spectrum fades in over the tail of the last
    // frame instead of starting with a jump.
    std::lock_guard<std::mutex> lock(m_lock);
    m_residualMagnitudes = magnitudes;
    m_peaks = std::move(peaks);
    return true;
}

// Call with m_lock held: it advances the oscillators, the overlap and the output queue, and yields
// half a frame of audio.
void ScrubAudioReader::synthesiseFrame()
{
    const int n = m_frameSize;
    const int channels = m_format.getNumChannels();

    Signal32 noiseMagnitudes = m_magnitudeNoise.generate(m_bins);
    const Signal32 phases = m_phaseNoise.generate(m_bins);
    for (int c = 0; c < channels; ++c)
    {
        float* m = noiseMagnitudes.getWritePointer(c);
        const float* r = m_residualMagnitudes.getReadPointer(c);
        // Bins cleared around a peak have a residue of zero, so they get no noise and the tone
        // there comes from its oscillator alone.
        for (int k = 0; k < m_bins; ++k)
            m[k] = std::abs(m[k]) * r[k];
    }
    ComplexSignal32 noiseSpectrum = ComplexSignal32::fromPolar(noiseMagnitudes, phases);
    Signal32 frame(channels, n);
    m_synthesisTransform.inverseRealDestroying(noiseSpectrum, frame);

    ComplexSignal32 peakSpectrum(channels, m_bins, std::complex<float>());
    for (int c = 0; c < channels; ++c)
    {
        auto* bins = peakSpectrum.getWritePointer(c);
        for (auto& peak : m_peaks[size_t(c)])
        {
            // The phasor is used before it is turned, so the first frame after a seek starts at
            // the measured phase.
            bins[peak.bin] = peak.magnitude * peak.phasor;
            peak.phasor *= peak.rotation;
            // Keeps a held position at its level however long it sounds.
            peak.phasor /= std::abs(peak.phasor);
        }
    }
    Signal32 tones(channels, n);
    m_synthesisTransform.inverseRealDestroying(peakSpectrum, tones);

    Signal32 hopOut(channels, n / 2);
    for (int c = 0; c < channels; ++c)
    {
        float* f = frame.getWritePointer(c);
        const float* t = tones.getReadPointer(c);
        const float* sqrtHann = m_noiseWindow.getReadPointer(c);
        const float* hann = m_peakWindow.getReadPointer(c);
        float* overlap = m_overlap.getWritePointer(c);
        // Tones continue in phase from frame to frame, so their amplitudes add and Hann weights
        // half a frame apart sum to about 1. Noise frames are unrelated, so their powers add,
        // which the square root of the window keeps level: a quarter into the frame the weights
        // are about 0.5 and 0.71.
        for (int i = 0; i < n; ++i)
            f[i] = f[i] * sqrtHann[i] + t[i] * hann[i] + overlap[i];
        std::copy_n(f, n / 2, hopOut.getWritePointer(c));
        // Zeroed before the copy, since the next frame adds the whole buffer and its upper half
        // must be silent. Of 2048 samples, 1024 go out and 1024 carry over.
        std::fill_n(overlap, n, 0.0f);
        std::copy_n(f + n / 2, n - n / 2, overlap);
    }
    m_output.add(hopOut);
}

int ScrubAudioReader::read(Signal32& out)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int n = out.getNumSamples();
    // With half frames of 1024 and an empty queue, a request for 1500 samples makes two frames and
    // leaves 548 for the next call.
    while (m_output.getNumSamples() < n)
        synthesiseFrame();
    Signal32 block = m_output.get(n);
    const int channels = std::min(out.getNumChannels(), block.getNumChannels());
    for (int c = 0; c < channels; ++c)
        std::copy_n(block.getReadPointer(c), n, out.getWritePointer(c));
    for (int c = channels; c < out.getNumChannels(); ++c)
        std::fill_n(out.getWritePointer(c), n, 0.0f);
    return n;
}
} // namespace velmor::audio
