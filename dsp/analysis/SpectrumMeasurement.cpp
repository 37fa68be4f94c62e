/*
 * Keeps a magnitude spectrum that rises at once and falls slowly, and maps it to display values
 * from 0 to 1. configure sizes the window, buffers and transform and must come before analyze. It
 * also discards the display map, so setDisplayWidth has to be called again before getDisplayValues
 * returns anything. analyze updates the held bins, which getDisplayValues then reads through the
 * map.
 */
#include "dsp/analysis/SpectrumMeasurement.h"

#include "dsp/restoration/BinSmoothing.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{

int SpectrumMeasurement::blockSizeFor(double sampleRate)
{
    const double target = std::floor(sampleRate / 25.0);
    if (!(target >= 1.0))
        return 0;
    int lower = 1;
    // Finds the power of two nearest to the target: 48000 Hz gives 1920, which lies between 1024
    // and 2048 and becomes 2048. A tie goes to the lower one, and the cap keeps the doubling
    // within int.
    while (lower * 2 <= target && lower < (1 << 24))
        lower *= 2;
    const int upper = lower * 2;
    return upper - target < target - lower ? upper : lower;
}

void SpectrumMeasurement::configure(const AudioFormat& format, const Settings& settings)
{
    m_format = format;
    m_settings = settings;
    m_blockSize = blockSizeFor(format.getSampleRate());
    m_displayChannels = format.getNumChannels() == 2 && !settings.sumChannels ? 2 : 1;
    // A speaker that is not found stays at -1, and analyze then treats its display channel as
    // silent.
    m_left = m_right = -1;
    if (m_displayChannels == 2)
        for (int c = 0; c < 2; ++c)
        {
            const auto id = format.getSpeakers()[size_t(c)];
            if (id == SpeakerId::left)
                m_left = c;
            else if (id == SpeakerId::right)
                m_right = c;
        }
    // With no bins and a block size of 0, analyze returns false and setDisplayWidth does nothing.
    if (m_blockSize <= 0)
    {
        m_bins = 0;
        m_held = Signal32();
        return;
    }
    // The block fills a quarter of the transform and zeros the rest, which spaces the bins four
    // times as closely: a block of 2048 gives 8192 points and 4097 bins.
    const int length = 4 * m_blockSize;
    m_bins = length / 2 + 1;
    m_transformBuffer = Signal32(m_displayChannels, length, 0.0f);
    m_held = Signal32(m_displayChannels, m_bins, 0.0f);
    m_spectrum = Signal<std::complex<float>>(m_displayChannels, m_bins);
    // Summing to 2 makes a full-scale sine centred on a bin read 1.0 (0 dB).
    m_window = normalisedHann(m_blockSize);
    for (auto& w : m_window)
        w *= 2.0f;
    m_transform.allocate(length);
    m_hasMap = false;
}

void SpectrumMeasurement::reset()
{
    for (auto* s : {&m_transformBuffer, &m_held})
        for (int c = 0; c < s->getNumChannels(); ++c)
            std::fill_n(s->getWritePointer(c), s->getNumSamples(), 0.0f);
}

bool SpectrumMeasurement::analyze(const Signal32& block)
{
    const int channels = block.getNumChannels();
    if (channels <= 0 || m_blockSize <= 0)
        return false;
    const int n = std::min(m_blockSize, block.getNumSamples());
    for (int d = 0; d < m_displayChannels; ++d)
    {
        float* out = m_transformBuffer.getWritePointer(d);
        // Clears the padding and also whatever a block shorter than m_blockSize leaves unfilled.
        std::fill(out, out + m_transformBuffer.getNumSamples(), 0.0f);
        for (int i = 0; i < n; ++i)
        {
            float x = 0.0f;
            if (m_displayChannels == 1)
                for (int c = 0; c < channels; ++c)
                    x += block.getReadPointer(c)[i];
            else
            {
                const int source = d == 0 ? m_left : m_right;
                x = source >= 0 && source < channels ? block.getReadPointer(source)[i] : 0.0f;
            }
            out[i] = x * m_window[size_t(i)];
        }
    }
    m_transform.forwardReal(m_transformBuffer, m_spectrum);

    const double rate = m_format.getSampleRate();
    // The decay assumes one call per half block of audio; calling more or less often changes the
    // real drop rate.
    const double hop = m_blockSize / 2.0;
    const float d = static_cast<float>(std::pow(10.0, -m_settings.dropRate * hop / rate / 20.0));
    const double tiltExponent = m_settings.tilt / 6.0206;
    float largest = 0.0f;
    for (int ch = 0; ch < m_displayChannels; ++ch)
    {
        const auto* bins = m_spectrum.getReadPointer(ch);
        float* held = m_held.getWritePointer(ch);
        for (int k = 0; k < m_bins; ++k)
        {
            float m = std::abs(bins[k]);
            // 6.0206 dB is a doubling of amplitude, so each doubling of the bin number raises the
            // result by tilt dB. Bin 0 becomes 0.
            if (m_settings.tilt > 0.0f)
                m *= static_cast<float>(std::pow(k * rate / (m_blockSize * 1000.0), tiltExponent));
            held[k] = m >= held[k] ? m : d * held[k] + (1.0f - d) * m;
            largest = std::max(largest, held[k]);
        }
    }
    // The held values decide, so this stays true while an earlier sound is still falling towards
    // the minimum.
    return std::pow(10.0f, m_settings.minimumAmplitude / 20.0f) < largest;
}

void SpectrumMeasurement::setDisplayWidth(int width)
{
    if (width <= 0 || m_bins <= 0)
        return;
    const double nyquist = m_format.getSampleRate() / 2.0;
    const double a = std::log10(std::max(static_cast<double>(m_settings.minimumFrequency), 1.0));
    const double b = std::log10(nyquist);
    // Spaces positions evenly in log frequency and returns fractions of Nyquist: from 20 Hz to
    // 24000 Hz, p = 0.5 is about 693 Hz, or 0.029. The lower limit of 1 Hz above keeps the
    // logarithm finite.
    m_map.createInterpolationMap(m_bins, width, [=](double p) { return std::pow(10.0, a + (b - a) * p) / nyquist; });
    m_hasMap = true;
}

std::vector<float> SpectrumMeasurement::getDisplayValues(int channel) const
{
    if (!m_hasMap || channel < 0 || channel >= m_held.getNumChannels())
        return {};
    Signal32 one(1, m_bins);
    std::copy_n(m_held.getReadPointer(channel), m_bins, one.getWritePointer(0));
    const Signal32 mapped = m_map.apply(one);
    const float span = m_settings.maximumAmplitude - m_settings.minimumAmplitude;
    std::vector<float> values(size_t(mapped.getNumSamples()));
    for (size_t j = 0; j < values.size(); ++j)
    {
        const float db = 20.0f * std::log10(mapped.getReadPointer(0)[j]);
        const float v = span > 0.0f ? (db - m_settings.minimumAmplitude) / span : 0.0f;
        // An empty bin has a logarithm of minus infinity and is shown as 0. With a range of -100
        // to 0 dB, -25 dB gives 0.75.
        values[j] = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
    }
    return values;
}
} // namespace velmor::audio
