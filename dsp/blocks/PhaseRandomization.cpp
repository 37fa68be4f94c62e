/*
 * Finds random phases whose response fits into a set length, starting from Gaussian noise and
 * alternating between unit magnitudes in frequency and an envelope in time. The resulting phases
 * are kept, and getCoefficients joins them with a magnitude curve and transforms back. The
 * distribution has to be drawn, or copied from another object, before coefficients are asked for;
 * until then they have no samples.
 */
#include "dsp/blocks/PhaseRandomization.h"

#include "dsp/blocks/NoiseGenerator.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>

#include <xmmintrin.h>

namespace velmor::audio
{
void PhaseRandomization::initPhaseDistribution(const AudioFormat& format, float duration, float slope, int seed)
{
    const int channels = format.getNumChannels();
    m_length = static_cast<int>(duration * format.getSampleRate());
    int n = 1;
    // At least twice the length leaves half of the envelope or more at zero: 0.5 s at 44100 Hz
    // gives 22050 samples and N = 65536.
    while (n < 2 * m_length)
        n *= 2;

    if (m_length < 1 || channels < 1)
    {
        // Nothing to randomise: a response of no taps.
        m_length = std::max(m_length, 0);
        m_phaseDistribution = Signal32(std::max(channels, 0), std::max(n / 2 + 1, 2), 0.0f);
        return;
    }

    // The envelope confines the responses to L samples and tilts them by the slope.
    Signal32 envelope(1, n, 0.0f);
    {
        float* e = envelope.getWritePointer(0);
        // The level is set so that the gain does not fall below 1: a slope of 0.5 runs from 2 down
        // towards 1, and one of -0.5 from 1 up towards 2.
        const float level = std::max(2.0f * slope, 0.0f) + 1.0f;
        for (int i = 0; i < m_length; ++i)
            e[i] = level - static_cast<float>(i) * (2.0f * slope) / static_cast<float>(m_length);
    }
    const Signal32 envelopes = envelope.createMultichannelSignal(channels);

    NoiseGenerator noise;
    noise.initializeGaussian(channels, 1.0f, 0.0f, static_cast<unsigned>(seed));
    Signal32 x = noise.generate(n);

    const int bins = n / 2 + 1;
    ComplexSignal32 spectrum(channels, bins);
    // No pass needs the factor 1/N, since the next one brings the magnitudes back to 1 whatever
    // the scale of x. The envelope comes last, so x ends confined to L samples while its
    // magnitudes are only close to 1.
    for (int i = 0; i < 128; ++i)
    {
        m_fft.forwardReal(x, spectrum);
        // Every bin to unit magnitude at its phase, by division (an angle's sine and cosine would
        // cost far more for the same values); a bin of zero becomes 1, as at angle 0.
        for (int c = 0; c < channels; ++c)
        {
            auto* z = reinterpret_cast<float*>(spectrum.getWritePointer(c));
            int k = 0;
            // Four bins at a time, with the same correctly rounded operations as one bin alone.
            for (; k + 4 <= bins; k += 4)
            {
                const __m128 low = _mm_loadu_ps(z + 2 * k);
                const __m128 high = _mm_loadu_ps(z + 2 * k + 4);
                const __m128 re = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
                const __m128 im = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
                const __m128 magnitude = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
                // Where the magnitude is 0 the divisions below give NaN; the mask drops it and
                // leaves 1 for the real part and 0 for the imaginary one.
                const __m128 positive = _mm_cmpgt_ps(magnitude, _mm_setzero_ps());
                const __m128 unitRe = _mm_or_ps(_mm_and_ps(positive, _mm_div_ps(re, magnitude)),
                                                _mm_andnot_ps(positive, _mm_set1_ps(1.0f)));
                const __m128 unitIm = _mm_and_ps(positive, _mm_div_ps(im, magnitude));
                _mm_storeu_ps(z + 2 * k, _mm_unpacklo_ps(unitRe, unitIm));
                _mm_storeu_ps(z + 2 * k + 4, _mm_unpackhi_ps(unitRe, unitIm));
            }
            // From N = 8 on, one bin is left for this loop, the one at N/2.
            for (; k < bins; ++k)
            {
                const float re = z[2 * k];
                const float im = z[2 * k + 1];
                const float magnitude = std::sqrt(re * re + im * im);
                z[2 * k] = magnitude > 0.0f ? re / magnitude : 1.0f;
                z[2 * k + 1] = magnitude > 0.0f ? im / magnitude : 0.0f;
            }
        }
        m_fft.inverseReal(spectrum, x);
        for (int c = 0; c < channels; ++c)
            vo::multiply(x.getReadPointer(c), envelopes.getReadPointer(c), x.getWritePointer(c), n);
    }
    m_fft.forwardReal(x, spectrum);
    m_phaseDistribution = spectrum.getPhaseSignal();
}

Signal32 PhaseRandomization::getCoefficients(const Signal32& magnitudes)
{
    const int channels = m_phaseDistribution.getNumChannels();
    if (m_length < 1 || channels < 1)
        return Signal32(std::max(channels, 0), 0);

    const int bins = m_phaseDistribution.getNumSamples();
    const int n = 2 * bins - 2;
    const ComplexSignal32 spectrum =
        ComplexSignal32::fromPolar(magnitudes.createMultichannelSignal(channels), m_phaseDistribution);
    Signal32 response(channels, n);
    m_fft.inverseReal(spectrum, response);
    // Imposing the magnitudes can spread the response past L samples. The cut drops that part, so
    // the coefficients meet the given curve approximately.
    return Signal32(response.extractSection(0, m_length) * (1.0f / static_cast<float>(n)));
}
} // namespace velmor::audio
