#include "model/visualizers/WaveformVisualizer.h"

#include "core/graphics/BitmapImage.h"
#include "core/graphics/Graphics.h"
#include "model/content/BaseEnvelopeReader.h"
#include "model/visualizers/VisualizerDrawing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace velmor::audio
{
namespace
{
constexpr float minimumViewHeight = 0.001f;
// Samples read per pass when the outline is made from the samples themselves. The readers keep a
// block of a pass's bytes; one under the allocator's threshold for mapping memory of its own is
// reused from one render to the next instead of being faulted in anew.
constexpr int sampleChunk = 8192;
// The resampler plays at no less than 1 percent, so it makes at most 100 values per sample.
constexpr double minimumPitchPercent = 1.0;
// Segments of the zoomed-in line filled at once.
constexpr size_t lineSegments = 64;
// Levels per entry of the summary's finest tier, and entries of a tier per entry of the next.
constexpr int summaryFanOut = 8;
// Entries of a tier a column takes at least: moving a column's edges to the nearest entry's
// moves them by an eighth of a column at most.
constexpr long long summaryEntriesPerColumn = 4;
} // namespace

/** The extremes of the source's envelope levels over blocks of fanOut, fanOut^2, ... levels, lane
    by lane, as the levels are reduced for the lanes; of one content of one source. */
struct WaveformVisualizer::Summary
{
    struct Tier
    {
        long long block = 0;
        std::vector<std::vector<float>> minima;
        std::vector<std::vector<float>> maxima;
        long long size() const { return static_cast<long long>(minima.front().size()); }
    };

    // Held weakly: a source made at the address of a freed one cannot pass for it while this is kept.
    std::weak_ptr<editing::BaseMediaSource> source;
    std::uint64_t generation = 0;
    bool average = false;
    int lanes = 0;
    int perLevel = 0;
    long long levels = 0;
    std::vector<Tier> tiers;

    bool isOf(const std::shared_ptr<editing::BaseMediaSource>& s, std::uint64_t g, bool a, int l, int p,
              long long n) const
    {
        return source.lock() == s && generation == g && average == a && lanes == l && perLevel == p && levels == n;
    }
};

struct WaveformVisualizer::Buffers
{
    Signal32 values;
    Signal32 minima;
    Signal32 maxima;
    ColumnOutlineBuffers outline;
    std::unique_ptr<Summary> summary;
};

struct WaveformVisualizer::Lanes
{
    std::vector<int> heights;
    std::vector<int> tops;
    int sourceChannels = 0;
    bool average = false;
    float vmin = -1.0f;
    float vmax = 1.0f;

    int count() const { return static_cast<int>(heights.size()); }

    float y(float v, int lane) const
    {
        return (vmax - v) * static_cast<float>(heights[static_cast<size_t>(lane)]) /
               std::max(vmax - vmin, minimumViewHeight);
    }

    /** One row per lane: the channel itself, or the average of all channels. */
    Signal32 toLanes(const Signal32& block) const
    {
        Signal32 lanes(count(), block.getNumSamples(), 0.0f);
        for (int l = 0; l < count(); ++l)
        {
            float* out = lanes.getWritePointer(l);
            if (!average)
            {
                std::copy_n(block.getReadPointer(l), block.getNumSamples(), out);
                continue;
            }
            for (int c = 0; c < sourceChannels; ++c)
            {
                const float* in = block.getReadPointer(c);
                for (int i = 0; i < block.getNumSamples(); ++i)
                    out[i] += in[i];
            }
            const float scale = 1.0f / static_cast<float>(std::max(sourceChannels, 1));
            for (int i = 0; i < block.getNumSamples(); ++i)
                out[i] *= scale;
        }
        return lanes;
    }

    /** Lane origin at the lane's top with y growing downwards, clipped to the lane. */
    void select(graphics::Graphics& g, int lane, int bitmapHeight, int width) const
    {
        graphics::AffineTransform t;
        t.m22 = -1.0f;
        t.dy = static_cast<float>(bitmapHeight - tops[static_cast<size_t>(lane)]);
        g.setTransform(t);
        g.setClippingRectangle(
            {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(heights[static_cast<size_t>(lane)])});
    }
};

WaveformVisualizer::WaveformVisualizer() : m_buffers(std::make_unique<Buffers>())
{
    m_settingsKey = "WAVEFORM-VIEW-SETTINGS";
    m_verticalViewRange = getVerticalViewDefaultRange();
    m_resampler.setParameterValue(SampleRateConversion::linearInterpolationIndex, 1.0f, nullptr, false);
    setProperty(selectionGridProperty, 0, true);
    setProperty(showZeroLineProperty, true, true);
    setProperty(showIllegalRangeProperty, true, true);
    m_persistentProperties = {{selectionGridProperty, "SELECTION-GRID"},
                              {showZeroLineProperty, "SHOW-ZEROLINE"},
                              {showIllegalRangeProperty, "SHOW-ILLEGAL-RANGE"}};
}

WaveformVisualizer::~WaveformVisualizer() = default;

types::Range<float> WaveformVisualizer::getVerticalViewLimits() const
{
    return {-2.0f, 2.0f};
}

types::Range<float> WaveformVisualizer::getVerticalViewDefaultRange() const
{
    return {-1.0f, 1.0f};
}

void WaveformVisualizer::updateVisualization(graphics::BitmapImage* bitmap, const types::Range<long long>& range,
                                             const std::vector<int>& laneHeights)
{
    if (bitmap == nullptr)
        return;
    graphics::Graphics g(bitmap);
    g.clearAll(graphics::StockColors::TransparentBlack);

    std::shared_ptr<editing::BaseMediaSource> source;
    Lanes lanes;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        source = m_source;
        lanes.vmin = m_verticalViewRange.start;
        lanes.vmax = m_verticalViewRange.end;
        lanes.average = m_separateChannels == 0;
    }
    if (source == nullptr || laneHeights.empty() || bitmap->getWidth() <= 0 || range.getLength() <= 0)
        return;
    lanes.sourceChannels = source->getAudioFormat().getNumChannels();
    if (lanes.sourceChannels <= 0)
        return;
    const int laneCount = lanes.average ? 1 : std::min<int>(lanes.sourceChannels, static_cast<int>(laneHeights.size()));
    int top = 0;
    for (int l = 0; l < laneCount; ++l)
    {
        lanes.heights.push_back(std::max(laneHeights[static_cast<size_t>(l)], 0));
        lanes.tops.push_back(top);
        top += lanes.heights.back();
    }

    if (range.getLength() < bitmap->getWidth())
        drawSamples(*bitmap, source, range, lanes);
    else
    {
        std::lock_guard<std::mutex> lock(m_buffersMutex);
        drawEnvelope(*bitmap, source, range, lanes, *m_buffers);
    }
}

SampleRateConversion* WaveformVisualizer::resamplerFor(float pitch, const AudioFormat& format)
{
    if (m_resamplerReady && m_resampler.getInputFormat() == format)
    {
        // Its kernels are still this pitch's: only the state of the last drawing goes. Another
        // pitch designs them once, in the setter; setting the format as well would design them
        // again.
        if (m_resamplerPitch != pitch)
        {
            m_resampler.setParameterValue(SampleRateConversion::pitchScaleIndex, pitch, nullptr, false);
            m_resamplerPitch = pitch;
        }
        m_resampler.reset();
        return &m_resampler;
    }
    m_resamplerReady = false;
    // The pitch first: a resampler without a format designs no kernels for it, and setting the
    // format then designs them once, for this pitch, and resets.
    m_resampler.setParameterValue(SampleRateConversion::pitchScaleIndex, pitch, nullptr, false);
    if (!m_resampler.setFormat(format, format))
    {
        if (m_resampler.getInputFormat() != format)
            return nullptr;
        m_resampler.updateSincTables();
        m_resampler.reset();
    }
    m_resamplerReady = true;
    m_resamplerPitch = pitch;
    return &m_resampler;
}

void WaveformVisualizer::prepareToDraw(const AudioFormat& sourceFormat, int width)
{
    const int channels = sourceFormat.getNumChannels();
    const double rate = sourceFormat.getSampleRate();
    if (channels <= 0 || !(rate > 0.0) || width <= 0)
        return;
    AudioFormat laneFormat;
    laneFormat.setSampleRate(rate);
    laneFormat.createDefaultChannelMapping(getSeparateChannels() != 0 ? channels : 1);

    std::lock_guard<std::recursive_mutex> lock(m_resamplerMutex);
    // The bounds before the format, so that its storage is made once. A line reads fewer
    // samples than columns, with 2 half + 4 more around them; the samples give at most the
    // columns' values, the margin at most its samples times the most values a sample makes.
    const double filterMs = m_resampler.getParameterValue(SampleRateConversion::filterLengthIndex);
    const int half = static_cast<int>(std::lround(rate * filterMs / 1000.0)) / 2;
    const double mostPerSample = 100.0 / minimumPitchPercent;
    m_resampler.setEstimatedBlockSize(width + 2 * half + 4);
    m_resampler.setMaximumOutputs(width + static_cast<int>(std::ceil((2 * half + 4) * mostPerSample)) + 2);
    resamplerFor(m_resamplerReady ? m_resamplerPitch : 100.0f, laneFormat);
}

void WaveformVisualizer::drawSamples(graphics::BitmapImage& bitmap,
                                     const std::shared_ptr<editing::BaseMediaSource>& source,
                                     const types::Range<long long>& range, const Lanes& lanes)
{
    auto reader = source->createAudioReader(0);
    if (reader == nullptr)
        return;
    const int width = bitmap.getWidth();
    const int length = static_cast<int>(range.getLength());
    const double rate = source->getAudioFormat().getSampleRate();
    const float p = static_cast<float>(width) / static_cast<float>(length);

    AudioFormat laneFormat;
    laneFormat.setSampleRate(rate);
    laneFormat.createDefaultChannelMapping(lanes.count());

    Signal32 block;
    Signal32 resampled;
    int half = 0;
    double producedPerSample = p;
    {
        std::lock_guard<std::recursive_mutex> lock(m_resamplerMutex);
        SampleRateConversion* resampler = resamplerFor(100.0f / p, laneFormat);
        if (resampler == nullptr)
            return;
        const double filterMs = resampler->getParameterValue(SampleRateConversion::filterLengthIndex);
        half = static_cast<int>(std::lround(rate * filterMs / 1000.0)) / 2;
        producedPerSample =
            100.0 / std::max(static_cast<double>(resampler->getParameterValue(SampleRateConversion::pitchScaleIndex)),
                             minimumPitchPercent);
        block = lanes.toLanes(readSourceBlock(*reader, source->getLength(), range.start - half - 1,
                                              length + 2 * half + 4, lanes.sourceChannels));
        resampled = resampler->process(block, false);
    }
    if (resampled.getNumSamples() == 0)
        return;

    graphics::Graphics g(&bitmap);
    g.setSolidBrush(graphics::StockColors::White);
    const int last = resampled.getNumSamples() - 1;
    for (int l = 0; l < lanes.count(); ++l)
    {
        lanes.select(g, l, bitmap.getHeight(), width);
        const float* values = resampled.getReadPointer(l);
        std::vector<graphics::Point> line;
        line.reserve(static_cast<size_t>(width) + 1);
        for (int x = 0; x < width + 1; ++x)
        {
            // Sample k of the range sits at pixel k p; the resampler made producedPerSample values per sample.
            const double position = (half + 1) * producedPerSample + x * producedPerSample / p;
            const int i = std::clamp(static_cast<int>(position), 0, last);
            const float frac = static_cast<float>(std::clamp(position - i, 0.0, 1.0));
            const float v = values[i] + (values[std::min(i + 1, last)] - values[i]) * frac;
            line.push_back({static_cast<float>(x), lanes.y(v, l)});
        }
        // In parts: one fill of a whole line keeps a table of every row's crossings that is
        // enlarged and copied whenever the crossings of a row pile up past its room, as they do
        // where a line at a sample a pixel or more runs along a row.
        for (size_t first = 0; first + 1 < line.size(); first += lineSegments)
            strokePolyline(
                g,
                {line.begin() + static_cast<std::ptrdiff_t>(first),
                 line.begin() + static_cast<std::ptrdiff_t>(std::min(first + lineSegments + 1, line.size()))},
                false);

        if (p > 6.0f)
        {
            const float* samples = block.getReadPointer(l);
            for (int k = 0; k < length; ++k)
            {
                const float cx = static_cast<float>(k) * p;
                const float cy = lanes.y(samples[half + 1 + k], l);
                strokePolyline(
                    g, {{cx - 2.5f, cy - 2.5f}, {cx + 2.5f, cy - 2.5f}, {cx + 2.5f, cy + 2.5f}, {cx - 2.5f, cy + 2.5f}},
                    true);
            }
        }
    }
}

namespace
{
// Envelope levels read per pass: small enough to stay in cache and for the readers' blocks of a
// pass to stay under the allocator's threshold for mapping memory of its own (see sampleChunk),
// large enough that the per-segment set-up of every pass is rare.
constexpr int levelChunk = 4096;
// Eight running extremes side by side, which the compiler turns into vector instructions; the
// extreme of a set does not depend on the order it is taken in.
float smallest(const float* values, int n)
{
    float lanes[8];
    std::fill_n(lanes, 8, std::numeric_limits<float>::max());
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int u = 0; u < 8; ++u)
            lanes[u] = std::min(lanes[u], values[i + u]);
    for (; i < n; ++i)
        lanes[0] = std::min(lanes[0], values[i]);
    return *std::min_element(lanes, lanes + 8);
}

float largest(const float* values, int n)
{
    float lanes[8];
    std::fill_n(lanes, 8, std::numeric_limits<float>::lowest());
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int u = 0; u < 8; ++u)
            lanes[u] = std::max(lanes[u], values[i + u]);
    for (; i < n; ++i)
        lanes[0] = std::max(lanes[0], values[i]);
    return *std::max_element(lanes, lanes + 8);
}

/** The smallest and largest value of every pixel column, fed value by value in order. */
class ColumnExtremes
{
public:
    ColumnExtremes(int lanes, int columns, long long count)
        : m_columns(columns), m_count(count),
          m_min(static_cast<size_t>(lanes),
                std::vector<float>(static_cast<size_t>(columns), std::numeric_limits<float>::max())),
          m_max(static_cast<size_t>(lanes),
                std::vector<float>(static_cast<size_t>(columns), std::numeric_limits<float>::lowest()))
    {
        m_columnEnd = columnEnd(0);
    }

    /** The next n values of every lane, as minima and maxima. */
    void add(const Signal32& minima, const Signal32& maxima, int n)
    {
        // Column by column: every run of values that falls in one column is reduced in one loop.
        for (int i = 0; i < n;)
        {
            while (m_next >= m_columnEnd && m_column < m_columns - 1)
                m_columnEnd = columnEnd(++m_column);
            const long long left = m_column < m_columns - 1 ? m_columnEnd - m_next : n - i;
            const int k = static_cast<int>(std::min<long long>(left, n - i));
            const auto column = static_cast<size_t>(m_column);
            for (size_t l = 0; l < m_min.size(); ++l)
            {
                const float* lows = minima.getReadPointer(static_cast<int>(l)) + i;
                const float* highs = maxima.getReadPointer(static_cast<int>(l)) + i;
                m_min[l][column] = std::min(m_min[l][column], smallest(lows, k));
                m_max[l][column] = std::max(m_max[l][column], largest(highs, k));
            }
            i += k;
            m_next += k;
        }
    }

    std::vector<std::vector<float>>& minima() { return m_min; }
    std::vector<std::vector<float>>& maxima() { return m_max; }

private:
    long long columnEnd(int column) const { return (static_cast<long long>(column) + 1) * m_count / m_columns; }

    int m_columns;
    long long m_count;
    std::vector<std::vector<float>> m_min;
    std::vector<std::vector<float>> m_max;
    int m_column = 0;
    long long m_columnEnd = 0;
    long long m_next = 0;
};

} // namespace

const WaveformVisualizer::Summary*
WaveformVisualizer::summaryOf(const std::shared_ptr<editing::BaseMediaSource>& source, const Lanes& lanes, int perLevel,
                              Buffers& buffers)
{
    // Read before the levels: a change while they are read leaves the summary of an older count.
    const std::uint64_t generation = m_contentGeneration.load();
    const long long sourceLength = source->getLength();
    const long long levels = (sourceLength + perLevel - 1) / perLevel;
    if (buffers.summary != nullptr &&
        buffers.summary->isOf(source, generation, lanes.average, lanes.count(), perLevel, levels))
        return buffers.summary.get();
    buffers.summary.reset();
    auto envelope = source->createEnvelopeReader();
    if (envelope == nullptr || levels <= 0)
        return nullptr;
    auto summary = std::make_unique<Summary>();
    summary->source = source;
    summary->generation = generation;
    summary->average = lanes.average;
    summary->lanes = lanes.count();
    summary->perLevel = perLevel;
    summary->levels = levels;
    const auto lanesOf = [&](long long entries)
    {
        return std::vector<std::vector<float>>(static_cast<size_t>(lanes.count()),
                                               std::vector<float>(static_cast<size_t>(entries)));
    };
    Summary::Tier first;
    first.block = summaryFanOut;
    const long long firstSize = (levels + summaryFanOut - 1) / summaryFanOut;
    first.minima = lanesOf(firstSize);
    first.maxima = lanesOf(firstSize);
    const int channels = lanes.sourceChannels;
    Signal32& minima = buffers.minima;
    Signal32& maxima = buffers.maxima;
    envelope->seek(0);
    static_assert(levelChunk % summaryFanOut == 0, "a pass ends on an entry's edge");
    for (long long done = 0; done < levels; done += levelChunk)
    {
        const int n = static_cast<int>(std::min<long long>(levelChunk, levels - done));
        minima.ensureDimensions(channels, n);
        maxima.ensureDimensions(channels, n);
        // As drawEnvelope reads them: levels past the last whole one may be left unwritten.
        if ((done + n) * perLevel > sourceLength)
            for (int c = 0; c < channels; ++c)
            {
                std::fill_n(minima.getWritePointer(c), n, 0.0f);
                std::fill_n(maxima.getWritePointer(c), n, 0.0f);
            }
        if (!envelope->readEnvelope(minima, maxima))
            return nullptr;
        const Signal32 averagedLows = lanes.average ? lanes.toLanes(minima) : Signal32();
        const Signal32 averagedHighs = lanes.average ? lanes.toLanes(maxima) : Signal32();
        const Signal32& lows = lanes.average ? averagedLows : minima;
        const Signal32& highs = lanes.average ? averagedHighs : maxima;
        for (int l = 0; l < lanes.count(); ++l)
        {
            const float* low = lows.getReadPointer(l);
            const float* high = highs.getReadPointer(l);
            for (int i = 0; i < n; i += summaryFanOut)
            {
                const auto entry = static_cast<size_t>((done + i) / summaryFanOut);
                const int k = std::min(summaryFanOut, n - i);
                first.minima[static_cast<size_t>(l)][entry] = smallest(low + i, k);
                first.maxima[static_cast<size_t>(l)][entry] = largest(high + i, k);
            }
        }
    }
    summary->tiers.push_back(std::move(first));
    while (summary->tiers.back().size() > 1)
    {
        const Summary::Tier& below = summary->tiers.back();
        Summary::Tier tier;
        tier.block = below.block * summaryFanOut;
        const long long size = (below.size() + summaryFanOut - 1) / summaryFanOut;
        tier.minima = lanesOf(size);
        tier.maxima = lanesOf(size);
        for (size_t l = 0; l < tier.minima.size(); ++l)
            for (long long e = 0; e < size; ++e)
            {
                const long long from = e * summaryFanOut;
                const int k = static_cast<int>(std::min<long long>(summaryFanOut, below.size() - from));
                tier.minima[l][static_cast<size_t>(e)] = smallest(below.minima[l].data() + from, k);
                tier.maxima[l][static_cast<size_t>(e)] = largest(below.maxima[l].data() + from, k);
            }
        summary->tiers.push_back(std::move(tier));
    }
    buffers.summary = std::move(summary);
    return buffers.summary.get();
}

void WaveformVisualizer::drawEnvelope(graphics::BitmapImage& bitmap,
                                      const std::shared_ptr<editing::BaseMediaSource>& source,
                                      const types::Range<long long>& range, const Lanes& lanes, Buffers& buffers)
{
    const int width = bitmap.getWidth();
    const int height = bitmap.getHeight();
    const long long length = range.getLength();
    const int channels = lanes.sourceChannels;
    auto envelope = source->createEnvelopeReader();
    const int perLevel = envelope != nullptr ? envelope->getNumOfSamplesPerEnvelopeLevel() : 0;
    const long long levels = perLevel > 0 ? length / perLevel : 0;

    std::unique_ptr<ColumnExtremes> columns;
    const Summary* summary = nullptr;
    if (m_keepsSummary && perLevel > 0 && range.start >= 0 && levels / width >= summaryFanOut * summaryEntriesPerColumn)
        summary = summaryOf(source, lanes, perLevel, buffers);
    const long long firstLevel = range.start / std::max(perLevel, 1);
    if (summary != nullptr && firstLevel + levels <= summary->levels)
    {
        // The coarsest tier of which every column takes a few entries: each column's levels with
        // its edges moved to the nearest entry's.
        size_t t = 0;
        while (t + 1 < summary->tiers.size() && summary->tiers[t + 1].block * summaryEntriesPerColumn <= levels / width)
            ++t;
        const Summary::Tier& tier = summary->tiers[t];
        const long long block = tier.block;
        columns = std::make_unique<ColumnExtremes>(lanes.count(), width, levels);
        for (int c = 0; c < width; ++c)
        {
            const long long from = firstLevel + static_cast<long long>(c) * levels / width;
            const long long to = firstLevel + (static_cast<long long>(c) + 1) * levels / width;
            const long long first = std::min((from + block / 2) / block, tier.size() - 1);
            const long long end = std::clamp((to + block / 2) / block, first + 1, tier.size());
            const int k = static_cast<int>(end - first);
            for (int l = 0; l < lanes.count(); ++l)
            {
                const auto lane = static_cast<size_t>(l);
                columns->minima()[lane][static_cast<size_t>(c)] = smallest(tier.minima[lane].data() + first, k);
                columns->maxima()[lane][static_cast<size_t>(c)] = largest(tier.maxima[lane].data() + first, k);
            }
        }
    }
    if (columns == nullptr && levels >= width && levels <= std::numeric_limits<int>::max())
    {
        envelope->seek(range.start / perLevel);
        columns = std::make_unique<ColumnExtremes>(lanes.count(), width, levels);
        // In passes of a few levels, so that the levels are reduced while they are still in cache.
        Signal32& minima = buffers.minima;
        Signal32& maxima = buffers.maxima;
        for (long long done = 0; done < levels && columns != nullptr; done += levelChunk)
        {
            const int n = static_cast<int>(std::min<long long>(levelChunk, levels - done));
            minima.ensureDimensions(channels, n);
            maxima.ensureDimensions(channels, n);
            // Levels past the source's last whole one may be left unwritten by the reader.
            if ((range.start / perLevel + done + n) * perLevel > source->getLength())
                for (int c = 0; c < channels; ++c)
                {
                    std::fill_n(minima.getWritePointer(c), n, 0.0f);
                    std::fill_n(maxima.getWritePointer(c), n, 0.0f);
                }
            if (!envelope->readEnvelope(minima, maxima))
                columns.reset();
            else if (lanes.average)
                columns->add(lanes.toLanes(minima), lanes.toLanes(maxima), n);
            else
                columns->add(minima, maxima, n);
        }
    }
    if (columns == nullptr)
    {
        // Fewer levels than columns (or none at all): the samples serve as both extremes.
        auto reader = source->createAudioReader(0);
        if (reader == nullptr)
            return;
        columns = std::make_unique<ColumnExtremes>(lanes.count(), width, length);
        const long long sourceLength = source->getLength();
        // One block for every pass, read into directly: a block made per pass is zeroed, copied
        // and its fresh pages faulted in, which cost more than reading the samples.
        Signal32& values = buffers.values;
        for (long long done = 0; done < length; done += sampleChunk)
        {
            const int n = static_cast<int>(std::min<long long>(sampleChunk, length - done));
            const long long at = range.start + done;
            if (at < 0 || at + n > sourceLength)
                values = readSourceBlock(*reader, sourceLength, at, n, channels);
            else
            {
                values.ensureDimensions(channels, n);
                const int got = reader->setPosition(at) ? std::clamp(reader->read(values), 0, n) : 0;
                for (int c = 0; c < channels && got < n; ++c)
                    std::fill(values.getWritePointer(c) + got, values.getWritePointer(c) + n, 0.0f);
            }
            if (lanes.average)
            {
                const Signal32 averaged = lanes.toLanes(values);
                columns->add(averaged, averaged, n);
            }
            else
                columns->add(values, values, n);
        }
    }

    // A quarter of the amplitude one pixel stands for, so that a constant signal still shows.
    const float view = std::max(lanes.vmax - lanes.vmin, minimumViewHeight);
    const float d = 0.5f * static_cast<float>(lanes.count()) / (static_cast<float>(height) * 2.0f / view);

    for (int l = 0; l < lanes.count(); ++l)
    {
        auto& low = columns->minima()[static_cast<size_t>(l)];
        auto& high = columns->maxima()[static_cast<size_t>(l)];
        float previousLow = low[0] - d;
        float previousHigh = high[0] + d;
        for (int c = 0; c < width; ++c)
        {
            const float ownLow = low[static_cast<size_t>(c)] - d;
            const float ownHigh = high[static_cast<size_t>(c)] + d;
            // Reaching to the neighbour's opposite extreme joins steep edges without gaps.
            low[static_cast<size_t>(c)] = std::min(ownLow, previousHigh);
            high[static_cast<size_t>(c)] = std::max(ownHigh, previousLow);
            previousLow = ownLow;
            previousHigh = ownHigh;
        }

        std::vector<float> tops(static_cast<size_t>(width)), bottoms(static_cast<size_t>(width));
        for (int c = 0; c < width; ++c)
        {
            tops[static_cast<size_t>(c)] = lanes.y(high[static_cast<size_t>(c)], l);
            bottoms[static_cast<size_t>(c)] = lanes.y(low[static_cast<size_t>(c)], l);
        }
        fillColumnOutline(bitmap, lanes.tops[static_cast<size_t>(l)], lanes.heights[static_cast<size_t>(l)], tops,
                          bottoms, buffers.outline);
    }
}
} // namespace velmor::audio
