/*
 * Produces blocks of a control signal, a sinusoid, a triangle or low-passed noise, scaled by a
 * depth, bounded to it and shifted by an offset. setModulation stores the shape and prepares the
 * noise and its filter, using channels and sampleRate, so these need their values first. generate
 * fills a block and, for the periodic shapes, moves m_phase on by its length so that successive
 * blocks join. generateEvery yields thinned-out samples and generateTogether serves several
 * generators at once; both leave the phase advanced as generate would.
 */
#include "dsp/blocks/ModulationGenerator.h"

#include "dsp/signal/Signal32.h"
#include "dsp/signal/Signal64.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace velmor::audio
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr float twoPiFloat = 6.28318548f;
constexpr float minimumNoiseRate = 0.01f;
} // namespace

// Puts the running phase at the given value, in radians, and keeps a copy for restart, since
// m_phase moves on with each periodic block.
void ModulationGenerator::setModulation(ModulationType type, float offset, float rate, float depth, double phase,
                                        float spread)
{
    m_type = type;
    m_offset = offset;
    m_rate = rate;
    m_depth = depth;
    m_phase = phase;
    m_startPhase = phase;
    m_spread = spread;

    // Chosen so that the noise, once low-passed at rate, deviates by about 0.1 before the depth.
    // A rate of 0 (or below) would make it infinite: the random shape then drifts at the slowest rate.
    const float noiseRate = rate > minimumNoiseRate ? rate : minimumNoiseRate;
    // The low-pass keeps roughly 2 * rate / sampleRate of the white noise's power, so the
    // deviation is raised by the root of the inverse. At 48000 Hz and a rate of 1, sigma is
    // sqrt(24000) * 0.1, about 15.5.
    const float sigma = static_cast<float>(std::sqrt(sampleRate / static_cast<float>(2.0f * noiseRate)) * 0.1);
    // The detour through 64 bits wraps the product modulo 2^32, so only the fraction of the phase
    // counts: 0.5 and 1.5 both give the seed 2147483648. A direct conversion of an out-of-range
    // float to 32 bits would be undefined.
    const auto seed = static_cast<std::uint32_t>(static_cast<std::int64_t>(static_cast<float>(phase) * 4294967296.0f));
    m_noise.initializeGaussian(channels, sigma, spread, seed);

    // Designed in place, so that a parameter change while processing allocates nothing.
    m_lowPassDesign.makeLowPass(noiseRate, sampleRate, 0.7071067811865);
    m_lowPass.setFilter(channels, m_lowPassDesign);
}

void ModulationGenerator::restart()
{
    // The stored start phase also gives the same seed as before. The low-pass is cleared
    // afterwards so that earlier noise does not ring on into the new run.
    setModulation(m_type, m_offset, m_rate, m_depth, m_startPhase, m_spread);
    m_lowPass.reset();
}

void ModulationGenerator::prepareBlocks(int n)
{
    if (channels < 1 || n < 1)
        return;
    // Taking the larger of n and the present length keeps a later, smaller request from shrinking
    // the work signals.
    m_full.ensureDimensions(channels, std::max(n, m_full.getNumSamples()));
    m_noiseBlock.ensureDimensions(channels, std::max(n, m_noiseBlock.getNumSamples()));
    m_noise64.ensureDimensions(channels, std::max(n, m_noise64.getNumSamples()));
    m_filtered64.ensureDimensions(channels, std::max(n, m_filtered64.getNumSamples()));
}

void ModulationGenerator::advancePhase(int n)
{
    // Folding to within one turn keeps the phase precise over long runs. 480 samples at 48000 Hz
    // and a rate of 10 add a tenth of a turn. fmod keeps the sign, so a negative phase stays
    // negative and the users of the phase have to allow for it.
    m_phase = std::fmod(static_cast<double>(n) * m_rate * twoPi / sampleRate + m_phase, twoPi);
}

double ModulationGenerator::channelStartPhase(int channel) const
{
    // A spread of 1 starts all channels together; 0 spaces them evenly over a turn, so four
    // channels start a quarter turn apart. The result may exceed one turn, and channels must not
    // be 0.
    return m_phase + (1.0 - m_spread) * twoPi * channel / channels;
}

Signal<float> ModulationGenerator::generate(int n)
{
    Signal<float> result;
    generate(n, result);
    return result;
}

void ModulationGenerator::generateEvery(int n, int stride, Signal<float>& result)
{
    const int numChannels = channels > 0 ? channels : 0;
    stride = std::max(stride, 1);
    // Rounded up, because sample 0 always counts: 10 samples with a stride of 4 give three values,
    // from samples 0, 4 and 8.
    const int count = n > 0 ? (n + stride - 1) / stride : 0;
    const auto relativeFrequency = static_cast<float>(m_rate / sampleRate);
    // The comparisons are written so that a NaN depth or frequency also takes the general path.
    // Noise needs it because its low-pass has to see the samples in between.
    if (m_type != Sinusoidal || !(m_depth > 0.0f) || !(relativeFrequency >= 0.0f && relativeFrequency < 0.5f))
    {
        generate(n, m_full);
        result.ensureDimensions(numChannels, count);
        for (int c = 0; c < numChannels; ++c)
            for (int j = 0; j < count; ++j)
                result.getWritePointer(c)[j] = m_full.getReadPointer(c)[j * stride];
        return;
    }
    result.ensureDimensions(numChannels, count);
    // As vo::generateSinusoidal: the phasor taken afresh every 256 samples, turned here by whole
    // strides in between.
    constexpr double twoPiDouble = 6.283185307179586476925286766559;
    const double step = twoPiDouble * relativeFrequency;
    const double cosStep = std::cos(step);
    const double sinStep = std::sin(step);
    const double cosStride = std::cos(step * stride);
    const double sinStride = std::sin(step * stride);
    for (int c = 0; c < numChannels; ++c)
    {
        auto phase = static_cast<float>(std::fmod(channelStartPhase(c), twoPi));
        const double turns = std::nearbyint(static_cast<double>(phase) / twoPiDouble);
        // Folds the phase to within about half a turn of zero, then lifts a negative one by a full
        // turn: 5.0 becomes about -1.283 and returns to about 5.0.
        phase = phase - static_cast<float>(turns * twoPiDouble);
        if (phase < 0.0f)
            phase += twoPiFloat;
        float* out = result.getWritePointer(c);
        double re = 0.0, im = 0.0;
        // No anchor yet, so the first sample computes its phasor directly.
        int anchor = -1;
        for (int j = 0; j < count; ++j)
        {
            const int at = j * stride;
            if (anchor < 0 || at - anchor >= 256)
            {
                // Anchors lie on multiples of 256 whatever the stride, and single steps lead from
                // there to the wanted sample. With a stride of 100, samples 100 and 200 are
                // reached by whole strides; 300 is too far from anchor 0, so the phasor is taken
                // at 256 and turned 44 times.
                anchor = at / 256 * 256;
                re = std::cos(step * anchor + phase);
                im = std::sin(step * anchor + phase);
                for (int k = anchor; k < at; ++k)
                {
                    const double next = re * cosStep - im * sinStep;
                    im = re * sinStep + im * cosStep;
                    re = next;
                }
            }
            else
            {
                // The old real part is still needed for the imaginary one, hence the temporary.
                const double next = re * cosStride - im * sinStride;
                im = re * sinStride + im * cosStride;
                re = next;
            }
            // Rounding in the rotation can push the value slightly past the depth. The offset
            // comes after the clamp, so it shifts the range without being cut.
            out[j] = std::clamp(static_cast<float>(m_depth * re), -m_depth, m_depth) + m_offset;
        }
    }
    // Advances by the whole block, not by the last sample taken: after 10 samples with a stride of
    // 4 the next block starts at sample 10.
    advancePhase(n);
}

void ModulationGenerator::generate(int n, Signal<float>& result)
{
    const int numChannels = channels > 0 ? channels : 0;
    result.ensureDimensions(numChannels, std::max(n, 0));
    // A sinusoid of some depth writes every sample itself.
    if (m_type != Sinusoidal || m_depth == 0.0f)
        for (int c = 0; c < numChannels; ++c)
            std::fill(result.getWritePointer(c), result.getWritePointer(c) + std::max(n, 0), 0.0f);

    switch (m_type)
    {
    case Sinusoidal:
        if (m_depth != 0.0f)
        {
            // Channels alike (a spread of 1) start at the same phase: one sinusoid serves all,
            // copied at the end. Up to eight channels are turned together.
            const int distinct = m_spread == 1.0f ? std::min(numChannels, 1) : numChannels;
            constexpr int together = 8;
            for (int first = 0; first < distinct; first += together)
            {
                std::array<float, together> phases{};
                std::array<float*, together> rows{};
                const int count = std::min(together, distinct - first);
                for (int i = 0; i < count; ++i)
                {
                    phases[static_cast<size_t>(i)] = static_cast<float>(std::fmod(channelStartPhase(first + i), twoPi));
                    rows[static_cast<size_t>(i)] = result.getWritePointer(first + i);
                }
                // With a spread of 1 only row 0 is written here; finishBlock fills the others.
                vo::generateSinusoids(m_depth, static_cast<float>(m_rate / sampleRate), phases.data(), rows.data(),
                                      count, n);
            }
        }
        advancePhase(n);
        break;

    case Random:
    {
        // Noise leaves m_phase alone: its continuity from block to block rests on the generator
        // and the low-pass memory.
        m_noise.generate(n, m_noiseBlock);
        const int noiseChannels = m_noiseBlock.getNumChannels();
        m_noise64.ensureDimensions(noiseChannels, n);
        for (int c = 0; c < noiseChannels; ++c)
        {
            // Scaled in float, as the samples were, before the low-pass runs in double.
            float* x = m_noiseBlock.getWritePointer(c);
            vo::constantMultiply(x, m_depth, x, n);
            vo::convert(x, m_noise64.getWritePointer(c), n);
        }
        m_lowPass.process(m_noise64, m_filtered64);
        if (m_filtered64.isEmpty())
        {
            result = Signal<float>();
            break;
        }
        result.ensureDimensions(m_filtered64.getNumChannels(), m_filtered64.getNumSamples());
        for (int c = 0; c < m_filtered64.getNumChannels(); ++c)
            vo::convert(m_filtered64.getReadPointer(c), result.getWritePointer(c), m_filtered64.getNumSamples());
        break;
    }

    case Triangular:
    {
        // The phase of each sample from the block's start, not summed up sample by sample: a
        // block's length then changes nothing.
        const double omega = static_cast<double>(m_rate) * twoPi / sampleRate;
        for (int c = 0; c < numChannels; ++c)
        {
            float* out = result.getWritePointer(c);
            const double start = channelStartPhase(c);
            for (int k = 0; k < n; ++k)
            {
                double phi = start + omega * k;
                // floor, unlike fmod, also brings negative phases into the range from 0 to one
                // turn.
                phi -= twoPi * std::floor(phi / twoPi);
                const auto h = static_cast<float>(phi / (twoPi / 4.0));
                // h counts quarter turns, so the shape starts at -1, crosses 0 at h = 1, peaks at
                // 1 for h = 2 and is back at 0 for h = 3.
                out[k] = (phi < twoPi / 2.0 ? h - 1.0f : 3.0f - h) * m_depth;
            }
        }
        advancePhase(n);
        break;
    }

    case None:
    default:
        break;
    }

    finishBlock(n, result);
}

void ModulationGenerator::generateTogether(ModulationGenerator* const* generators, Signal<float>* const* into,
                                           int count, int n)
{
    constexpr int together = 8;
    bool alike = count > 0 && count <= together && n > 0;
    for (int i = 0; alike && i < count; ++i)
    {
        const ModulationGenerator& g = *generators[i];
        const ModulationGenerator& first = *generators[0];
        // Depth, rate and sample rate are shared by the single call below and must match. Phase,
        // offset and channel count may differ, as they are handled per generator.
        alike = g.m_type == Sinusoidal && g.m_depth != 0.0f && g.m_spread == 1.0f && g.channels > 0 &&
                g.m_depth == first.m_depth && g.m_rate == first.m_rate && g.sampleRate == first.sampleRate;
    }
    if (!alike)
    {
        for (int i = 0; i < count; ++i)
            generators[i]->generate(n, *into[i]);
        return;
    }
    // As generate, with every generator's one sinusoid turned in one call.
    std::array<float, together> phases{};
    std::array<float*, together> rows{};
    // Each phase is read before any generator advances, so the generators must be distinct, and so
    // must the target signals.
    for (int i = 0; i < count; ++i)
    {
        ModulationGenerator& g = *generators[i];
        into[i]->ensureDimensions(g.channels, n);
        phases[static_cast<size_t>(i)] = static_cast<float>(std::fmod(g.channelStartPhase(0), twoPi));
        rows[static_cast<size_t>(i)] = into[i]->getWritePointer(0);
    }
    const ModulationGenerator& first = *generators[0];
    vo::generateSinusoids(first.m_depth, static_cast<float>(first.m_rate / first.sampleRate), phases.data(),
                          rows.data(), count, n);
    for (int i = 0; i < count; ++i)
    {
        ModulationGenerator& g = *generators[i];
        g.advancePhase(n);
        g.finishBlock(n, *into[i]);
    }
}

// Last step of a block, applied in place. The test for equal channels has to agree with the one in
// generate: where only row 0 was written, the copy at the end is what gives the other rows their
// samples.
void ModulationGenerator::finishBlock(int n, Signal<float>& result) const
{
    const int numChannels = channels > 0 ? channels : 0;
    if (numChannels < 1 || n < 1)
        return;
    // Channels alike need bounding and shifting only once: the first is copied afterwards.
    const bool alike = m_type == Sinusoidal && m_depth != 0.0f && m_spread == 1.0f;
    for (int c = 0; c < (alike ? 1 : numChannels); ++c)
    {
        float* row = result.getWritePointer(c);
        // Bounding precedes the offset so that the limits stay centred on it. For noise, deviating
        // by about a tenth of the depth, the limits lie near ten deviations and rarely act.
        vo::bound(row, row, -m_depth, m_depth, n);
        if (m_offset != 0.0f)
            vo::constantAdd(row, m_offset, row, n);
    }
    if (alike)
        for (int c = 1; c < numChannels; ++c)
            std::copy(result.getReadPointer(0), result.getReadPointer(0) + n, result.getWritePointer(c));
}
} // namespace velmor::audio
