#include "editor/clip/ClipEditor.h"

#include "core/editing/EditingProperties.h"
#include "core/graphics/BitmapImage.h"
#include "core/localization/Translator.h"
#include "core/tasks/BaseTask.h"
#include "core/tasks/ThreadPool.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "editor/overlays/AnchorOverlay.h"
#include "gui/graphs/SoftwareTarget.h"
#include "model/clip/Clipboard.h"
#include "model/content/Anchor.h"
#include "model/readers/AudioProcessingReader.h"
#include "model/readers/BufferedAudioReader.h"
#include "model/tasks/SpecialPasteTask.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using velmor::audio::AudioIO;

namespace velmor
{
namespace
{
// An arrow over a grey block; the copy cursor adds a small box beside the block.
const char moveCursorSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24">
<rect x="8" y="12" width="12" height="8" fill="#909090" stroke="#202020"/>
<path d="M1 1 L1 15 L5 11 L8 17 L10 16 L7 10 L12 10 Z" fill="#ffffff" stroke="#000000"/></svg>)";
const char copyCursorSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24">
<rect x="8" y="12" width="12" height="8" fill="#909090" stroke="#202020"/>
<rect x="17" y="3" width="6" height="6" fill="#ffffff" stroke="#000000"/>
<path d="M1 1 L1 15 L5 11 L8 17 L10 16 L7 10 L12 10 Z" fill="#ffffff" stroke="#000000"/></svg>)";

bool anyModifier(const juce::ModifierKeys& m)
{
    return m.isShiftDown() || m.isCtrlDown() || m.isAltDown() || m.isCommandDown();
}

bool editingFlag(int id, bool fallback)
{
    return editing::properties::_gPropertiesContainer.getProperty<bool>(id, fallback);
}

ChannelSelection channelsOf(const Selection& selection)
{
    return selection.getProperty<ChannelSelection>(Selection::channelsProperty, ChannelSelection());
}

bool isTimeFrequency(const Selection& selection)
{
    return selection.m_hasFrequencyRange || selection.hasProperty(Selection::geometryProperty);
}

/** The target's channels with an empty range at the position: the paste then inserts, where a
    non-empty range would be replaced. */
Selection insertionAt(const Selection& target, int64_t position)
{
    Selection s = target;
    s.m_timeRange = {position, position};
    return s;
}

/** An undo step opened on a clip that is closed when the scope ends normally and rolled back when
    it ends by an exception, so that no path leaves it open. */
class ChangeScope
{
public:
    ChangeScope(audio::AudioClip& clip, const std::string& name) : m_clip(clip), m_lock(clip.lockContent())
    {
        m_clip.initChange(true, name);
    }
    ~ChangeScope()
    {
        if (m_open)
            m_clip.rollbackChange();
    }
    void close()
    {
        m_open = false;
        m_clip.commitChange();
    }
    /** Leaves the step open for someone else to close. */
    void release() { m_open = false; }

private:
    audio::AudioClip& m_clip;
    std::unique_lock<std::recursive_mutex> m_lock;
    bool m_open = true;
};

/** Where the run of equal levels from x ends: eight levels at a time where they lie side by side,
    since most of a row is one long run of the background or of the waveform's inside. */
int runEnd(const juce::uint8* levels, int stride, int x, int width)
{
    const juce::uint8 level = levels[x * stride];
    int end = x + 1;
    if (stride == 1)
    {
        const std::uint64_t eight = 0x0101010101010101ull * level;
        for (std::uint64_t word = 0; end + 8 <= width; end += 8)
        {
            std::memcpy(&word, levels + end, sizeof(word));
            if (word != eight)
                break;
        }
    }
    while (end < width && levels[end * stride] == level)
        ++end;
    return end;
}

/** Sets count pixels from line on to one colour, sixteen at a time from a pattern of them. Plain
    stores of a fixed size: a block copy of the run leaves the picture out of the cache, and the
    frame's copy of it then loses more than the block copy saved. */
void fillPixels(juce::uint8* line, int stride, juce::PixelRGB colour, int count)
{
    constexpr int group = 16;
    int done = 0;
    if (stride == int(sizeof(juce::PixelRGB)) && count >= group)
    {
        juce::uint8 pattern[group * sizeof(juce::PixelRGB)];
        for (int i = 0; i < group; ++i)
            std::memcpy(pattern + i * int(sizeof(juce::PixelRGB)), &colour, sizeof(juce::PixelRGB));
        for (; done + group <= count; done += group)
            std::memcpy(line + size_t(done) * sizeof(juce::PixelRGB), pattern, sizeof(pattern));
    }
    for (; done < count; ++done)
        *reinterpret_cast<juce::PixelRGB*>(line + done * stride) = colour;
}

/** Both tables of composeRow as words, the pixel's bytes first: a word stored at a pixel spills
    one byte into the next pixel, which is written after it. */
struct PixelWords
{
    // The first table's words, then the rest's.
    juce::uint32 tables[2][256];

    void set(const juce::PixelRGB* first, const juce::PixelRGB* rest)
    {
        for (int l = 0; l < 256; ++l)
        {
            tables[0][l] = 0;
            tables[1][l] = 0;
            std::memcpy(&tables[0][l], &first[l], sizeof(juce::PixelRGB));
            std::memcpy(&tables[1][l], &rest[l], sizeof(juce::PixelRGB));
        }
    }
    const juce::uint32& of(int level, bool repeated) const { return tables[repeated ? 1 : 0][level]; }
};

/** One row of levels side by side into packed RGB pixels: a pixel whose level differs from the
    one before takes the first table's colour, one that repeats it the rest's. Long runs are
    filled; in the short runs of a busy picture's edges every pixel is looked up without a
    branch, which costs less there than finding where each run ends. */
void composeRow(const juce::uint8* levels, juce::uint8* line, int width, const PixelWords& words,
                const juce::PixelRGB* rest)
{
    constexpr int pixelBytes = int(sizeof(juce::PixelRGB));
    int x = 0;
    while (x < width)
    {
        const int level = levels[x];
        const bool repeats = x > 0 && levels[x - 1] == level;
        // Nine equal levels from here on start a run worth filling.
        std::uint64_t next = 0;
        if (x + 9 <= width)
            std::memcpy(&next, levels + x + 1, sizeof(next));
        if (x + 9 <= width && next == 0x0101010101010101ull * juce::uint64(level))
        {
            const int end = runEnd(levels, 1, x, width);
            std::memcpy(line + x * pixelBytes, &words.of(level, repeats), pixelBytes);
            fillPixels(line + (x + 1) * pixelBytes, pixelBytes, rest[level], end - x - 1);
            x = end;
            continue;
        }
        // Up to eight pixels one by one, the last of the row stored alone.
        const int stop = std::min(x + 8, width - 1);
        for (int previous = x > 0 ? levels[x - 1] : -1; x < stop; ++x)
        {
            const int l = levels[x];
            std::memcpy(line + x * pixelBytes, &words.of(l, l == previous), sizeof(juce::uint32));
            previous = l;
        }
        if (x == width - 1)
        {
            const int l = levels[x];
            std::memcpy(line + x * pixelBytes, &words.of(l, x > 0 && levels[x - 1] == l), pixelBytes);
            ++x;
        }
    }
}

/** The bands as paint draws them under the selection: each band's background, its centre line
    and the waveform filled through the mask in its colour, stacked in one opaque picture, so that
    a frame copies it instead of filling through the mask. The renderer fills through a mask run
    by run: the first pixel of a run of equal levels blends the colour at that level, the rest
    blend the colour with its alpha scaled by the level, which rounds differently. Every row of a
    band is of one colour (the background, or the centre line over it), which the bands drawn one
    pixel wide give; so each picture pixel is written once, from two lookups. */
juce::Image composeBands(juce::Image picture, const juce::Image& mask, const std::vector<int>& heights,
                         juce::Colour background, juce::Colour centreLine, juce::Colour colour)
{
    const int width = mask.getWidth(), height = mask.getHeight();
    juce::Image rows(juce::Image::RGB, 1, std::max(height, 1), false, juce::SoftwareImageType());
    int covered = 0;
    {
        juce::Graphics g(rows);
        for (const int h : heights)
        {
            const juce::Rectangle<int> band(0, covered, 1, std::min(h, height - covered));
            if (band.isEmpty())
                break;
            g.setColour(background);
            g.fillRect(band);
            g.setColour(centreLine);
            g.drawHorizontalLine(band.getCentreY(), 0.0f, 1.0f);
            covered += h;
        }
    }
    const auto source = colour.getPixelARGB();
    const juce::Image::BitmapData in(mask, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData bands(rows, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out(picture, juce::Image::BitmapData::readWrite);
    const auto pixel = [&out](int x, int y) { return reinterpret_cast<juce::PixelRGB*>(out.getPixelPointer(x, y)); };
    // The tables for the row colour they were made for.
    juce::uint32 tableBase = 0;
    bool tablesValid = false;
    juce::PixelRGB first[256], rest[256];
    PixelWords words;
    bool wordsValid = false;
    juce::uint32 wordsBase = 0, wordsRow = 0;
    const auto makeTables = [&](const juce::PixelRGB& base)
    {
        tableBase = base.getNativeARGB() & 0x00ffffffu;
        tablesValid = true;
        for (int l = 1; l < 256; ++l)
        {
            first[l] = base;
            rest[l] = base;
            auto scaled = source;
            if (l < 255)
            {
                first[l].blend(source, juce::uint32(l));
                scaled.multiplyAlpha(l);
            }
            else
                first[l].blend(source);
            if (scaled.getAlpha() >= 0xff)
                rest[l].set(scaled);
            else
                rest[l].blend(scaled);
        }
    };
    for (int y = 0; y < height; ++y)
    {
        const auto* a = in.getLinePointer(y);
        // Rows below the drawn bands keep what the picture held, under the waveform.
        const bool inBand = y < covered;
        const auto rowColour =
            *reinterpret_cast<const juce::PixelRGB*>(bands.getPixelPointer(0, std::min(y, rows.getHeight() - 1)));
        if (inBand)
        {
            // One colour under the whole row: the first pixel of a run of one level from the
            // first table, the others from the rest, level 0 the row's colour in both.
            if (!tablesValid || (rowColour.getNativeARGB() & 0x00ffffffu) != tableBase)
                makeTables(rowColour);
            first[0] = rowColour;
            rest[0] = rowColour;
            auto* line = out.getLinePointer(y);
            if (in.pixelStride == 1 && out.pixelStride == int(sizeof(juce::PixelRGB)))
            {
                // The words follow the tables: made again only for a row of another colour.
                const auto rowWords = rowColour.getNativeARGB() & 0x00ffffffu;
                if (!wordsValid || wordsBase != tableBase || wordsRow != rowWords)
                {
                    words.set(first, rest);
                    wordsValid = true;
                    wordsBase = tableBase;
                    wordsRow = rowWords;
                }
                composeRow(a, line, width, words, rest);
                continue;
            }
            int previous = -1;
            for (int x = 0; x < width;)
            {
                const int level = a[x * in.pixelStride];
                const int end = runEnd(a, in.pixelStride, x, width);
                *reinterpret_cast<juce::PixelRGB*>(line + x * out.pixelStride) =
                    level == previous ? rest[level] : first[level];
                fillPixels(line + (x + 1) * out.pixelStride, out.pixelStride, rest[level], end - x - 1);
                previous = level;
                x = end;
            }
            continue;
        }
        for (int x = 0; x < width;)
        {
            const auto level = a[x * in.pixelStride];
            int end = x + 1;
            while (end < width && a[end * in.pixelStride] == level)
                ++end;
            if (level != 0)
                for (int i = x; i < end; ++i)
                {
                    auto* p = pixel(i, y);
                    if (!tablesValid || (p->getNativeARGB() & 0x00ffffffu) != tableBase)
                        makeTables(*p);
                    *p = i == x ? first[level] : rest[level];
                }
            x = end;
        }
    }
    return picture;
}

/** A picture of the format and size from the kept ones that nobody else holds any more (the
    message thread lets go of the last but one when a newer one arrives), or a new one that is
    kept. Pictures of a frame's size are megabytes: made anew every frame, their pages are
    returned to the system and faulted in again, which costs more than drawing them. A new size
    gets three at once, their pages touched: the one shown, one on its way to the message thread
    from a render that a newer request overtook, and the one drawn into; growing the set later
    would fault a picture's pages in during some frame while the view moves. */
juce::Image reusablePicture(std::vector<juce::Image>& kept, juce::Image::PixelFormat format, int width, int height)
{
    constexpr int picturesPerSize = 3;
    for (auto& image : kept)
        if (image.getReferenceCount() == 1 && image.getFormat() == format && image.getWidth() == width &&
            image.getHeight() == height)
            return image;
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [&](const juce::Image& image) {
                                  return image.getReferenceCount() == 1 &&
                                         (image.getWidth() != width || image.getHeight() != height);
                              }),
               kept.end());
    const auto sameKind = [&](const juce::Image& image)
    { return image.getFormat() == format && image.getWidth() == width && image.getHeight() == height; };
    // Opaque pixels for the composed bands: the frame's copy of an RGB picture sets them without
    // blending.
    const juce::Image picture(format, width, height, false, juce::SoftwareImageType());
    kept.push_back(picture);
    while (std::count_if(kept.begin(), kept.end(), sameKind) < picturesPerSize)
    {
        kept.emplace_back(format, width, height, false, juce::SoftwareImageType());
        kept.back().clear(kept.back().getBounds());
    }
    return picture;
}

} // namespace

/** What the render thread draws into, kept from one render to the next (see reusablePicture). */
struct ClipEditor::RenderBuffers
{
    std::shared_ptr<graphics::BitmapImage> bitmap;
    // Keeps its working blocks between renders.
    audio::WaveformVisualizer visualizer;
    std::vector<juce::Image> masks;
    std::vector<juce::Image> pictures;
};

ClipEditor::ClipEditor(AudioIO* engine)
    : BaseEditor(engine), clip(std::make_shared<audio::AudioClip>()), renderPool(std::make_shared<ThreadPool>(1)),
      readAheadPool(std::make_shared<ThreadPool>(1))
{
    renderBuffers = std::make_shared<RenderBuffers>();
    // Zoomed out, every frame would otherwise read all the levels of the view.
    renderBuffers->visualizer.setKeepsSummary(true);
    if (!isColourSpecified(waveformColourId))
        setColour(waveformColourId, juce::Colour(0xffffde6f));
    clip->addListener(this);
    moveCursor = createCursor(moveCursorSvg, sizeof(moveCursorSvg) - 1, {0, 0});
    copyCursor = createCursor(copyCursorSvg, sizeof(copyCursorSvg) - 1, {0, 0});
    anchorOverlay = std::make_unique<AnchorOverlay>(this, clip.get(), clip.get());
    addOverlay(anchorOverlay.get());
}

ClipEditor::~ClipEditor()
{
    renderPool->stop();
    if (audioIO != nullptr && isOwnPlaybackRunning())
        audioIO->stopPlayback();
    if (clip != nullptr)
        clip->removeListener(this);
    removeOverlay(anchorOverlay.get());
    renderGeneration->fetch_add(1);
}

void ClipEditor::setAudioClip(std::shared_ptr<audio::AudioClip> newClip)
{
    if (clip != nullptr)
        clip->removeListener(this);
    clip = std::move(newClip);
    if (clip == nullptr)
        clip = std::make_shared<audio::AudioClip>();
    clip->addListener(this);
    // The length follows in contentChanged, which tells a first content by a length of 0.
    removeOverlay(anchorOverlay.get());
    anchorOverlay = std::make_unique<AnchorOverlay>(this, clip.get(), clip.get());
    addOverlay(anchorOverlay.get());
    anchorOverlay->setParentHostBounds(viewRectangle);
    repaint();
    contentChanged(clip.get());
}

void ClipEditor::addListener(Listener* listener)
{
    if (listener == nullptr ||
        std::find(editorListeners.begin(), editorListeners.end(), listener) != editorListeners.end())
        return;
    editorListeners.push_back(listener);
}

void ClipEditor::removeListener(Listener* listener)
{
    editorListeners.erase(std::remove(editorListeners.begin(), editorListeners.end(), listener), editorListeners.end());
}

// ---------------------------------------------------------------------------------------------
// Layout and the vertical view.

juce::Rectangle<int> ClipEditor::getChannelRect(int channel) const
{
    const int n = clip != nullptr ? clip->getNumOfChannels() : 0;
    if (n <= 0)
        return viewRectangle;
    const auto r = viewRectangle;
    const int gaps = 8 * (n - 1);
    const int usable = r.getHeight() - gaps;
    const int height = (usable + n - 1) / n;
    const int step = usable / n + gaps / std::max(n - 1, 1);
    return {r.getX(), r.getY() + channel * step, r.getWidth(), height};
}

int ClipEditor::toChannelIndex(int y) const
{
    const int n = clip != nullptr ? clip->getNumOfChannels() : 0;
    if (viewRectangle.getHeight() <= 0 || n <= 0)
        return 0;
    return std::clamp((y - viewRectangle.getY()) * n / viewRectangle.getHeight(), 0, n - 1);
}

namespace
{
types::Range<float> fitVertical(types::Range<float> p, types::Range<float> limits)
{
    const float width = p.end - p.start;
    if (p.end > limits.end)
        return {std::max(limits.start, limits.end - width), limits.end};
    if (p.start < limits.start)
        return {limits.start, std::min(limits.end, limits.start + width)};
    return p;
}
} // namespace

void ClipEditor::zoomVertically(float factor)
{
    const auto r = waveformVisualizer.getVerticalViewRange();
    const float half = (r.end - r.start) * factor * 0.5f;
    const float centre = (r.start + r.end) * 0.5f;
    waveformVisualizer.setVerticalViewRange(
        fitVertical({centre - half, centre + half}, waveformVisualizer.getVerticalViewLimits()));
    callEditorListeners([this](Listener& l) { l.viewChanged(this); });
    updateVisualization();
}

void ClipEditor::scrollVertically(float amount)
{
    const auto r = waveformVisualizer.getVerticalViewRange();
    const float d = (r.end - r.start) * amount;
    waveformVisualizer.setVerticalViewRange(
        fitVertical({r.start - d, r.end - d}, waveformVisualizer.getVerticalViewLimits()));
    callEditorListeners([this](Listener& l) { l.viewChanged(this); });
    updateVisualization();
}

// ---------------------------------------------------------------------------------------------
// Rendering.

void ClipEditor::updateVisualization()
{
    if (clip == nullptr || clip->getLength() < 1)
    {
        viewImage = juce::Image();
        viewPicture = juce::Image();
        repaint();
        return;
    }
    double scale = 1.0;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        scale = display->scale;
    const int n = clip->getNumOfChannels();
    std::vector<int> heights;
    int total = 0;
    for (int i = 0; i < n; ++i)
    {
        heights.push_back(int(std::lround(getChannelRect(i).getHeight() * scale)));
        total += heights.back();
    }
    const int width = int(getChannelRect(0).getWidth() * scale);
    if (n == 0 || width < 1 || total < 1)
        return;
    const Range range = viewRange;
    if (range.start >= range.end)
    {
        viewImage = juce::Image(juce::Image::SingleChannel, width, total, true);
        viewPicture = juce::Image();
        repaint();
        return;
    }
    if (width != preparedWidth || clip->getAudioFormat() != preparedFormat)
    {
        // A job of its own that no newer render supersedes: the renders then draw with what
        // it made.
        preparedWidth = width;
        preparedFormat = clip->getAudioFormat();
        renderPool->add([buffers = renderBuffers, format = preparedFormat, width]
                        { buffers->visualizer.prepareToDraw(format, width); });
    }
    const uint64_t generation = renderGeneration->fetch_add(1) + 1;
    const PictureKey key{findColour(backgroundColourId), findColour(outlineColourId).withAlpha(0.5f),
                         findColour(waveformColourId), heights};
    // The bands are composed only where a picture pixel is a screen pixel.
    const bool compose = scale == 1.0 && key.background.isOpaque();
    auto latest = renderGeneration;
    auto buffers = renderBuffers;
    auto source = clip;
    const auto vertical = waveformVisualizer.getVerticalViewRange();
    // The destructor stops the pool before anything here goes away, so a running job may use
    // the editor; its picture is posted, and posted steps die with the editor.
    renderPool->add(
        [=]()
        {
            // A newer request supersedes this one while it waits.
            if (latest->load() != generation)
                return;
            auto& bitmap = buffers->bitmap;
            if (bitmap == nullptr || bitmap->getWidth() != width || bitmap->getHeight() != total)
                bitmap = std::make_shared<graphics::BitmapImage>(width, total, graphics::BitmapFormat::Alpha8);
            buffers->visualizer.setSourceContent(source);
            buffers->visualizer.setVerticalViewRange(vertical);
            buffers->visualizer.updateVisualization(bitmap.get(), {range.start, range.end}, heights);
            // The clip is not held between renders.
            buffers->visualizer.setSourceContent(nullptr);
            // Both pictures are made here, off the message thread, so that a frame only copies.
            auto mask = reusablePicture(buffers->masks, juce::Image::SingleChannel, width, total);
            {
                juce::Image::BitmapData pixels(mask, juce::Image::BitmapData::writeOnly);
                const auto* data = bitmap->createBitmapDataPointer();
                for (int y = 0; y < total; ++y)
                    std::memcpy(pixels.getLinePointer(y), data + size_t(y) * size_t(width), size_t(width));
                bitmap->releaseBitmapDataPointer();
            }
            auto bands = compose ? composeBands(reusablePicture(buffers->pictures, juce::Image::RGB, width, total),
                                                mask, heights, key.background, key.centreLine, key.waveform)
                                 : juce::Image();
            // The pictures move on, so that once shown only the editor holds them and the next
            // render but one may draw into them again.
            callAsync(
                [this, mask = std::move(mask), bands = std::move(bands), key]() mutable
                {
                    viewImage = std::move(mask);
                    viewPicture = std::move(bands);
                    viewPictureKey = key;
                    ++renderCount;
                    repaint();
                });
        });
}

juce::Image ClipEditor::getOverviewVisualization(int width, int height)
{
    if (overviewImage.isValid() && overviewImage.getWidth() == width && overviewImage.getHeight() == height)
        return overviewImage;
    if (clip == nullptr || width < 1 || height < 1)
        return {};
    const int n = std::max(1, clip->getNumOfChannels());
    std::vector<int> heights(size_t(n), height / n);
    heights.back() += height - (height / n) * n;
    graphics::BitmapImage bitmap(width, height, graphics::BitmapFormat::Alpha8);
    if (clip->getLength() > 0)
    {
        audio::WaveformVisualizer visualizer;
        visualizer.setSourceContent(clip);
        visualizer.updateVisualization(&bitmap, {0, clip->getLength()}, heights);
    }
    juce::Image image(juce::Image::SingleChannel, width, height, true);
    {
        juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        const auto* data = bitmap.createBitmapDataPointer();
        for (int y = 0; y < height; ++y)
            std::memcpy(pixels.getLinePointer(y), data + size_t(y) * size_t(width), size_t(width));
        bitmap.releaseBitmapDataPointer();
    }
    overviewImage = image;
    return overviewImage;
}

void ClipEditor::paint(juce::Graphics& g)
{
    const int n = std::max(1, clip != nullptr ? clip->getNumOfChannels() : 0);
    double scale = 1.0;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        scale = display->scale;
    const auto waveform = findColour(waveformColourId);
    // The composed bands stand for what the loop below would draw under the selection, as long as
    // they were made for these colours and band sizes at one picture pixel per screen pixel.
    bool composed = viewPicture.isValid() && scale == 1.0 &&
                    g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f &&
                    viewPictureKey.background == findColour(backgroundColourId) &&
                    viewPictureKey.centreLine == findColour(outlineColourId).withAlpha(0.5f) &&
                    viewPictureKey.waveform == waveform && int(viewPictureKey.heights.size()) == n &&
                    viewPicture.getWidth() == getChannelRect(0).getWidth();
    for (int c = 0; composed && c < n; ++c)
        composed = viewPictureKey.heights[size_t(c)] == getChannelRect(c).getHeight();
    {
        juce::Graphics::ScopedSaveState state(g);
        if (composed)
            for (int c = 0; c < n; ++c)
                g.excludeClipRegion(getChannelRect(c));
        g.fillAll(findColour(alternateBackgroundColourId));
    }
    int imageY = 0;
    const auto& t = selection.m_timeRange;
    const auto channels = channelsOf(selection);
    for (int c = 0; c < n; ++c)
    {
        const auto band = getChannelRect(c);
        const int bandHeight = int(std::lround(band.getHeight() * scale));
        if (composed)
        {
            audio::drawOpaquePicture(g, viewPicture, band, imageY);
        }
        else
        {
            g.setColour(findColour(backgroundColourId));
            g.fillRect(band);
            g.setColour(findColour(outlineColourId).withAlpha(0.5f));
            g.drawHorizontalLine(band.getCentreY(), float(band.getX()), float(band.getRight()));
            if (viewImage.isValid() && imageY < viewImage.getHeight())
            {
                const auto part = viewImage.getClippedImage(
                    {0, imageY, viewImage.getWidth(), std::min(bandHeight, viewImage.getHeight() - imageY)});
                g.setColour(waveform);
                g.drawImage(part, band.toFloat(), juce::RectanglePlacement::stretchToFit, true);
            }
        }
        imageY += bandHeight;
        if (selection.m_hasTimeRange && t.end > t.start && channels.isSelected(c))
        {
            const int x0 = int(pixelOfSample(t.start)), x1 = int(pixelOfSample(t.end));
            g.setColour(findColour(selectionColourId));
            g.fillRect(
                juce::Rectangle<int>(x0, band.getY(), std::max(1, x1 - x0), band.getHeight()).getIntersection(band));
        }
        g.setColour(findColour(outlineColourId));
        g.drawRect(band.expanded(1));
    }
    if (cursorVisible)
    {
        g.setColour(findColour(cursorColourId));
        g.fillRect(juce::Rectangle<int>(int(pixelOfSample(cursorPosition)), viewRectangle.getY(), 1,
                                        viewRectangle.getHeight()));
    }
    paintOverlays(g);
}

void ClipEditor::resized()
{
    viewRectangle = getLocalBounds().reduced(1);
    // The overlays cover the view rectangle, so that they put samples on the waveform's pixels.
    setOverlayBounds(viewRectangle);
    updateVisualization();
}

void ClipEditor::timeRangeChanged(const Range& oldRange, const Range& newRange)
{
    BaseEditor::timeRangeChanged(oldRange, newRange);
    const auto previous = anchorOverlay->getViewRange();
    const auto next = anchorOverlay->validateTimeRange(newRange);
    if (!(next == previous))
    {
        anchorOverlay->setViewRange(next);
    }
    callEditorListeners([this](Listener& l) { l.viewChanged(this); });
    updateVisualization();
}

// ---------------------------------------------------------------------------------------------
// Selection gestures.

ChannelSelection ClipEditor::getChannelSelectionFromPosition(const juce::Point<int>& point,
                                                             const juce::ModifierKeys& modifiers, bool)
{
    const int n = clip->getNumOfChannels();
    const ChannelSelection current = channelsOf(selection);
    const auto r = viewRectangle;
    if (n == 2)
    {
        if (anyModifier(modifiers))
            return current;
        const int m = r.getY() + r.getHeight() / 2, q = r.getHeight() / 4;
        if (point.y < m - q)
            return ChannelSelection{true, false};
        if (point.y > m + q)
            return ChannelSelection{false, true};
        return ChannelSelection{true, true};
    }
    if (n > 2 && (modifiers.isCtrlDown() || modifiers.isAltDown()))
    {
        ChannelSelection result = modifiers.isCtrlDown() ? current : ChannelSelection();
        if (!modifiers.isCtrlDown() || result.empty())
            result.assign(size_t(n), !modifiers.isCtrlDown() ? false : true);
        result.resize(size_t(n), true);
        const int a = toChannelIndex(mouseDownPosition.y), b = toChannelIndex(point.y);
        for (int c = std::min(a, b); c <= std::max(a, b); ++c)
            result[size_t(c)] = true;
        return result;
    }
    return current;
}

int ClipEditor::findCornerIndex(const juce::Point<int>& point)
{
    const auto lane = getChannelRect(toChannelIndex(point.y));
    int left = lane.getX(), right = lane.getRight();
    if (selection.m_hasTimeRange)
    {
        left = int(pixelOfSample(std::min(selection.m_timeRange.start, selection.m_timeRange.end)));
        right = int(pixelOfSample(std::max(selection.m_timeRange.start, selection.m_timeRange.end)));
    }
    const juce::Point<int> corners[] = {
        {left, lane.getY()}, {right, lane.getY()}, {right, lane.getBottom()}, {left, lane.getBottom()}};
    for (int i = 0; i < 4; ++i)
        if (corners[i].x - tolerance <= point.x && point.x < corners[i].x + tolerance &&
            corners[i].y - tolerance <= point.y && point.y < corners[i].y + tolerance)
            return i;
    return -1;
}

int ClipEditor::getResizeMode(const juce::Point<int>& point, std::tuple<int64_t, float>& anchor)
{
    const auto& t = selection.m_timeRange;
    const int corner = findCornerIndex(point);
    if (corner >= 0)
    {
        anchor = {(corner == 0 || corner == 3) ? t.end : t.start, 0.0f};
        return ResizeCorner;
    }
    if (selection.m_hasTimeRange)
    {
        const auto lane = getChannelRect(toChannelIndex(point.y));
        const int left = int(pixelOfSample(std::min(t.start, t.end)));
        const int right = int(pixelOfSample(std::max(t.start, t.end)));
        if (left - tolerance <= point.x && point.x < right + tolerance && lane.getY() - tolerance <= point.y &&
            point.y < lane.getBottom() + tolerance)
        {
            if (std::abs(point.x - left) < tolerance)
            {
                anchor = {t.end, 0.0f};
                return ResizeTimeEdge;
            }
            if (std::abs(point.x - right) < tolerance)
            {
                anchor = {t.start, 0.0f};
                return ResizeTimeEdge;
            }
        }
    }
    anchor = {0, 0.0f};
    return ResizeNone;
}

int ClipEditor::probeUIState(const juce::Point<int>& point, const juce::ModifierKeys& modifiers)
{
    if (modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown())
        return UIStateSelection;
    const auto& t = selection.m_timeRange;
    if (!selection.m_hasTimeRange || isTimeFrequency(selection))
        return UIStateSelection;
    const int64_t sample = sampleAtPixel(point.x);
    if (sample < t.start || sample > t.end)
        return UIStateSelection;
    if (!channelsOf(selection).isSelected(toChannelIndex(point.y)))
        return UIStateSelection;
    if (std::abs(point.x - int(pixelOfSample(t.start))) <= tolerance ||
        std::abs(point.x - int(pixelOfSample(t.end))) <= tolerance)
        return UIStateSelection;
    if (!editingFlag(editing::properties::dragAndDropEditing, true))
        return UIStateSelection;
    return UIStateDragDrop;
}

void ClipEditor::onBeginSelection(const juce::Point<int>& point, const juce::ModifierKeys& modifiers)
{
    pressChannel = toChannelIndex(point.y);
    resizeMode = getResizeMode(point, resizeAnchor);
    pressSample = sampleAtPixel(point.x);
    Selection s = selection;
    const int64_t snapped = snapPosition(sampleAtPixel(point.x), 0);
    const int64_t cursorBefore = cursorPosition;
    const bool modifier = anyModifier(modifiers);
    if (!modifier && resizeMode == ResizeNone)
    {
        Selection fresh;
        if (selection.hasProperty(Selection::channelsProperty))
            fresh.setProperty(Selection::channelsProperty, channelsOf(selection), false);
        s = fresh;
    }
    if (modifier && s.m_timeRange.start == s.m_timeRange.end)
    {
        s.m_timeRange = {cursorBefore, snapped};
        s.m_hasTimeRange = true;
    }
    if (!isOwnPlaybackRunning())
        setCursorPosition(snapped, true);
    int64_t start = s.m_timeRange.start, end = s.m_timeRange.end;
    if (start == end)
        start = end = cursorBefore;
    const int64_t fixed = resizeMode != ResizeNone ? std::get<0>(resizeAnchor) : pressSample;
    int64_t a = std::min(fixed, snapped), b = std::max(fixed, snapped);
    if (modifiers.isShiftDown() || modifiers.isCommandDown())
    {
        a = std::min(a, std::min(start, end));
        b = std::max(b, std::max(start, end));
        resizeAnchor = {a < pressSample ? a : b, 0.0f};
        resizeMode = ResizeTimeEdge;
    }
    if (editingFlag(editing::properties::singleChannelSelections, false))
        s.setProperty(Selection::channelsProperty, getChannelSelectionFromPosition(point, modifiers), false);
    s.m_hasTimeRange = true;
    s.m_timeRange = {a, b};
    setSelection(s);
}

void ClipEditor::onUpdateSelection(const juce::Point<int>& point, const juce::ModifierKeys& modifiers)
{
    Selection s = selection;
    const int64_t snapped = snapPosition(sampleAtPixel(point.x), 0);
    const int64_t fixed = resizeMode == ResizeTimeEdge ? std::get<0>(resizeAnchor) : pressSample;
    const int64_t a = std::clamp<int64_t>(std::min(fixed, snapped), 0, length);
    const int64_t b = std::clamp<int64_t>(std::max(fixed, snapped), 0, length);
    s.m_hasTimeRange = true;
    s.m_timeRange = {a, b};
    if (editingFlag(editing::properties::singleChannelSelections, false))
        s.setProperty(Selection::channelsProperty, getChannelSelectionFromPosition(point, modifiers), false);
    if (!isOwnPlaybackRunning())
        setCursorPosition(a, false);
    setSelection(s);
}

void ClipEditor::onEndSelection(const juce::Point<int>&, const juce::ModifierKeys&)
{
    if (resizeMode != ResizeNone)
        repaint();
    if (selection.m_hasTimeRange && selection.m_timeRange.start == selection.m_timeRange.end)
    {
        Selection s;
        if (selection.hasProperty(Selection::channelsProperty))
            s.setProperty(Selection::channelsProperty, channelsOf(selection), false);
        setSelection(s);
    }
}

int ClipEditor::getHarmonicSelectionCount() const
{
    return selection.getProperty<int>(Selection::harmonicsProperty, 1);
}

void ClipEditor::setHarmonicSelectionCount(int count)
{
    Selection s = selection;
    s.setProperty(Selection::harmonicsProperty, count, false);
    setSelection(s);
    repaint();
}

void ClipEditor::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (event.mods.isAltDown() && !wheel.isInertial)
    {
        const int c = getHarmonicSelectionCount();
        const int next = wheel.deltaY > 0.0f ? c + 1 : std::max(1, c - 1);
        if (next != c)
            setHarmonicSelectionCount(next);
        return;
    }
    BaseEditor::mouseWheelMove(event, wheel);
}

void ClipEditor::mouseDoubleClick(const juce::MouseEvent& event)
{
    if (overlayMouseDoubleClick(event))
        return;
    // The span between the markers around the click, or the whole clip.
    const int64_t at = sampleAtPixel(event.getPosition().x);
    long long start = 0, end = length;
    for (const auto p : clip->getPositionList(true))
    {
        if (p <= at)
            start = std::max(start, p);
        else
            end = std::min(end, p);
    }
    if (event.mods.isCommandDown() && selection.m_hasTimeRange &&
        selection.m_timeRange.end > selection.m_timeRange.start)
    {
        start = std::min(start, selection.m_timeRange.start);
        end = std::max(end, selection.m_timeRange.end);
    }
    Selection s = selection;
    s.m_hasTimeRange = true;
    s.m_timeRange = {start, end};
    setSelection(s);
}

juce::MouseCursor ClipEditor::getMouseCursor()
{
    juce::MouseCursor cursor = juce::MouseCursor::NormalCursor;
    const auto mouse = getLocalPoint(nullptr, juce::Desktop::getMousePosition());
    if (findOverlayCursor(mouse, cursor))
        return cursor;
    if (uiState == UIStateDragDrop)
        return juce::ModifierKeys::currentModifiers.isCtrlDown() ? copyCursor : moveCursor;
    std::tuple<int64_t, float> anchor;
    const int handle = uiState == UIStateSelection ? resizeMode : getResizeMode(mouse, anchor);
    if (handle == ResizeTimeEdge)
        return juce::MouseCursor::LeftRightResizeCursor;
    if (handle == ResizeCorner)
    {
        const int corner = findCornerIndex(mouse);
        return (corner == 0 || corner == 2) ? juce::MouseCursor::BottomRightCornerResizeCursor
                                            : juce::MouseCursor::BottomLeftCornerResizeCursor;
    }
    return juce::MouseCursor::NormalCursor;
}

// ---------------------------------------------------------------------------------------------
// Drag and drop, playback, notifications.

void ClipEditor::onUpdateDragDropSelection(const juce::Point<int>& point, const juce::ModifierKeys& modifiers)
{
    Selection s = selection;
    s.setProperty(Selection::channelsProperty, getChannelSelectionFromPosition(point, modifiers), false);
    setSelection(s);
}

void ClipEditor::onDragDropEdit(const Selection& dragged, int64_t targetPosition, const juce::ModifierKeys& modifiers)
{
    if (!dragged.m_hasTimeRange)
        return;
    const int64_t a = dragged.m_timeRange.start, e = dragged.m_timeRange.end, l = e - a;
    Selection target = selection;
    target.m_hasTimeRange = true;
    target.m_timeRange = {targetPosition, targetPosition + l};
    Clipboard clipboard;
    if (modifiers.isCtrlDown())
    {
        ChangeScope step(*clip, juce::translate("Drag and drop copy").toStdString());
        clip->copy(dragged, clipboard);
        clip->paste(insertionAt(target, targetPosition), targetPosition, clipboard, false, false);
        step.close();
        setSelection(target);
        return;
    }
    if (modifiers.isAltDown())
    {
        ChangeScope step(*clip, juce::translate("Drag and drop mix").toStdString());
        clip->copy(dragged, clipboard);
        if (!clipboard.m_content.holds<audio::AudioClip>() || target.m_timeRange.start == target.m_timeRange.end)
        {
            step.close();
            return;
        }
        auto task = std::make_shared<editing::SpecialPasteTask>(
            editing::SpecialPasteMode::MixPaste, clip, 1.0f, clipboard.m_content.get<audio::AudioClip>(), 1.0f, target,
            targetPosition, true, localization::translate("Mix paste"), nullptr);
        // The step stays open until the mix has run on the clip's task thread.
        pendingMixTask = task.get();
        step.release();
        try
        {
            clip->startTask(task);
        }
        catch (...)
        {
            pendingMixTask = nullptr;
            auto lock = clip->lockContent();
            clip->rollbackChange();
            throw;
        }
        return;
    }
    if (a <= targetPosition && targetPosition <= e)
        return;
    const int64_t p = a < targetPosition ? targetPosition - l : targetPosition;
    ChangeScope step(*clip, juce::translate("Drag and drop move").toStdString());
    clip->cut(dragged, clipboard, false);
    clip->paste(insertionAt(target, p), p, clipboard, false, false);
    step.close();
    target.m_timeRange = {p, p + l};
    setSelection(target);
}

void ClipEditor::finishPendingMix(const BaseTask* task, bool succeeded)
{
    if (task == nullptr || task != pendingMixTask)
        return;
    pendingMixTask = nullptr;
    auto lock = clip->lockContent();
    if (succeeded)
        clip->commitChange();
    else
        clip->rollbackChange();
}

void ClipEditor::showContextMenu(const juce::Point<int>& screenPosition)
{
    callEditorListeners([&](Listener& l) { l.showContextMenu(this, screenPosition); });
}

void ClipEditor::cursorPositionChanged()
{
    BaseEditor::cursorPositionChanged();
    callEditorListeners([this](Listener& l) { l.cursorPositionChanged(this); });
}

void ClipEditor::selectionChanged(const Selection& oldSelection, const Selection& newSelection)
{
    callListeners([&](BaseEditor::Listener& l) { l.selectionChanged(this); });
    clip->setProperty(audio::AudioClip::selectionProperty, newSelection, true);
    const auto oldChannels = channelsOf(oldSelection), newChannels = channelsOf(newSelection);
    if (!oldSelection.m_hasTimeRange || !newSelection.m_hasTimeRange || oldChannels != newChannels)
    {
        repaint();
    }
    else
    {
        const auto strip = [this](int64_t p, int64_t q)
        {
            const int x0 = int(pixelOfSample(std::min(p, q))) - 4, x1 = int(pixelOfSample(std::max(p, q))) + 4;
            const auto r = juce::Rectangle<int>(x0, viewRectangle.getY(), x1 - x0, viewRectangle.getHeight())
                               .getIntersection(getLocalBounds());
            if (!r.isEmpty())
                repaint(r);
        };
        strip(oldSelection.m_timeRange.start, newSelection.m_timeRange.start);
        strip(oldSelection.m_timeRange.end, newSelection.m_timeRange.end);
    }
    if (auto reader = std::dynamic_pointer_cast<audio::SegmentedAudio::AudioReader>(playbackChannelReader.lock()))
        reader->setChannelSelection(newChannels);
    callEditorListeners([&](Listener& l) { l.selectionChanged(this, oldSelection, newSelection); });
}

AnchorSupport* ClipEditor::getAnchorSupport()
{
    return clip.get();
}

ChangeManager* ClipEditor::getChangeManager()
{
    return clip.get();
}

audio::AudioFormat ClipEditor::getAudioFormat()
{
    return clip->getAudioFormat();
}

std::shared_ptr<audio::BaseAudioReader>
ClipEditor::createAudioPlaybackReader(PlaybackMode, std::shared_ptr<audio::BaseAudioProcessor> processor, bool, int64_t)
{
    const Selection s = selection;
    auto reader = clip->createAudioReader(0);
    if (auto segmented = std::dynamic_pointer_cast<audio::SegmentedAudio::AudioReader>(reader))
        segmented->setChannelSelection(channelsOf(s));
    const double rate = clip->getAudioFormat().getSampleRate();
    const int block = std::max(1, int(std::lround(rate * 0.5)));
    auto buffered = std::make_shared<audio::BufferedAudioReader>(reader, block, readAheadPool);
    playbackChannelReader = reader;
    if (processor == nullptr)
        return buffered;
    processor->setFormat(buffered->getFormat(), buffered->getFormat());
    const auto format = clip->getAudioFormat();
    if (format.getNumChannels() >= 1 && format.getSampleRate() > 0)
        processor->setFormat(format, format);
    processor->setProperty(0, clip->getProperty<float>(audio::AudioClip::tempoProperty, 120.0f), true);
    processor->setProperty(1, clip->getProperty<int>(4110, 4), true);
    processor->setProperty(2, clip->getProperty<int>(4111, 4), true);
    processor->setProperty(3, types::Range<long long>(s.m_timeRange.start, s.m_timeRange.end), true);
    processor->setProperty(7, channelsOf(s), true);
    return std::make_shared<audio::AudioProcessingReader>(buffered, processor);
}

void ClipEditor::contentChanged(audio::AudioClip*)
{
    // At once: a render already waiting draws the new content.
    renderBuffers->visualizer.contentChanged();
    callAsync([this] { applyContentChange(); });
}

void ClipEditor::applyContentChange()
{
    const int64_t l = clip->getLength();
    if (length == 0)
    {
        Selection empty;
        empty.m_hasTimeRange = true;
        empty.m_timeRange = {0, 0};
        setSelection(empty);
    }
    length = l;
    Range view = viewRange;
    if (view.start == view.end)
        view = {0, l};
    else if (l < view.end)
        view = {std::max<int64_t>(0, view.start + l - view.end), l};
    else if (view.start < 0)
        view = {0, std::min(l, view.end - view.start)};
    if (!(view == viewRange))
    {
        const Range old = viewRange;
        viewRange = view;
        timeRangeChanged(old, view);
    }
    callEditorListeners([this](Listener& listener) { listener.contentChanged(this); });
    overviewImage = juce::Image();
    updateVisualization();
}

void ClipEditor::requestNewSelection(audio::AudioClip*, const Selection& proposed, bool moveCursor)
{
    // On the message thread at once (a paste proposes its cursor before the drop sets its
    // selection); from elsewhere posted, never under the message manager's lock, since the
    // caller may be a task that the message thread waits for.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        applyRequestedSelection(proposed, moveCursor);
        return;
    }
    callAsync([this, proposed, moveCursor] { applyRequestedSelection(proposed, moveCursor); });
}

void ClipEditor::applyRequestedSelection(const Selection& proposed, bool moveCursor)
{
    if (isTimeFrequency(proposed))
    {
        Selection plain;
        plain.m_hasTimeRange = true;
        plain.m_timeRange = proposed.m_hasTimeRange ? proposed.m_timeRange : types::Range<long long>(0, length);
        setSelection(plain);
    }
    else
    {
        setSelection(proposed);
    }
    if (moveCursor || (!proposed.isEmpty() && !isOwnPlaybackRunning()))
        setCursorPosition(proposed.m_timeRange.start, true);
}

void ClipEditor::taskStarted(audio::AudioClip*, std::shared_ptr<BaseTask> task, const std::string& message)
{
    callAsync([this, task, message] { callEditorListeners([&](Listener& l) { l.taskStarted(this, task, message); }); });
}

void ClipEditor::taskCompleted(audio::AudioClip*, std::shared_ptr<BaseTask> task)
{
    callAsync(
        [this, task]
        {
            finishPendingMix(task.get(), true);
            callEditorListeners([&](Listener& l) { l.taskCompleted(this, task); });
        });
}

void ClipEditor::taskFailed(audio::AudioClip*, std::shared_ptr<BaseTask> task, const std::string& message)
{
    callAsync(
        [this, task, message]
        {
            finishPendingMix(task.get(), false);
            callEditorListeners([&](Listener& l) { l.taskFailed(this, task, message); });
        });
}

void ClipEditor::taskStatusUpdate(audio::AudioClip*, std::shared_ptr<BaseTask> task, const std::string& message,
                                  float progress)
{
    callAsync([this, task, message, progress]
              { callEditorListeners([&](Listener& l) { l.taskStatusUpdate(this, task, message, progress); }); });
}
} // namespace velmor
