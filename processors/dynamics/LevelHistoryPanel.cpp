/*
 * Feeds level displays, each a curve editor with two bar meters and a range button, and lets the
 * user edit the transfer curve on their plane. Displays are added first; startLevelHistory then
 * enters their meters in the processor's writer lists and starts the timer that draws their
 * history, and stopLevelHistory undoes both. The displays share one depth in dB, kept as a
 * property, whose changes run through updateGainRange to the meters and the subclass.
 * TransferCurveControl maps levels to the plane by the same depth and turns handle drags into
 * threshold and ratio, with one undo state per press.
 */
#include "processors/dynamics/LevelHistoryPanel.h"

#include "core/localization/Translator.h"
#include "dsp/dynamics/GainComputer.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "gui/themes/Palette.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
LevelHistoryPanel::LevelHistoryPanel(BaseAudioProcessor* processor, MeterFeeds feeds, float defaultRange,
                                     int deepestRange)
    : LevelHistoryPanel(processor, defaultRange, deepestRange)
{
    addLevelDisplay({m_curveEditor, m_levelMeter, m_changeMeter, m_rangeButton, feeds});
}

// Leaves the display list empty: a subclass that uses this constructor adds its own displays
// before it calls startLevelHistory.
LevelHistoryPanel::LevelHistoryPanel(BaseAudioProcessor* processor, float defaultRange, int deepestRange)
    : ProcessorUI(processor), m_defaultRange(defaultRange), m_deepestRange(deepestRange)
{
}

LevelHistoryPanel::~LevelHistoryPanel()
{
    // In time for the panel's own meters. A subclass that owns further meters must call this in
    // its own destructor, since they are already destroyed here.
    stopLevelHistory();
}

// The entry refers to the components and does not own them, so they must live until
// stopLevelHistory has run.
void LevelHistoryPanel::addLevelDisplay(LevelDisplay display)
{
    display.plane.setName("gainCurveComponent");
    display.level.setName("levelMeter");
    display.change.setName("changeMeter");
    setUpHistoryMeter(display.level, false, historySeconds);
    setUpHistoryMeter(display.change, true, historySeconds);
    for (auto* meter : {&display.level, &display.change})
        meter->setFormat(m_processor->getOutputFormat());
    auto& button = display.rangeButton;
    button.setName("dynamicRangeButton");
    button.setTooltip(juce::String::fromUTF8(
        localization::translate("Click to modify the dynamic range in dB of the display").c_str()));
    // button refers to the component itself, not to the local display, so the capture outlives
    // this call.
    button.onClick = [this, &button] { showLevelRangeMenu(button, gainRangePropertyId, m_deepestRange); };
    m_displays.push_back(display);
}

void LevelHistoryPanel::stopLevelHistory()
{
    stopTimer();
    for (auto& display : m_displays)
    {
        // The lists are changed only under the lock that came with them, so whoever holds it sees
        // them unchanged.
        std::lock_guard<std::recursive_mutex> lock(display.feeds.lock);
        auto& outputs = display.feeds.outputs;
        // Removes nothing if the meter was never entered, so stopping without a start is allowed.
        outputs.erase(std::remove(outputs.begin(), outputs.end(), &display.level), outputs.end());
        auto& gains = display.feeds.gains;
        gains.erase(std::remove(gains.begin(), gains.end(), &display.change), gains.end());
    }
    // Makes a repeated call do nothing. A new start would need the displays added again.
    m_displays.clear();
}

void LevelHistoryPanel::startLevelHistory()
{
    for (auto& display : m_displays)
    {
        std::lock_guard<std::recursive_mutex> lock(display.feeds.lock);
        display.feeds.outputs.push_back(&display.level);
        display.feeds.gains.push_back(&display.change);
    }
    // The default only fills a gap; a depth that is already set stays.
    if (!hasProperty(gainRangePropertyId))
        setProperty(gainRangePropertyId, m_defaultRange, false);
    updateParameterControls();
    // Needed even when the property was already there, since then nothing has been set that could
    // report a change.
    updateGainRange();
    startTimer(20);
}

float LevelHistoryPanel::getGainRange() const
{
    const float range = getProperty<float>(gainRangePropertyId, m_defaultRange);
    // NaN, infinity, zero and positive values fall back to the default: -40 is kept, 0 is not.
    // levelToUnit divides by this value and relies on it being negative.
    return std::isfinite(range) && range < 0.0f ? range : m_defaultRange;
}

void LevelHistoryPanel::updateGainRange()
{
    const float range = getGainRange();
    const auto text = juce::String(static_cast<int>(std::lround(range)));
    for (auto& display : m_displays)
    {
        if (display.rangeButton.getButtonText() != text)
            display.rangeButton.setButtonText(text);
        for (auto* meter : {&display.level, &display.change})
        {
            meter->setRange(range);
            meter->reset();
        }
    }
    gainRangeChanged(range);
}

void LevelHistoryPanel::formatChanged(const AudioFormat& input, const AudioFormat& output)
{
    ProcessorUI::formatChanged(input, output);
    // The processor may change its format on any thread; the meters are the message thread's.
    juce::MessageManager::callAsync(
        [panel = juce::Component::SafePointer<LevelHistoryPanel>(this), output]
        {
            // The panel may have been deleted before the message arrives. The format is captured
            // by value because the caller's reference may be gone by then.
            if (panel == nullptr)
                return;
            for (auto& display : panel->m_displays)
            {
                display.level.setFormat(output);
                display.change.setFormat(output);
            }
        });
}

void LevelHistoryPanel::getPersistentProperties(std::list<std::tuple<int, std::string>>& list)
{
    ProcessorUI::getPersistentProperties(list);
    list.emplace_back(gainRangePropertyId, "GainRange");
}

void LevelHistoryPanel::onPropertyChanged(int id, const Variant& value)
{
    ProcessorUI::onPropertyChanged(id, value);
    if (id == gainRangePropertyId)
        updateGainRange();
}

void LevelHistoryPanel::timerCallback()
{
    for (auto& display : m_displays)
        showLevelHistory(display.plane, display.level, display.change, levelHistoryCurveId, gainHistoryCurveId);
}

// Dereferences the panel's processor at once, so the panel's base must already be constructed.
// Panel, plane and processor must outlive this object, whose destructor may still call the
// processor.
TransferCurveControl::TransferCurveControl(LevelHistoryPanel& panel, CurveEditor& plane, Indices indices,
                                           float handleSize)
    : m_panel(panel), m_processor(*panel.getProcessor()), m_plane(plane), m_indices(indices), m_handleSize(handleSize)
{
}

TransferCurveControl::~TransferCurveControl()
{
    // Closes a gesture left open when the panel goes away in the middle of a drag.
    dragEnded();
}

// The bottom of the plane is 0 and 0 dB is 1: with a range of -60, -15 dB gives 45 / 60 = 0.75.
// Nothing is clamped, so levels above 0 dB come out above 1.
float TransferCurveControl::levelToUnit(float level) const
{
    const float range = m_panel.getGainRange();
    return (level - range) / -range;
}

float TransferCurveControl::unitToLevel(float unit) const
{
    return m_panel.getGainRange() * (1.0f - unit);
}

void TransferCurveControl::updateMappingCurve()
{
    // One point per pixel of width, but at least two: n - 1 is a divisor below, and the width is 0
    // before the first layout.
    const int n = std::max(2, m_plane.getWidth());
    const float range = m_panel.getGainRange();
    const float threshold = m_processor.getParameterValue(m_indices.threshold);
    const float ratio = m_processor.getParameterValue(m_indices.ratio);
    const float knee = m_processor.getParameterValue(m_indices.knee);
    Signal32 curve(1, n, 0.0f);
    float* y = curve.getWritePointer(0);
    for (int i = 0; i < n; ++i)
    {
        // Runs from the range to 0 dB, both included: with -60 and 61 points the step is 1 dB, and
        // i = 15 gives -45.
        const float x = range + static_cast<float>(i) * -range / static_cast<float>(n - 1);
        // The cores' own static curve, so that the drawing is what is heard.
        y[i] = levelToUnit(CompressorCurve::outputLevel(x, threshold, ratio, knee));
    }
    m_plane.setCurve(transferCurveId, Curve(curve, 0, juce::Colours::white, juce::Colours::transparentBlack, 1.5f));
    m_plane.repaint();
}

void TransferCurveControl::updateHandles()
{
    const float c = levelToUnit(m_processor.getParameterValue(m_indices.threshold));
    const float ratio = m_processor.getParameterValue(m_indices.ratio);
    const auto make = [this](float x, float y, int orientation, juce::uint32 colour, int guide)
    {
        CurveEditor::Handle h;
        h.x = x;
        h.y = y;
        h.size = m_handleSize;
        h.shape = CurveEditor::triangle;
        h.orientation = orientation;
        h.colour = juce::Colour(colour);
        h.guideLines = guide;
        return h;
    };
    m_plane.handles[bottomThresholdHandle] = make(c, 0.0f, 2, palette::highlight, CurveEditor::verticalGuide);
    m_plane.handles[leftThresholdHandle] = make(0.0f, c, 3, palette::highlight, CurveEditor::horizontalGuide);
    // From ratio 1 up, the handle marks on the right edge the output for 0 dB input: c = 0.75 and
    // ratio 4 give 0.25 / 4 + 0.75 = 0.8125, or -11.25 dB at a range of -60. Below 1 it sits on
    // the top edge, at the input where a line of slope 1 / ratio through the threshold meets the
    // bottom: ratio 0.5 gives 0.375.
    m_plane.handles[ratioHandle] = ratio >= 1.0f
                                       ? make(1.0f, (1.0f - c) / ratio + c, 1, 0xff008000, CurveEditor::horizontalGuide)
                                       : make(c * (1.0f - ratio), 1.0f, 0, 0xff008000, CurveEditor::verticalGuide);
    m_plane.repaint();
}

void TransferCurveControl::dragStarted(int id)
{
    // Closes an earlier press whose end was not reported. The gesture is only noted here;
    // positionChanged opens it with the first real change.
    dragEnded();
    if (id == bottomThresholdHandle || id == leftThresholdHandle)
        m_gestures.push_back(m_indices.threshold);
    else if (id == ratioHandle)
        m_gestures.push_back(m_indices.ratio);
}

// Returns false only for an unknown id. The handle is held on its edge by writing to h.
bool TransferCurveControl::positionChanged(int id, CurveEditor::Handle& h)
{
    const auto before = std::make_pair(m_processor.getParameterValue(m_indices.threshold),
                                       m_processor.getParameterValue(m_indices.ratio));
    float threshold = before.first;
    float ratio = before.second;
    if (id == bottomThresholdHandle)
    {
        threshold = unitToLevel(h.x);
        h.y = 0.0f;
    }
    else if (id == leftThresholdHandle)
    {
        threshold = unitToLevel(h.y);
        h.x = 0.0f;
    }
    else if (id == ratioHandle)
    {
        // The threshold is read from its handle as updateHandles last placed it, or taken as 0 if
        // there is none.
        const auto found = m_plane.handles.find(bottomThresholdHandle);
        const float c = found != m_plane.handles.end() ? found->second.x : 0.0f;
        float minimum = 0.0f, maximum = 0.0f;
        m_processor.getParameterRange(m_indices.ratio, minimum, maximum);
        if (before.second >= 1.0f)
        {
            // Reverses the placement in updateHandles: c = 0.75 and h.y = 0.8125 give 0.25 /
            // 0.0625 = 4.
            h.y = std::max(h.y, c);
            h.x = 1.0f;
            // Dragged onto the threshold the quotient has no end: the steepest ratio. With the
            // threshold at 0 dB there is no line to set.
            if (c < 1.0f)
                ratio = h.y - c > 1e-6f ? (1.0f - c) / (h.y - c) : maximum;
        }
        else
        {
            // Here c = 0.75 and h.x = 0.375 give 0.5. The cap of 0.999 keeps the ratio below 1,
            // where the next step would switch to the other branch and move the handle to the
            // right edge.
            h.x = std::min(h.x, c);
            h.y = 1.0f;
            // A threshold at the bottom of the plane leaves no room for the expansion line.
            if (c > 1e-6f)
                ratio = std::min((c - h.x) / c, 0.999f);
        }
    }
    else
        return false;

    threshold = m_panel.clampToParameterRange(m_indices.threshold, threshold);
    ratio = m_panel.clampToParameterRange(m_indices.ratio, ratio);
    // Compared after clamping, so a press without movement, or a drag beyond the end of the range,
    // writes nothing and leaves no undo state.
    const bool changes =
        std::isfinite(threshold) && std::isfinite(ratio) && (threshold != before.first || ratio != before.second);
    if (changes)
    {
        // The first change of the press records the settings from before it and opens the gesture.
        if (!m_gestureOpen)
        {
            if (auto* manager = m_panel.getSettingsManager())
                manager->storeUndoState();
            for (const int p : m_gestures)
                if (m_processor.hasParameter(p))
                    m_processor.setParameterGesture(p, true);
            m_gestureOpen = true;
        }
        if (threshold != before.first)
            m_processor.setParameterValue(m_indices.threshold, threshold, nullptr, true);
        if (ratio != before.second)
            m_processor.setParameterValue(m_indices.ratio, ratio, nullptr, true);
    }
    return true;
}

void TransferCurveControl::dragEnded()
{
    // Ends gestures only if a change opened them, so dragStarted and the destructor can call this
    // at any time.
    if (m_gestureOpen)
        for (const int p : m_gestures)
            m_processor.setParameterGesture(p, false);
    m_gestureOpen = false;
    m_gestures.clear();
}
} // namespace velmor::audio
