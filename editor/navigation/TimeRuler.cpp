/*
 * Draws a time scale for a range of samples and lets the mouse move or scrub an editor's cursor. A
 * paint asks computeScale for ticks and labels, which takes its spacing from chooseStep and the
 * per-format candidates of stepTable. With an editor attached, a press on the cursor handle stops
 * playback and puts a scrub reader on the audio engine; drags then move the cursor, and the
 * release resumes the editor's own playback if it was running. A press elsewhere takes effect only
 * when it is released.
 */
#include "editor/navigation/TimeRuler.h"

#include "model/readers/ScrubAudioReader.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace velmor
{
namespace
{
/** The unit (samples) and the candidate steps (decimal exponent, multiplier) of a format. */
std::vector<std::pair<int, double>> stepTable(const TimeFormatSettings& format, double rate, double& unit)
{
    // At least one beat per bar, so that no bar step comes out as zero samples.
    const double bar = std::max(1, format.beatsPerBar);
    switch (format.format)
    {
    case 0:
    case 1:
    case 10: // clock time with a comma before the milliseconds
        unit = rate;
        // A step is 10^exponent * multiplier * unit: here 1 ms up to 10 s, then {1, 6} = 60 s, {2,
        // 6} = 600 s and {2, 36} = 3600 s.
        return {{-3, 1}, {-2, 1}, {-1, 1}, {0, 1}, {1, 1}, {1, 6}, {2, 6}, {2, 36}};
    case 2:
        // The unit is one beat, 24000 samples at 120 beats a minute and 48000 Hz. Without a
        // positive tempo it falls back to one sample.
        unit = format.tempo > 0 ? rate * 60.0 / format.tempo : 1.0;
        return {{-3, 1},  {-2, 1},      {-1, 1},  {0, 1},       {0, bar}, {0, 5 * bar},
                {1, bar}, {1, 5 * bar}, {2, bar}, {2, 5 * bar}, {3, bar}, {3, 5 * bar}};
    case 3:
    case 4:
        // One frame in samples: at 48000 Hz that is 2002 for format 3 and 2000 for format 4.
        unit = format.format == 3 ? rate * 1.001 / 24.0 : rate / 24.0;
        return {{0, 1}, {0, 6}, {0, 24}, {1, 24}, {1, 144}, {2, 144}, {2, 864}};
    case 5:
        unit = rate / 25.0;
        return {{0, 1}, {0, 5}, {0, 25}, {1, 25}, {1, 150}, {2, 150}, {2, 900}};
    case 6:
    case 7:
    case 8:
        unit = format.format == 8 ? rate / 30.0 : rate * 1.001 / 30.0;
        return {{0, 1}, {0, 5}, {0, 30}, {1, 30}, {1, 180}, {2, 180}, {2, 1080}};
    default:
        unit = 1.0;
        return {{0, 1}};
    }
}
} // namespace

TimeRuler::TimeRuler()
{
    // paint fills no background, so whatever lies behind has to be drawn first.
    setOpaque(false);
}

TimeRuler::~TimeRuler()
{
    // The pointer is used here, so an owner whose editor goes first must set it to null before
    // that.
    if (editor != nullptr)
        editor->removeListener(this);
}

void TimeRuler::chooseStep(const TimeFormatSettings& format, double rate, int width, int64_t rangeLength, double& step,
                           int& subdivisions)
{
    double unit = 1.0;
    const auto table = stepTable(format, rate, unit);
    step = 0.0;
    subdivisions = 10;
    if (width <= 0 || rangeLength <= 0 || !(unit > 0))
        return;
    size_t next = 0;
    while (step * width / double(rangeLength) < minimumMajorSpacing)
    {
        if (next < table.size())
        {
            const double candidate = std::pow(10.0, table[next].first) * table[next].second * unit;
            // A minor interval is the previous candidate, so minor ticks land on round values too:
            // going from 10 s to 60 s gives 6. The first candidate has none before it and gets 10.
            subdivisions = step == 0.0 ? 10 : std::max(1, int(std::lround(candidate / step)));
            step = candidate;
            ++next;
        }
        else
        {
            // Past the table's end the step grows tenfold per turn, so long ranges still reach the
            // spacing.
            step = std::max(10.0 * step, 1.0);
            subdivisions = 10;
        }
    }
}

TimeRuler::Scale TimeRuler::computeScale(int width, int height, const juce::Font& font) const
{
    Scale scale;
    const int64_t start = viewRange.start;
    const int64_t end = viewRange.end;
    if (end <= start || width <= 0 || end <= 0)
        return scale;
    const double range = double(end - start);
    chooseStep(timeFormat, sampleRate, width, end - start, scale.majorStep, scale.subdivisions);
    const double step = scale.majorStep;
    const int n = scale.subdivisions;
    scale.minorSpacing = float(width * step / (range * n));
    const int boxWidth = int(float(n) * scale.minorSpacing);

    const bool dropFrame = timeFormat.format == 7;
    const double frame = sampleRate * 1.001 / 30.0;
    // Starts at or before the view's start, so that minor ticks left of the first visible major
    // tick are there too. Drop-frame grid values run about 0.1 % ahead of the real positions,
    // hence the factor and the two steps of reserve.
    double m =
        dropFrame ? (std::floor(double(start) * 1.001 / step) - 2.0) * step : std::floor(double(start) / step) * step;
    std::optional<double> lastMajor;
    int labelsEnd = std::numeric_limits<int>::min();
    for (int guard = 0; guard < 100000; ++guard, m += step)
    {
        double position = m;
        if (dropFrame)
        {
            // h counts nominal frames; two are taken off per minute except at every tenth. h =
            // 3600 gives frame 3598 and h = 18000 gives 17982.
            const double h = std::round(m / frame);
            position = (h - 2.0 * std::trunc((h - 2.0) / 1800.0) + 2.0 * std::trunc((h - 2.0) / 18000.0)) * frame;
        }
        if (position >= double(end))
            break;
        // Near a dropped minute the mapping steps back: h = 1801 gives frame 1801, but 1802 gives
        // 1800 and 1803 gives 1801 again. Such repeats are passed over, which keeps the ticks in
        // rising order.
        if (lastMajor.has_value() && position <= *lastMajor)
            continue;
        const float x = float(double(width) * (position - double(start)) / range + 1.0);
        const int labelX = int(x) + 4;
        // Rounded up, so the text names the first whole sample at or after the tick.
        const auto text = TimeString::format(int64_t(std::ceil(position)), sampleRate, timeFormat);
        // A label never runs into the one before it: the drop-frame grid can put two ticks
        // closer than a step.
        if (labelX >= labelsEnd && text.isNotEmpty())
        {
            scale.labels.push_back({{labelX, height - handleHeight, boxWidth, 12}, text});
            labelsEnd = labelX + std::min(boxWidth, int(std::ceil(font.getStringWidthFloat(text))));
        }
        // A major tick left of the edge is dropped, but its label and minor ticks may still show,
        // so a label slides out instead of vanishing.
        if (x >= 0.0f)
        {
            scale.majorTicks.push_back(x);
            lastMajor = position;
        }
        for (int j = 1; j < n; ++j)
        {
            const float minor = x + float(j) * scale.minorSpacing;
            if (minor >= 0.0f && minor <= float(width))
                scale.minorTicks.push_back(minor);
        }
    }
    return scale;
}

void TimeRuler::paint(juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();
    if (viewRange.end <= viewRange.start || width <= 0)
        return;
    const auto font = labelFont();
    g.setColour(findColour(textColourId));
    g.setFont(font);
    const auto scale = computeScale(width, height, font);
    for (const auto& label : scale.labels)
        g.drawFittedText(label.text, label.box, juce::Justification::topLeft, 1, 1.0f);
    for (const float x : scale.majorTicks)
        g.drawLine(x, float(height - 14), x, float(height), 1.0f);
    for (const float x : scale.minorTicks)
        g.drawLine(x, float(height - 4), x, float(height), 1.0f);

    if (editor == nullptr)
        return;
    // The outline is in units of handleHeight with its tip at the origin: scaled by 16 it is 9.6
    // pixels wide and stands on the bottom edge at the cursor.
    juce::Path handle;
    handle.startNewSubPath(0.0f, 0.0f);
    handle.lineTo(-0.3f, -0.3f);
    handle.lineTo(-0.3f, -1.0f);
    handle.lineTo(0.3f, -1.0f);
    handle.lineTo(0.3f, -0.3f);
    handle.closeSubPath();
    handle.applyTransform(juce::AffineTransform::scale(float(handleHeight)).translated(cursorX(), float(height)));
    g.setColour(juce::Colours::red.withAlpha(cursorHandleHot ? juce::uint8(0xff) : juce::uint8(0xb2)));
    g.fillPath(handle);
}

float TimeRuler::cursorX() const
{
    return editor != nullptr ? float(editor->pixelOfSample(editor->getCursorPosition())) : 0.0f;
}

int64_t TimeRuler::sampleAtMouse(int x) const
{
    return editor != nullptr ? editor->sampleAtPixel(x) : 0;
}

bool TimeRuler::isOnCursorHandle(juce::Point<int> point) const
{
    return editor != nullptr && std::abs(float(point.x) - cursorX()) < float(handleTolerance) &&
           point.y >= getHeight() - handleHeight;
}

void TimeRuler::mouseMove(const juce::MouseEvent& event)
{
    if (editor == nullptr)
        return;
    const bool hot = isOnCursorHandle(event.getPosition());
    if (hot != cursorHandleHot)
    {
        cursorHandleHot = hot;
        repaint();
    }
}

void TimeRuler::mouseExit(const juce::MouseEvent&)
{
    if (editor != nullptr && cursorHandleHot)
    {
        cursorHandleHot = false;
        repaint();
    }
}

void TimeRuler::mouseDown(const juce::MouseEvent& event)
{
    if (editor == nullptr)
        return;
    // Without an audio engine the drag still moves the cursor, only silently.
    scrubbing = isOnCursorHandle(event.getPosition());
    if (scrubbing && editor->getAudioIO() != nullptr)
        startScrubbing();
}

void TimeRuler::startScrubbing()
{
    auto* engine = editor->getAudioIO();
    const int64_t c = editor->getCursorPosition();
    // Noted before the engine stops; null makes stopScrubbing leave playback off.
    editor->resumeReader = editor->isOwnPlaybackRunning() ? editor->playbackReader : nullptr;
    engine->stopPlayback();
    engine->connectSource(nullptr);
    const int64_t length = editor->getLength();
    if (length < 1)
        return;
    auto source = editor->createAudioPlaybackReader(3, nullptr, true, c);
    if (source == nullptr)
        return;
    editor->scrubReader = std::make_shared<audio::ScrubAudioReader>(source, unsigned(std::rand()));
    editor->scrubReader->setPosition(c);
    engine->connectSource(editor->scrubReader);
    // The scrub reader holds its position; the engine only has to run it.
    engine->play(0, {0, length}, false);
    editor->setCursorPosition(c, true);
}

void TimeRuler::stopScrubbing()
{
    auto* engine = editor->getAudioIO();
    if (engine != nullptr)
    {
        engine->stopPlayback();
        engine->connectSource(nullptr);
        if (editor->resumeReader != nullptr)
        {
            engine->connectSource(editor->resumeReader);
            const int64_t cursor = editor->getCursorPosition();
            const auto range = editor->playRange;
            // Play goes on from the scrubbed cursor. At or past the range's end, a loop starts
            // over at its beginning, while a plain range is widened to the whole clip: with a
            // range of 0 to 1000 and the cursor at 1500, play continues from 1500.
            if (cursor < range.end)
                engine->play(cursor, range, editor->loopPlayRange);
            else if (editor->loopPlayRange)
                engine->play(range.start, range, true);
            else
            {
                editor->playRange = {0, editor->getLength()};
                engine->play(cursor, editor->playRange, false);
            }
        }
    }
    editor->scrubReader = nullptr;
    scrubbing = false;
}

void TimeRuler::mouseDrag(const juce::MouseEvent& event)
{
    if (editor != nullptr && scrubbing)
        editor->setCursorPosition(sampleAtMouse(event.x), true);
}

void TimeRuler::mouseUp(const juce::MouseEvent& event)
{
    if (editor == nullptr)
        return;
    if (scrubbing)
    {
        stopScrubbing();
        return;
    }
    // Reached when the press missed the handle. Drags in between were ignored, so the release
    // point counts.
    const int64_t at = sampleAtMouse(event.x);
    // A click past the selection plays on to the end from there.
    if (auto* engine = editor->getAudioIO(); engine != nullptr && at >= editor->getSelection().m_timeRange.end)
        engine->setPlayRange({0, editor->getLength()});
    editor->setCursorPosition(at, true);
}

juce::MouseCursor TimeRuler::getMouseCursor()
{
    // No event is passed in, so the pointer is read from the desktop and converted to local
    // coordinates.
    const auto mouse = getLocalPoint(nullptr, juce::Desktop::getMousePosition());
    return isOnCursorHandle(mouse) ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor;
}

void TimeRuler::viewChanged(BaseEditor* source)
{
    if (source != nullptr)
        viewRange = source->getViewRange();
    repaint();
}

void TimeRuler::selectionChanged(BaseEditor*)
{
    repaint();
}

void TimeRuler::cursorPositionChanged(BaseEditor*)
{
    repaint();
}
} // namespace velmor
