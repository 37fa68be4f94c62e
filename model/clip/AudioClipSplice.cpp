/*
 * Smooths the joint at one clip position by recomputing a short frame of audio centred on it.
 * Three overlapping windowed frames A, B and C are cut around the position. The spectrum of B,
 * which holds the joint in its middle, is limited by its neighbours, and repeated transforms look
 * for phases that fit. The frames are then summed, stored as new temporary audio and put in place
 * of the old samples on the selected channels. The clip's segments are edited only after that
 * audio is committed, so an earlier return leaves them alone.
 */
#include "model/clip/AudioClip.h"

#include "dsp/blocks/FourierTransform.h"
#include "dsp/processor/WindowFunctions.h"
#include "dsp/signal/ComplexSignal32.h"
#include "model/content/TemporaryAudio.h"
#include "model/content/TemporarySegmentManager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velmor::audio
{
namespace
{
constexpr int reconstructionPasses = 32;

/** About 20 ms at the clip's rate as the power of two nearest to it, the smaller on a tie. */
int spliceBlockLength(double sampleRate)
{
    // At 48000 Hz p is 960 and q stops at 1024, which is nearer than 512; at 8000 Hz p is 160 and
    // 128 wins over 256.
    const int p = static_cast<int>(sampleRate / 50.0);
    if (p < 1)
        return 0;
    int q = 1;
    while (q < p)
        q *= 2;
    return std::abs(q - p) < std::abs(q / 2 - p) ? q : q / 2;
}

Signal32 windowed(const Signal32& block, int start, const Signal32& window)
{
    // The caller must keep start plus this length inside the block; frame C, starting at r, ends
    // exactly at its end, 2 * r.
    const int length = window.getNumSamples();
    Signal32 frame(block.getNumChannels(), length);
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* in = block.getReadPointer(c) + start;
        const float* w = window.getReadPointer(0);
        float* out = frame.getWritePointer(c);
        for (int i = 0; i < length; ++i)
            out[i] = in[i] * w[i];
    }
    return frame;
}
} // namespace

void AudioClip::spliceVizivod(long long position, const ChannelSelection& channels)
{
    const AudioFormat format = getAudioFormat();
    const int r = spliceBlockLength(format.getSampleRate());
    const int numChannels = format.getNumChannels();
    if (r < 2 || numChannels == 0)
        return;
    if (position < r || position > getLength() - r)
        return;

    Signal32 block(numChannels, 2 * r);
    auto reader = SegmentedAudio::createAudioReader(0);
    reader->setPosition(position - r);
    reader->read(block);

    const Signal32 window = WindowFunctions::generateHannWindow(1, r);
    // The joint lies at index r of the block, so A ends just before it, C begins on it and only B
    // runs across it.
    const Signal32 a = windowed(block, 0, window);
    const Signal32 b = windowed(block, r / 2, window);
    const Signal32 c = windowed(block, r, window);

    const int bins = r / 2 + 1;
    FourierTransform fft;
    fft.allocate(r);
    ComplexSignal32 spectrumA(numChannels, bins);
    ComplexSignal32 spectrumB(numChannels, bins);
    ComplexSignal32 spectrumC(numChannels, bins);
    fft.forwardReal(a, spectrumA);
    fft.forwardReal(b, spectrumB);
    fft.forwardReal(c, spectrumC);

    // Never louder than the joint itself, nor than the louder of its neighbours, per bin.
    Signal32 target(numChannels, bins);
    const float scale = 1.0f / static_cast<float>(r);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* sa = spectrumA.getReadPointer(ch);
        const auto* sb = spectrumB.getReadPointer(ch);
        const auto* sc = spectrumC.getReadPointer(ch);
        float* m = target.getWritePointer(ch);
        // Magnitudes of 2, 9 and 4 in A, B and C hold the bin to 4 before scaling; a 3 in B would
        // stay 3.
        for (int k = 0; k < bins; ++k)
            m[k] = std::min(std::abs(sb[k]), std::max(std::abs(sa[k]), std::abs(sc[k]))) * scale;
    }

    Signal32 x = b;
    // The last pass still reads b as the original, so x needs samples of its own before it is
    // written to.
    x.ensureUnique();
    Signal32 y(numChannels, r);
    ComplexSignal32 spectrum(numChannels, bins);
    ComplexSignal32 shaped(numChannels, bins);
    const int centreStart = 3 * r / 8;
    const int centreEnd = 5 * r / 8;
    // Each pass keeps the phases of x and forces the target magnitudes on them. Until the last one
    // only the middle quarter is taken over, samples 384 to 639 for r = 1024, so the phases have
    // to settle against the unchanged outer samples of B.
    for (int pass = 0; pass < reconstructionPasses; ++pass)
    {
        fft.forwardReal(x, spectrum);
        shaped.setFromPolar(target, spectrum.getPhaseSignal());
        fft.inverseReal(shaped, y);
        const bool last = pass == reconstructionPasses - 1;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* from = y.getReadPointer(ch);
            float* to = x.getWritePointer(ch);
            if (last)
            {
                // The neighbours meet x with the audio as it was, so the change to B must fade
                // to nothing at the frame's ends or it steps there.
                const float* original = b.getReadPointer(ch);
                const float* fade = window.getReadPointer(0);
                for (int i = 0; i < r; ++i)
                    to[i] = original[i] + fade[i] * (from[i] - original[i]);
            }
            else
                std::copy(from + centreStart, from + centreEnd, to + centreStart);
        }
    }

    // The neighbours' windows overlap x by half and sum with it to one.
    const int half = r / 2;
    Signal32 replacement(numChannels, r);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* xs = x.getReadPointer(ch);
        const float* as = a.getReadPointer(ch);
        const float* cs = c.getReadPointer(ch);
        float* out = replacement.getWritePointer(ch);
        for (int i = 0; i < r; ++i)
            out[i] = xs[i];
        for (int i = 0; i < r - half; ++i)
            out[i] += as[half + i];
        for (int i = 0; i < half; ++i)
            out[r - half + i] += cs[i];
    }

    auto region = create(NumberFormat::float32);
    if (region == nullptr)
        return;
    region->setFormat(format);
    std::vector<AudioSegment> segments;
    try
    {
        auto writer = region->createAudioWriter();
        if (writer == nullptr || writer->write(replacement) != r)
            return;
        segments = m_temporaryManager->commit(region);
    }
    catch (const std::exception&)
    {
        // Without room for the new audio the joint simply stays as it is.
        return;
    }

    // For position 10000 and r = 1024 this is 9488 to 10512, the stretch that frame B covered.
    const types::Range<long long> range(position - half, position - half + r);
    auto lock = lockContent();
    for (int ch = 0; ch < numChannels && ch < static_cast<int>(segments.size()); ++ch)
    {
        if (!channels.isSelected(ch))
            continue;
        const ChannelSelection single = getSingleChannelSelection(ch);
        // The delete must come first: after the insert, the same range would hold the new audio.
        deleteTimeRange(single, range, false);
        insertSegment(single, range.start, segments[static_cast<size_t>(ch)], false);
    }
}
} // namespace velmor::audio
