/*
 * Turns audio into a spectrogram picture and grows a region of similar level around a clicked
 * point. Both jobs copy source, frequency mapping and view range in one locked step, then read
 * blocks centred on a time, transform them and resample the bins onto rows through the mapping.
 * The view range is held in units of the current mapping, so whatever replaces the mapping has to
 * convert the range under the same lock. Drawing goes column by column with one read in flight;
 * the region growth walks frames outwards from the click and keeps a bounded number of spectra.
 */
#include "model/visualizers/SpectrogramVisualizer.h"

#include "core/graphics/BitmapImage.h"
#include "core/tasks/ThreadPool.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/MapScale.h"
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/processor/WindowFunctions.h"
#include "dsp/signal/ComplexSignal32.h"
#include "model/visualizers/VisualizerDrawing.h"
#include "neural/selection/TimeFrequencyGeometry.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <unordered_map>

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;

std::shared_ptr<BaseValueMapping> createMapping(FrequencyScale scale)
{
    // A value outside the enum falls through to null, so users of the mapping test for null before
    // calling it. Each call makes a new object, which lets a drawing in progress go on with the
    // mapping it already holds.
    switch (scale)
    {
    case FrequencyScale::Mel:
        return std::make_shared<HertzToMelValueMapping>();
    case FrequencyScale::Logarithmic:
        return std::make_shared<LogarithmicValueMapping>();
    case FrequencyScale::Linear:
        return std::make_shared<IdentityValueMapping>();
    case FrequencyScale::Bark:
        return std::make_shared<HertzToBarkValueMapping>();
    }
    return nullptr;
}

types::Range<float> forwardRange(const BaseValueMapping& mapping, double low, double high)
{
    return {static_cast<float>(mapping.forward(low)), static_cast<float>(mapping.forward(high))};
}

/** Row position p in [0, 1] (bottom to top) as a fraction of half the sample rate. */
std::function<double(double)> rowToBin(std::shared_ptr<const BaseValueMapping> mapping, types::Range<float> view,
                                       double rate)
{
    // The mapping is captured as a shared pointer, so the function stays valid after the
    // visualizer has switched to another one. With a mapping that returns its input, a view of 0
    // to 24000 and a rate of 48000, p = 0.5 gives 12000 / 24000 = 0.5, the middle of the spectrum.
    return [mapping, view, rate](double p)
    { return mapping->inverse(view.start + (view.end - view.start) * p) / (rate / 2.0); };
}

/** A window scaled so that every channel sums to 1. */
Signal32 normalised(Signal32 window)
{
    // Dividing by the sum makes levels independent of window length. Without it a steady tone
    // would look weaker through the short window than through the long one, and the two spectra
    // could not be combined.
    for (int c = 0; c < window.getNumChannels(); ++c)
    {
        float* w = window.getWritePointer(c);
        double sum = 0.0;
        for (int i = 0; i < window.getNumSamples(); ++i)
            sum += w[i];
        for (int i = 0; i < window.getNumSamples(); ++i)
            w[i] = static_cast<float>(w[i] / sum);
    }
    return window;
}

/** Per channel and bin the level of the windowed block in [0, 1] between minimum and maximum dB. */
Signal32 spectrumLevels(const Signal32& block, const Signal32& window, FourierTransform& fft, float minimum,
                        float range)
{
    const Signal32 windowed = block * window;
    // A real block of N samples has N / 2 + 1 distinct bins, from 0 Hz up to half the sample rate:
    // 4096 samples give 2049.
    ComplexSignal32 spectrum(block.getNumChannels(), block.getNumSamples() / 2 + 1);
    fft.forwardReal(windowed, spectrum);
    Signal32 levels = spectrum.getMagnitudeSignal();
    for (int c = 0; c < levels.getNumChannels(); ++c)
    {
        float* l = levels.getWritePointer(c);
        for (int i = 0; i < levels.getNumSamples(); ++i)
        {
            // Silence gives minus infinity here, which the clamp turns into 0. With a minimum of
            // -120 and a range of 100, -70 dB becomes 0.5, and everything from -20 dB up becomes
            // 1.
            const float db = 20.0f * std::log10(l[i]);
            l[i] = std::clamp((db - minimum) / range, 0.0f, 1.0f);
        }
    }
    return levels;
}
} // namespace

SpectrogramVisualizer::SpectrogramVisualizer()
{
    m_settingsKey = "SPECTRAL-VIEW-SETTINGS";
    setProperty(frequencyScaleProperty, FrequencyScale::Mel, false);
    setProperty(blockSizeProperty, 4096, false);
    setProperty(paletteProperty, graphics::StockPalette::Palette0, false);
    setProperty(maximumLevelProperty, -20.0f, false);
    setProperty(minimumLevelProperty, -120.0f, false);
    setProperty(timeResolutionFactorProperty, 2, true);
    m_persistentProperties = {{frequencyScaleProperty, "FREQUENCY-SCALE"},
                              {blockSizeProperty, "BLOCKSIZE"},
                              {paletteProperty, "PALETTE"},
                              {maximumLevelProperty, "MAXIMUMLEVE"},
                              {minimumLevelProperty, "MINIMUMLEVEL"},
                              {timeResolutionFactorProperty, "TIMERESOLUTIONFACTOR"}};
    // The pool has a single worker because the read jobs of a drawing share one reader and each
    // sets its position before reading; two at once would disturb each other.
    m_columnReaderPool = std::make_unique<ThreadPool>(1);
    m_verticalViewRange = getVerticalViewDefaultRange();
}

// Defined here, where ThreadPool is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
SpectrogramVisualizer::~SpectrogramVisualizer() = default;

// The id is ignored, so a change of any property rebuilds the mapping. The view is first taken
// back to Hz through the old mapping and then forward through the new one, which is why the old
// one must not be replaced earlier.
void SpectrogramVisualizer::onPropertyChanged(int, const Variant&)
{
    const auto scale = getProperty<FrequencyScale>(frequencyScaleProperty, FrequencyScale::Mel);
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Used while no mapping exists yet and there is no range to convert.
    double low = 100.0;
    double high = 20000.0;
    if (m_frequencyMapping != nullptr)
    {
        low = m_frequencyMapping->inverse(m_verticalViewRange.start);
        high = m_frequencyMapping->inverse(m_verticalViewRange.end);
    }
    // A logarithmic scale has no finite value at 0 Hz, so a view coming from a scale that starts
    // there is raised to 10 Hz. The negated comparison also catches a NaN.
    if (scale == FrequencyScale::Logarithmic && !(low >= 10.0))
        low = 10.0;
    m_frequencyMapping = createMapping(scale);
    if (m_frequencyMapping != nullptr)
        m_verticalViewRange = forwardRange(*m_frequencyMapping, low, high);
}

void SpectrogramVisualizer::setSourceContent(std::shared_ptr<editing::BaseMediaSource> source)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // Compared before the move empties the argument. Setting the same source again keeps the
        // user's current view.
        changed = source != m_source;
        m_source = std::move(source);
    }
    // Done after the lock is released: getVerticalViewDefaultRange takes m_stateMutex itself, and
    // a std::mutex must not be locked twice by one thread.
    if (changed)
        setVerticalViewRange(getVerticalViewDefaultRange());
}

types::Range<float> SpectrogramVisualizer::getVerticalViewLimits() const
{
    const bool logarithmic =
        getProperty<FrequencyScale>(frequencyScaleProperty, FrequencyScale::Mel) == FrequencyScale::Logarithmic;
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Without a source there is no sample rate to derive the upper limit from, so the range is
    // empty.
    if (m_source == nullptr || m_frequencyMapping == nullptr)
        return {0.0f, 0.0f};
    return forwardRange(*m_frequencyMapping, logarithmic ? 10.0 : 0.0,
                        m_source->getAudioFormat().getSampleRate() / 2.0);
}

types::Range<float> SpectrogramVisualizer::getVerticalViewDefaultRange() const
{
    const bool logarithmic =
        getProperty<FrequencyScale>(frequencyScaleProperty, FrequencyScale::Mel) == FrequencyScale::Logarithmic;
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // With no mapping nothing can be converted, so the present range is returned unchanged.
    if (m_frequencyMapping == nullptr)
        return m_verticalViewRange;
    // The top is half the sample rate, 22050 Hz for 44100, or 20000 Hz while no source is set. The
    // logarithmic default starts at 100 Hz, although the limits allow going down to 10 Hz.
    const double upper = m_source != nullptr ? m_source->getAudioFormat().getSampleRate() / 2.0 : 20000.0;
    return forwardRange(*m_frequencyMapping, logarithmic ? 100.0 : 0.0, upper);
}

SpectrogramVisualizer::ViewState SpectrogramVisualizer::takeViewState() const
{
    // One lock covers all three, since a range read apart from its mapping could be in the units
    // of another scale. The shared pointers keep source and mapping alive for as long as the
    // caller needs them.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return {m_source, m_frequencyMapping, m_verticalViewRange};
}

std::shared_ptr<const BaseValueMapping> SpectrogramVisualizer::getFrequencyMapping() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_frequencyMapping;
}

std::vector<std::uint32_t> SpectrogramVisualizer::getColourTable() const
{
    // Returns a copy made under the lock, because a drawing may replace the table meanwhile.
    std::lock_guard<std::mutex> lock(m_colourTableMutex);
    return m_colourTable;
}

// Clamping comes first, and as both limits are powers of two the rounding cannot leave the range:
// 0 gives 32, 5000 gives 4096.
int SpectrogramVisualizer::checkedBlockSize(int requested)
{
    // A size of 0 would never advance and a huge one would allocate without bound.
    return nearestPowerOfTwo(std::clamp(requested, minimumBlockSize, maximumBlockSize));
}

int SpectrogramVisualizer::shortWindowLength(int blockSize, int factor, long long rangeLength, int width)
{
    // One column has no spacing; the whole range then stands for it.
    const long long spacing2 = width >= 2 ? 2 * rangeLength / (width - 1) : 2 * rangeLength;
    // A factor of 0 or less counts as 1, which avoids a division by zero and gives N, so no short
    // window is used. For N = 4096, factor 2 and width 101, a range of 100000 has a doubled
    // spacing of 2000 and gives 2048; 150000 gives 3000; 480000 gives 4096.
    const long long shortest = blockSize / std::max(factor, 1);
    return static_cast<int>(std::max(shortest, std::min<long long>(blockSize, spacing2)));
}

void SpectrogramVisualizer::updateVisualization(graphics::BitmapImage* bitmap, const types::Range<long long>& range,
                                                const std::vector<int>& laneHeights)
{
    // Read without a fallback and before anything is changed, so a throw leaves both the colour
    // table and the bitmap as they were.
    const int n = checkedBlockSize(getProperty<int>(blockSizeProperty));
    const float minimum = getProperty<float>(minimumLevelProperty, -120.0f);
    const float maximum = getProperty<float>(maximumLevelProperty, -20.0f);
    const int factor = getProperty<int>(timeResolutionFactorProperty, 2);
    const auto palette = getProperty<graphics::StockPalette>(paletteProperty, graphics::StockPalette::Palette0);
    const auto colours = graphics::ColorGradient::forPalette(palette).createTable(colourTableSize);
    {
        // Published before the bitmap is checked, so the table follows the palette even when there
        // is nothing to draw on.
        std::lock_guard<std::mutex> lock(m_colourTableMutex);
        m_colourTable = colours;
    }
    // Pixels are written below as whole 32-bit words, which only fits four bytes per pixel.
    if (bitmap == nullptr || bitmap->getBytesPerPixel() != 4)
        return;

    // From here on only this copy is used, so a change of source or view during the drawing cannot
    // mix two states in one picture.
    const ViewState state = takeViewState();
    const auto& source = state.source;
    const auto& mapping = state.mapping;
    const auto& view = state.view;

    const int width = bitmap->getWidth();
    const int height = bitmap->getHeight();
    // Released on every way out, a failed read included.
    struct PixelAccess
    {
        graphics::BitmapImage& bitmap;
        ~PixelAccess() { bitmap.releaseBitmapDataPointer(); }
    } access{*bitmap};
    auto* pixels = reinterpret_cast<std::uint32_t*>(bitmap->createBitmapDataPointer());
    if (pixels == nullptr)
        return;
    // Cleared before the remaining checks, so that a missing source or reader leaves an empty
    // picture instead of the previous one. Rows that no lane covers stay clear too.
    std::memset(pixels, 0, static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(std::uint32_t));

    const long long length = range.getLength();
    const int channels = source != nullptr ? source->getAudioFormat().getNumChannels() : 0;
    const double rate = source != nullptr ? source->getAudioFormat().getSampleRate() : 0.0;
    auto reader = source != nullptr ? source->createAudioReader(0) : nullptr;
    if (reader == nullptr || mapping == nullptr || channels <= 0 || !(rate > 0.0) || width <= 0 || length <= 0)
        return;

    // Keeps the divisor in spectrumLevels above zero when the maximum is not above the minimum;
    // the picture then becomes a hard threshold at the minimum.
    const float levelRange = std::max(maximum, minimum + 0.001f) - minimum;
    const Signal32 longWindow = normalised(WindowFunctions::generateHannWindow(channels, n));
    const int m = shortWindowLength(n, factor, length, width);
    Signal32 shortWindow;
    if (m != n)
    {
        const Signal32 blackman = normalised(WindowFunctions::generateBlackmanWindow(channels, m));
        // The short window sits in the middle of N zeros, so both spectra have the same bins and
        // the same centre in time and can be combined bin by bin. For N = 4096 and m = 2048 it
        // starts at sample 1024.
        shortWindow = Signal32(channels, n, 0.0f);
        for (int c = 0; c < channels; ++c)
            std::copy_n(blackman.getReadPointer(c), m, shortWindow.getWritePointer(c) + (n - m) / 2);
    }

    // Channels without a lane height are not drawn, nor are heights beyond the channel count.
    const int lanes = std::min<int>(channels, static_cast<int>(laneHeights.size()));
    std::vector<MapScale> maps(static_cast<size_t>(lanes));
    // The maps are the same for every column, so they are built once. A lane without height keeps
    // an unbuilt map, which the drawing loop skips.
    for (int l = 0; l < lanes; ++l)
        if (laneHeights[static_cast<size_t>(l)] > 0)
            maps[static_cast<size_t>(l)].createInterpolationMap(n / 2 + 1, laneHeights[static_cast<size_t>(l)],
                                                                rowToBin(mapping, view, rate));

    const long long sourceLength = source->getLength();
    // The first column is centred on the start of the range and the last on its end: with a length
    // of 1000 and a width of 101, column 50 lies 500 samples in. A single column takes the middle,
    // where width - 1 would divide by zero.
    auto centreOf = [&](int x) -> long long
    { return width >= 2 ? range.start + (length * x) / (width - 1) : range.start + length / 2; };
    auto submit = [&](int x)
    {
        // May be negative or reach past the end of the source; readSourceBlock leaves those
        // samples at zero.
        const long long first = centreOf(x) - n / 2;
        // Everything is captured by value, so a job still waiting when the drawing ends early
        // refers to none of its locals.
        return m_columnReaderPool->add([reader, sourceLength, first, n, channels]
                                       { return readSourceBlock(*reader, sourceLength, first, n, channels); });
    };

    FourierTransform fft;
    fft.allocate(n);
    std::future<Signal32> next = submit(0);
    // x runs one ahead of the column being drawn, which is x - 1. The read for x is submitted
    // before waiting for the current block, so it proceeds during the transforms; the last round
    // submits nothing.
    for (int x = 1; x <= width; ++x)
    {
        std::future<Signal32> current = std::move(next);
        if (x < width)
            next = submit(x);
        const Signal32 block = current.get();

        Signal32 levels = spectrumLevels(block, longWindow, fft, minimum, levelRange);
        if (m != n)
        {
            const Signal32 sharp = spectrumLevels(block, shortWindow, fft, minimum, levelRange);
            for (int c = 0; c < channels; ++c)
            {
                float* l = levels.getWritePointer(c);
                const float* s = sharp.getReadPointer(c);
                // The geometric mean keeps only what both windows show, the long one being sharp
                // in frequency and the short one in time: 0.9 and 0.4 give 0.6, and a 0 in either
                // gives 0.
                for (int i = 0; i < levels.getNumSamples(); ++i)
                    l[i] = std::sqrt(l[i] * s[i]);
            }
        }

        // Lanes stack from the top in channel order, low frequencies at the bottom of each.
        int row = 0; // from the bottom of the bitmap
        // Runs from the last lane upwards because row counts from the bottom. If the heights add
        // up to more than the bitmap, the topmost lanes are cut off.
        for (int l = lanes - 1; l >= 0 && row < height; --l)
        {
            const int laneHeight = laneHeights[static_cast<size_t>(l)];
            if (laneHeight <= 0)
                continue;
            // Each lane has its own map, built for its height, so its channel is copied out and
            // mapped alone.
            Signal32 channelLevels(1, levels.getNumSamples());
            std::copy_n(levels.getReadPointer(l), levels.getNumSamples(), channelLevels.getWritePointer(0));
            const Signal32 rows = maps[static_cast<size_t>(l)].apply(channelLevels);
            const float* value = rows.getReadPointer(0);
            for (int r = 0; r < laneHeight && row < height; ++r, ++row)
            {
                // A level of 1 would give index 1024, one past the table, hence the clamp to 1023;
                // 0.5 gives 512.
                const int index = std::clamp(static_cast<int>(value[r] * colourTableSize), 0, colourTableSize - 1);
                // Bitmap rows count from the top, so row 0 of a bitmap 200 high lands in row 199.
                pixels[static_cast<size_t>(height - 1 - row) * static_cast<size_t>(width) +
                       static_cast<size_t>(x - 1)] = colours[static_cast<size_t>(index)];
            }
        }
    }
}

namespace
{
/** What the magic wand keeps of every frame it reaches: small enough to keep for all of them. */
struct WandFrameState
{
    std::bitset<SpectrogramVisualizer::magicWandRows> visited;
    // Until this is set, lowRow and highRow hold no real row.
    bool started = false;
    int lowRow = 0;
    int highRow = 0;
};

/** The magnitudes of the wand's frames mapped onto its rows, the least recently used dropped
    beyond a fixed count. */
class WandFrameCache
{
public:
    WandFrameCache(std::shared_ptr<BaseAudioReader> reader, long long sourceLength, int channels, int channel,
                   long long position, int n, int hop, const MapScale& map, int capacity)
        : m_reader(std::move(reader)), m_sourceLength(sourceLength), m_channels(channels), m_channel(channel),
          m_position(position), m_n(n), m_hop(hop), m_map(map), m_capacity(capacity), m_window(1, n)
    {
        float* w = m_window.getWritePointer(0);
        // The half-sample offset makes the window symmetric with no zero at either end. It is not
        // normalised, because the wand compares magnitudes only with one another and a common
        // scale cancels out.
        for (int i = 0; i < n; ++i)
            w[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * (i + 0.5) / n));
        m_fft.allocate(n);
    }

    // The returned reference lasts until its frame is dropped, which a later call for another
    // frame may do; use it at once or copy from it.
    const std::vector<float>& get(long long k)
    {
        auto found = m_frames.find(k);
        if (found != m_frames.end())
        {
            // Splicing moves the list node without invalidating its iterator, so the one stored in
            // the map stays correct.
            m_order.splice(m_order.begin(), m_order, found->second.second);
            return found->second.first;
        }
        // Room is made before inserting, so the count never exceeds the capacity, which must be at
        // least 1. The key is read from the back of the list before that node is removed.
        if (static_cast<int>(m_frames.size()) >= m_capacity)
        {
            m_frames.erase(m_order.back());
            m_order.pop_back();
        }
        m_order.push_front(k);
        auto& entry = m_frames[k];
        entry.second = m_order.begin();
        entry.first = compute(k);
        m_peak = std::max(m_peak, static_cast<int>(m_frames.size()));
        return entry.first;
    }

    int getPeak() const { return m_peak; }

private:
    std::vector<float> compute(long long k)
    {
        // k counts hops from the clicked position and is negative for earlier frames.
        const long long centre = m_position + k * m_hop;
        const Signal32 block = readSourceBlock(*m_reader, m_sourceLength, centre - m_n / 2, m_n, m_channels);
        Signal32 frame(1, m_n);
        const float* in = block.getReadPointer(m_channel);
        const float* w = m_window.getReadPointer(0);
        float* out = frame.getWritePointer(0);
        for (int i = 0; i < m_n; ++i)
            out[i] = in[i] * w[i];
        ComplexSignal32 spectrum(1, m_n / 2 + 1);
        m_fft.forwardReal(frame, spectrum);
        const Signal32 rows = m_map.apply(spectrum.getMagnitudeSignal());
        return std::vector<float>(rows.getReadPointer(0), rows.getReadPointer(0) + rows.getNumSamples());
    }

    std::shared_ptr<BaseAudioReader> m_reader;
    long long m_sourceLength;
    int m_channels;
    int m_channel;
    long long m_position;
    int m_n;
    int m_hop;
    // Only a reference: the map has to outlive the cache, so it is declared before it.
    const MapScale& m_map;
    int m_capacity;
    Signal32 m_window;
    FourierTransform m_fft;
    std::list<long long> m_order; // most recently used first
    std::unordered_map<long long, std::pair<std::vector<float>, std::list<long long>::iterator>> m_frames;
    int m_peak = 0;
};
} // namespace

// A breadth-first fill over cells of frame and row, starting from the strongest row near the
// click. Cells within the tolerance pass the growth on to their neighbours, and the lowest and
// highest row of each frame then become the outline. The geometry is untouched if a check fails or
// no cell qualifies.
void SpectrogramVisualizer::getMagicWandGeometry(int channel, long long position, float frequency,
                                                 const types::Range<long long>& range, float tolerance,
                                                 TimeFrequencyGeometry& geometry)
{
    constexpr int rows = magicWandRows;
    // Reset first, so that an early return does not leave the count of a former growth.
    m_peakCachedWandFrames = 0;
    const ViewState state = takeViewState();
    const auto& source = state.source;
    const auto& mapping = state.mapping;
    const auto& view = state.view;
    // The height of the view is a divisor when the clicked frequency is turned into a row.
    if (source == nullptr || mapping == nullptr || !(view.end != view.start))
        return;
    const AudioFormat format = source->getAudioFormat();
    const double rate = format.getSampleRate();
    auto reader = source->createAudioReader(0);
    if (reader == nullptr || channel < 0 || channel >= format.getNumChannels() || !(rate > 0.0) ||
        position < range.start || position > range.end || !std::isfinite(frequency) || !std::isfinite(tolerance))
        return;

    const int n = checkedBlockSize(
        getProperty<int>(blockSizeProperty, nearestPowerOfTwo(static_cast<int>(std::lround(rate / 12.5)))));
    // Neighbouring frames overlap by three quarters. The block size is at least 32, so the hop is
    // at least 8 and can be divided by.
    const int hop = n / 4;
    // Decibels to an amplitude factor: 6 dB is about 2, so a reference of 0.5 accepts roughly 0.25
    // to 1.
    const double g = std::pow(10.0, tolerance / 20.0);
    // The division truncates towards zero, so frame centres stay inside the range: 5000 samples
    // after the start with a hop of 1024 allow four frames back, the earliest centred at 904.
    const long long firstAllowed = -((position - range.start) / hop);
    const long long lastAllowed = (range.end - position) / hop;
    auto allowed = [&](long long k) { return k >= firstAllowed && k <= lastAllowed; };

    MapScale map;
    map.createInterpolationMap(n / 2 + 1, rows, rowToBin(mapping, view, rate));
    WandFrameCache cache(reader, source->getLength(), format.getNumChannels(), channel, position, n, hop, map,
                         maxCachedWandFrames);
    // Kept for every frame reached, unlike the spectra: a dropped spectrum can be computed again,
    // but lost visited marks could not be recovered.
    std::unordered_map<long long, WandFrameState> states;

    int seed = static_cast<int>((mapping->forward(frequency) - view.start) * rows / (view.end - view.start));
    seed = std::clamp(seed, 0, rows - 1);
    {
        const auto& frame = cache.get(0);
        // Looks from three rows below the click to two above and takes the loudest, so a click
        // slightly beside a partial still catches it. Row 100 searches 97 to 102, row 511 searches
        // 508 to 511; on a tie the lower row wins.
        int best = std::max(seed, 3) - 3;
        for (int r = best; r < std::min(seed, rows - 3) + 3; ++r)
            if (frame[static_cast<size_t>(r)] > frame[static_cast<size_t>(best)])
                best = r;
        seed = best;
    }
    const double reference = cache.get(0)[static_cast<size_t>(seed)];
    const double lowest = reference / g;
    const double highest = reference * g;

    long long firstFrame = 0;
    // A last frame before the first marks an empty region until a cell is accepted.
    long long lastFrame = -1;
    std::deque<std::pair<long long, int>> queue;
    auto enqueue = [&](long long k, int r)
    {
        auto& state = states[k];
        if (state.visited[static_cast<size_t>(r)])
            return;
        // Marked when queued, so that no cell waits twice.
        state.visited[static_cast<size_t>(r)] = true;
        queue.emplace_back(k, r);
    };
    enqueue(0, seed);
    while (!queue.empty())
    {
        const auto [k, r] = queue.front();
        queue.pop_front();
        // This reference survives the enqueue calls below, although they may add frames: inserting
        // into an unordered_map does not move its elements.
        auto& state = states[k];
        if (!state.started)
        {
            state.started = true;
            state.lowRow = state.highRow = r;
        }
        const double value = cache.get(k)[static_cast<size_t>(r)];
        // A rejected cell stays marked as visited but passes nothing on, which is what ends the
        // growth.
        if (value < lowest || value > highest)
            continue;
        // The edges lie one row outside the accepted cell, so even a single row has some height.
        // They can fall just outside the row range; rowFrequency clamps them.
        state.lowRow = std::min(state.lowRow, r - 1);
        state.highRow = std::max(state.highRow, r + 1);
        if (lastFrame < firstFrame)
            firstFrame = lastFrame = k;
        firstFrame = std::min(firstFrame, k);
        lastFrame = std::max(lastFrame, k);
        if (r >= 2)
            enqueue(k, r - 1);
        // Keeps r + 1 within the last row, 511, the highest index of the bitset and of the frame.
        if (r <= rows - 2)
            enqueue(k, r + 1);
        if (allowed(k - 1))
            enqueue(k - 1, r);
        if (allowed(k + 1))
            enqueue(k + 1, r);
    }
    m_peakCachedWandFrames = cache.getPeak();
    if (lastFrame < firstFrame)
        return;

    auto rowFrequency = [&](int r)
    {
        r = std::clamp(r, 0, rows - 1);
        // The reverse of the seed calculation: row to position on the scale, then to Hz.
        return static_cast<float>(mapping->inverse(view.start + (view.end - view.start) * r / rows));
    };
    auto centre = [&](long long k) { return position + k * hop; };
    const float binWidth = static_cast<float>(rate / n);
    // Growth moves one frame at a time, so every frame between the first and the last has a state
    // with valid rows. Only the outer rows are kept, so gaps inside a frame do not show in the
    // outline.
    auto lo = [&](long long k) { return rowFrequency(states[k].lowRow); };
    auto hi = [&](long long k) { return rowFrequency(states[k].highRow); };

    // Follows the upper edge forwards in time and the lower edge back, which keeps the polygon in
    // one turning direction. Both ends reach n / 8, half a hop, beyond the outer centres, so a
    // region of a single frame still has a width.
    geometry.startPath(centre(firstFrame) - n / 8, hi(firstFrame));
    for (long long k = firstFrame; k <= lastFrame; ++k)
        geometry.addLineTo(centre(k), hi(k) + binWidth);
    geometry.addLineTo(centre(lastFrame) + n / 8, hi(lastFrame));
    geometry.addLineTo(centre(lastFrame) + n / 8, lo(lastFrame));
    for (long long k = lastFrame; k >= firstFrame; --k)
        geometry.addLineTo(centre(k), lo(k) - binWidth);
    geometry.addLineTo(centre(firstFrame) - n / 8, lo(firstFrame));
    geometry.closePath();
}
} // namespace velmor::audio
