/*
 * Turns stored envelope records back into separate minimum and maximum signals. Each call reads a
 * run of records at the current level position, pads what is missing with zeros, spreads the
 * floats over the channels and moves the position on.
 */
#include "model/content/EnvelopeDecoder.h"

#include "core/streams/InputStream.h"
#include "dsp/signal/Signal32.h"

#include <algorithm>

namespace velmor::audio
{
EnvelopeDecoder::EnvelopeDecoder(std::shared_ptr<files::InputStream> input, const AudioFormat& format,
                                 int samplesPerLevel, std::function<long long()> levelsAvailable)
    : m_input(std::move(input)), m_format(format), m_samplesPerLevel(samplesPerLevel),
      m_levelsAvailable(std::move(levelsAvailable))
{
}

bool EnvelopeDecoder::readEnvelope(Signal32& minima, Signal32& maxima)
{
    if (minima.getNumChannels() != maxima.getNumChannels() || maxima.getNumSamples() < minima.getNumSamples())
        return false;
    const int channels = m_format.getNumChannels();
    const int n = minima.getNumSamples();
    if (n <= 0 || channels <= 0)
        return true;
    const long long recordFloats = 2LL * channels;
    m_records.resize(static_cast<size_t>(recordFloats * n));

    const long long available = m_levelsAvailable ? m_levelsAvailable() : 0;
    // With 100 levels available, position 96 and n = 10, four records are read and six stay zero.
    // Without a callback nothing is available.
    const long long wanted = std::clamp<long long>(available - m_levelPosition, 0, n);
    long long got = 0;
    if (m_levelPosition >= 0 && wanted > 0 && m_input->setPosition(m_levelPosition * recordFloats * 4))
        got = std::clamp<long long>(m_input->read(m_records.data(), static_cast<int>(wanted * recordFloats * 4)), 0,
                                    wanted * recordFloats * 4);
    // Advances by the full request even after a short read, so successive calls stay aligned in
    // time.
    m_levelPosition += n;
    // Whatever could not be read stays zero; only that part needs clearing.
    std::fill(m_records.begin() + static_cast<std::ptrdiff_t>(got / 4), m_records.end(), 0.0f);

    const int outChannels = std::min(minima.getNumChannels(), channels);
    for (int c = 0; c < minima.getNumChannels(); ++c)
    {
        float* mins = minima.getWritePointer(c);
        float* maxs = maxima.getWritePointer(c);
        if (c >= outChannels)
        {
            std::fill_n(mins, n, 0.0f);
            std::fill_n(maxs, n, 0.0f);
            continue;
        }
        // A record holds the minima of all channels, then their maxima. In stereo that is four
        // floats, with channel 1 at indices 1 and 3.
        const float* record = m_records.data() + c;
        for (int i = 0; i < n; ++i, record += recordFloats)
        {
            mins[i] = record[0];
            maxs[i] = record[channels];
        }
    }
    return true;
}
} // namespace velmor::audio
