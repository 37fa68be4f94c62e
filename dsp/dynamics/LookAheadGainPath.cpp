// The per-sample loops of the gain path vectorise at O3; errno is never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3", "no-math-errno")
#endif

#include "dsp/dynamics/LookAheadGainPath.h"

#include "dsp/dynamics/LookAheadSmoothing.h"
#include "dsp/signal/WriteZeros.h"

#include <algorithm>
#include <cstring>

namespace velmor::audio
{
namespace
{
// The index given to work() must lie between 0 and 3.
constexpr int workBlocks = 4;
} // namespace

// Must run before setLookAhead and reserve, which size their buffers by the channel count and
// block length set here. Rate and block length are both multiplied by the converter's factor: 48
// kHz and 512 samples at factor 4 make 192 kHz and 2048 samples.
void LookAheadGainPath::prepare(const AudioFormat& input, int factor, int maximumBlockSize, float envelope)
{
    m_channels = input.getNumChannels();
    m_oversampler.prepare(input, factor, maximumBlockSize);
    m_rate = input.getSampleRate() * m_oversampler.getFactor();
    m_maximumBlock = std::max(1, maximumBlockSize) * m_oversampler.getFactor();
    m_work.resize(workBlocks);
    // Written here: the first block at this rate would otherwise fault their pages in.
    for (auto& block : m_work)
        block = Signal32(m_channels, m_maximumBlock, 0.0f);
    m_rows.assign(static_cast<size_t>(std::max(1, m_channels)), nullptr);
    m_readRows.assign(static_cast<size_t>(std::max(1, m_channels)), nullptr);
    m_extreme.assign(static_cast<size_t>(m_maximumBlock), 0.0f);
    states.assign(m_channels, envelope);
}

// Starts the dry delay with silence but the smoothing at the present gains, so that a new
// look-ahead does not make the gain jump. A length of 0 becomes 1.
void LookAheadGainPath::setLookAhead(int lookAhead, int detectorWindow, PeakHold::Mode mode)
{
    m_lookAhead = std::max(1, lookAhead);
    m_smoothing.prepare(m_channels, m_lookAhead, m_maximumBlock);
    m_smoothing.preset(states.gains);
    // In the storage kept from before where it is large enough.
    m_smoothed.ensureDimensions(m_channels, m_maximumBlock);
    m_hasLookAhead = true;
    m_hold.prepare(m_channels, detectorWindow, mode);
    m_delayLine.ensureDimensions(m_channels, m_lookAhead + m_maximumBlock);
    for (int c = 0; c < m_channels; ++c)
        std::fill(m_delayLine.getWritePointer(c), m_delayLine.getWritePointer(c) + m_delayLine.getNumSamples(), 0.0f);
}

void LookAheadGainPath::reserve(int maximumLookAhead, int maximumDetectorWindow)
{
    const int lookAhead = std::max(1, maximumLookAhead);
    m_smoothing.reserve(m_channels, lookAhead, m_maximumBlock);
    m_hold.reserve(m_channels, maximumDetectorWindow);
    m_smoothed.ensureDimensions(m_channels, m_maximumBlock);
    writeZeros(m_smoothed);
    // The line is enlarged to its longest size and then set back to the length in use, so that the
    // storage is already there when setLookAhead asks for more.
    const int delaySamples = m_delayLine.getNumSamples();
    m_delayLine.ensureDimensions(m_channels, lookAhead + m_maximumBlock);
    m_delayLine.ensureDimensions(m_channels, delaySamples);
}

void LookAheadGainPath::setDetectorWindow(int detectorWindow)
{
    if (detectorWindow != m_hold.getWindow())
        m_hold.prepare(m_channels, detectorWindow, m_hold.getMode());
}

void LookAheadGainPath::reset(float envelope)
{
    // The states come first: clearHistory presets the smoothing from their gains.
    states.assign(m_channels, envelope);
    clearHistory();
}

void LookAheadGainPath::clearHistory()
{
    m_oversampler.reset();
    m_hold.reset();
    for (int c = 0; c < m_delayLine.getNumChannels(); ++c)
        std::fill(m_delayLine.getWritePointer(c), m_delayLine.getWritePointer(c) + m_delayLine.getNumSamples(), 0.0f);
    // Before the first setLookAhead the smoothing has no length to be preset with.
    if (m_hasLookAhead)
        m_smoothing.preset(states.gains);
}

const Signal32& LookAheadGainPath::upsample(const Signal32& input)
{
    return m_oversampler.upsample(input);
}

// Each line holds the last l samples followed by the new block, so its first n samples are the
// input of l samples ago. With l = 3 and n = 2, a line of a b c takes in d e, gives out a b and
// keeps c d e.
void LookAheadGainPath::delay(const Signal32& x, Signal32& dry)
{
    const int n = x.getNumSamples();
    const int l = m_lookAhead;
    if (m_delayLine.getNumSamples() < l + n)
    {
        // A block longer than planned for: grow once, keeping the history.
        Signal32 longer(m_channels, l + n, 0.0f);
        for (int c = 0; c < m_channels; ++c)
            std::memcpy(longer.getWritePointer(c), m_delayLine.getReadPointer(c),
                        sizeof(float) * static_cast<size_t>(l));
        m_delayLine = longer;
    }
    for (int c = 0; c < m_channels; ++c)
    {
        float* line = m_delayLine.getWritePointer(c);
        std::memcpy(line + l, x.getReadPointer(c), sizeof(float) * static_cast<size_t>(n));
        std::memcpy(dry.getWritePointer(c), line, sizeof(float) * static_cast<size_t>(n));
        // The two regions overlap whenever the block is shorter than the look-ahead, which memcpy
        // does not allow.
        std::memmove(line, line + n, sizeof(float) * static_cast<size_t>(l));
    }
}

void LookAheadGainPath::hold(Signal32& s)
{
    for (int c = 0; c < m_channels; ++c)
        m_rows[static_cast<size_t>(c)] = s.getWritePointer(c);
    m_hold.process(m_rows.data(), m_rows.data(), s.getNumSamples());
}

void LookAheadGainPath::link(Signal32& s, float linking, bool towardsMinimum)
{
    // A block longer than planned for enlarges the scratch row; later blocks reuse it.
    if (static_cast<int>(m_extreme.size()) < s.getNumSamples())
        m_extreme.resize(static_cast<size_t>(s.getNumSamples()));
    for (int c = 0; c < m_channels; ++c)
        m_rows[static_cast<size_t>(c)] = s.getWritePointer(c);
    linkChannels(m_rows.data(), m_channels, s.getNumSamples(), linking, towardsMinimum, m_extreme.data());
}

// The returned block is the member buffer and is overwritten by the next call.
const Signal32& LookAheadGainPath::smooth(const Signal32& gains)
{
    const int n = gains.getNumSamples();
    m_smoothed.ensureDimensions(m_channels, n);
    std::vector<const float*>& in = m_readRows;
    for (int c = 0; c < m_channels; ++c)
    {
        in[static_cast<size_t>(c)] = gains.getReadPointer(c);
        m_rows[static_cast<size_t>(c)] = m_smoothed.getWritePointer(c);
    }
    m_smoothing.process(in.data(), m_rows.data(), n);
    return m_smoothed;
}

// Two results that are needed at the same time must use different indices, as a second call with
// the same index hands out the same block again.
Signal32& LookAheadGainPath::work(int index, int samples)
{
    Signal32& block = m_work[static_cast<size_t>(index)];
    block.ensureDimensions(m_channels, samples);
    return block;
}
} // namespace velmor::audio
