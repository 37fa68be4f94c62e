/*
 * Turns measured peak, hold and RMS levels into bars, lines and texts on a configurable scale.
 * Audio blocks go straight to the measurement, after the public fields it depends on have been
 * copied into it. Painting reads the measured levels back and maps them through the scale built
 * from the public fields, the same one that places the axis markers. Layout rectangles are
 * computed separately and stored per channel, so a change of format, size or compact mode has to
 * go through updateLayout before painting can match it. Settings overwrite the scale fields, then
 * rebuild the axis and restart the measurement.
 */
#include "analyzers/LevelMeter.h"

#include "core/localization/Translator.h"
#include "core/properties/BasePropertyRepresentation.h"
#include "gui/graphs/Axis.h"
#include "gui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <list>

using velmor::audio::PlaybackState;

using velmor::audio::Axis;
using velmor::ui::BaseTheme;

namespace velmor::analyzers
{

using velmor::audio::Signal32;

namespace
{
std::string tr(const char* english)
{
    return velmor::localization::translate(english);
}

// The negated comparison sends NaN down the same path as minus infinity and anything below -192,
// so no such value reaches the number format.
juce::String decibelText(float decibels)
{
    if (!(decibels >= -192.0f))
        return juce::String(juce::CharPointer_UTF8("-\xe2\x88\x9e"));
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", static_cast<double>(decibels));
    return text;
}

// A level of 0.5 gives about -6.02. Zero and negative levels give minus infinity instead of being
// passed to the logarithm.
float toDecibels(float level)
{
    return level > 0.0f ? 20.0f * std::log10(level) : -std::numeric_limits<float>::infinity();
}
} // namespace

LevelMeter::LevelMeter() : m_axis(std::make_unique<Axis>())
{
    m_name = "Level Meter";
    setName(juce::String(tr("Level Meter")));

    m_settings.setProperty(meterScaleId, DigitalFullScale, false);
    m_settings.setProperty(measurementModeId, TruePeak, false);
    m_settings.setProperty(peakHoldTimeId, 3.0f, false);
    m_settings.setProperty(dropRateId, 48.0f, false);
    m_settings.setProperty(midLevelId, -20.0f, false);
    m_settings.setProperty(lowLevelScaleId, 4, false);
    m_persistentProperties = {{meterScaleId, "METERSCALE-ID"},  {measurementModeId, "MEASUREMENT-MODE"},
                              {peakHoldTimeId, "PEAKHOLDTIME"}, {dropRateId, "DROPRATE"},
                              {midLevelId, "MIDLEVEL"},         {lowLevelScaleId, "LOWLEVELSCALE"}};

    m_axis->setInteractive(false);
    // Added hidden; updateLayout shows it unless the meter is compact. That call returns early
    // while the component has no size, so the axis stays hidden until the first real layout.
    addChildComponent(*m_axis);
    updateAxis();
    reset();
    updateLayout();
    colourChanged();
}

LevelMeter::~LevelMeter() = default;

// Copies the public fields into the measurement. They can be written directly from outside without
// any notification, so each entry point that depends on them calls this first.
void LevelMeter::syncMeasurement()
{
    m_measurement.m_gainChange = m_meterMode == GainChange;
    m_measurement.m_dropRate = m_dropRate;
    m_measurement.m_peakHoldTime = m_peakHoldTime;
}

// The layout comes after the base call because it reads the channel count from the stored format.
// The measurement gets its mode and times before its format, and the closing reset discards levels
// taken in the old one.
void LevelMeter::setFormat(const velmor::audio::AudioFormat& format)
{
    BaseAnalyzer::setFormat(format);
    updateLayout();
    syncMeasurement();
    m_measurement.setFormat(format, m_blockSize);
    reset();
}

void LevelMeter::setOversamplingFactor(int factor)
{
    // Zero and negative factors count as 1, which means no oversampling.
    m_oversamplingFactor = std::max(1, factor);
    m_measurement.setOversamplingFactor(m_oversamplingFactor);
}

void LevelMeter::reset()
{
    BaseAnalyzer::reset();
    syncMeasurement();
    m_measurement.reset();
    repaint();
}

// Only the maximum peak is cleared, not the current levels. The old state is ignored, so resuming
// from a pause clears it as well.
void LevelMeter::playbackStateChanged(PlaybackState, PlaybackState newState)
{
    if (newState != PlaybackState::Playing)
        return;
    m_measurement.clearMaxPeak();
    repaint();
}

// Syncing on every block lets a directly written drop rate, hold time or mode take effect with the
// next block.
bool LevelMeter::analyze(const Signal32& block, int64_t)
{
    syncMeasurement();
    return m_measurement.measure(block);
}

Signal32 LevelMeter::getPeakHistory()
{
    syncMeasurement();
    return m_measurement.getPeakHistory();
}

velmor::PropertyRepresentationList LevelMeter::getSettingsRepresentations()
{
    using namespace velmor;
    PropertyRepresentationList rows;
    // GainChange is not offered as a choice here, although settingsChanged accepts it when it is
    // stored.
    rows.push_back(std::make_shared<MultipleChoiceRepresentation<LevelMeterMode>>(
        meterScaleId, tr("Meter scales"),
        std::vector<std::tuple<LevelMeterMode, std::string>>{{DigitalFullScale, tr("Digital full-scale")},
                                                             {K20, tr("K-20 (K-System large theater)")},
                                                             {K14, tr("K-14 (K-System home theater)")},
                                                             {K12, tr("K-12 (K-System broadcast)")}}));
    rows.push_back(std::make_shared<MultipleChoiceRepresentation<MeasurementMode>>(
        measurementModeId, tr("Measurement mode"),
        std::vector<std::tuple<MeasurementMode, std::string>>{{SamplePeak, tr("Sample peak")},
                                                              {TruePeak, tr("True peak")}}));
    rows.push_back(std::make_shared<TextEditorRepresentation>(peakHoldTimeId, tr("Peak hold time (s)"),
                                                              std::list<std::string>{"3", "5", "10", "30", "60"}));
    rows.push_back(std::make_shared<TextEditorRepresentation>(dropRateId, tr("Level drop rate (dB/s)"),
                                                              std::list<std::string>{"24", "48", "72", "96"}));
    rows.push_back(std::make_shared<TextEditorRepresentation>(
        midLevelId, tr("Level Scale Threshold (dB)"),
        std::list<std::string>{"-16", "-20", "-24", "-28", "-32", "-36", "-40", "-48"}));
    rows.push_back(std::make_shared<TextEditorRepresentation>(lowLevelScaleId, tr("Downscaling factor for low levels"),
                                                              std::list<std::string>{"1", "2", "4", "6", "8"}));
    return rows;
}

// Reads all settings again, forcing each into a usable range because text rows and stored files
// can hold any number. When the stored scale is known, its row replaces the maximum, minimum and
// thresholds, including values an embedding editor wrote before.
void LevelMeter::settingsChanged()
{
    m_dropRate = std::max(0.0f, m_settings.getProperty<float>(dropRateId, 48.0f));
    m_peakHoldTime = std::clamp(m_settings.getProperty<float>(peakHoldTimeId, 3.0f), 0.0f, 60.0f);
    // True peak measures at four times the sample rate, sample peak at the plain rate.
    setOversamplingFactor(m_settings.getProperty<MeasurementMode>(measurementModeId, TruePeak) == TruePeak ? 4 : 1);
    struct Scale
    {
        float maximum, minimum, lower, upper;
    };
    // Indexed by the LevelMeterMode value, so the rows must stay in the order of that enum. The
    // last row belongs to GainChange, whose two thresholds coincide with the minimum.
    static const Scale scales[] = {
        {0, -100, -14, -10}, {20, -100, 0, 4}, {14, -100, 0, 4}, {12, -100, 0, 4}, {0, -100, -100, -100}};
    // The stored number is checked as a number: an unknown one keeps the scale as it is.
    const int stored = static_cast<int>(m_settings.getProperty<LevelMeterMode>(meterScaleId, DigitalFullScale));
    const bool known = stored >= DigitalFullScale && stored <= GainChange;
    if (known)
    {
        m_meterMode = static_cast<LevelMeterMode>(stored);
        const auto& s = scales[stored];
        m_scaleMaximum = s.maximum;
        m_scaleMinimum = s.minimum;
        m_lowerThreshold = s.lower;
        m_upperThreshold = s.upper;
    }
    const float mid = known ? m_settings.getProperty<float>(midLevelId, -20.0f) : m_midLevel;
    // The upper bound is raised to at least the minimum, since std::clamp requires its bounds to
    // be in order.
    m_midLevel = std::clamp(mid, m_scaleMinimum, std::max(m_scaleMinimum, m_scaleMaximum));
    // The stored number is a divisor: 4 becomes a factor of 0.25. The clamp turns 0 into 1 and so
    // rules out a division by zero.
    m_lowLevelFactor = 1.0f / static_cast<float>(std::clamp(m_settings.getProperty<int>(lowLevelScaleId, 4), 1, 64));
    updateAxis();
    reset();
}

// Must run after any change to the scale fields, as the axis keeps its own copy of the range and
// markers. Positions come from the same scale as the bars in paintBar, so markers and levels line
// up even though the scale need not be linear.
void LevelMeter::updateAxis()
{
    m_axis->setRange(m_scaleMinimum, m_scaleMaximum);
    const auto scale = getScale();
    std::list<Axis::Marker> markers;
    for (int i = 0; i < 29; ++i)
    {
        // The first eight values run from -100 to -30 in steps of 10, the other 21 from -20 to +20
        // in steps of 2. Index 8 gives -20 and index 28 gives +20.
        const float value = i < 8 ? -100.0f + 10.0f * static_cast<float>(i) : -20.0f + 2.0f * static_cast<float>(i - 8);
        const float position = scale.position(scale.fromDecibels(value));
        // Values beyond the ends of the current scale get no marker.
        if (position >= 0.0f && position <= 1.0f)
            markers.push_back({juce::String(value), position});
    }
    m_axis->setCustomMarkers(markers);
}

void LevelMeter::resized()
{
    BaseAnalyzer::resized();
    updateLayout();
}

// Computes the rectangles that paint uses, one entry per channel in each list. Call it after
// changing m_compact too, since that field triggers no layout by itself. Without a size it returns
// and leaves the previous rectangles in place.
void LevelMeter::updateLayout()
{
    const int W = getWidth(), H = getHeight();
    if (W <= 0 || H <= 0)
        return;
    const int channels = std::max(0, getFormat().getNumChannels());
    // Used only as a divisor, so that a format without channels does not divide by zero; the lists
    // are still sized by the real count and stay empty.
    const int N = std::max(1, channels);
    // A square meter counts as vertical.
    m_vertical = W <= H;
    // Compact mode drops the axis, texts and clip boxes and keeps one-pixel gaps, leaving nearly
    // the whole area to the bars.
    const int A = m_compact ? 0 : (m_vertical ? 30 : 18);
    const int G = m_compact ? 1 : 12;
    const int T = m_compact ? 0 : 8;
    const int B = m_compact ? 0 : (m_vertical ? 18 : 36);
    const int E = m_compact ? 0 : 4;
    const int D = m_compact ? 1 : 8;
    m_axisThickness = A;
    m_gap = G;

    getSettingsButton().setVisible(!m_compact);
    m_axis->setVisible(!m_compact);
    m_summary = m_compact ? juce::Rectangle<int>() : juce::Rectangle<int>(std::min(A, W), H - 18, std::abs(W - A), 18);

    m_bars.assign(static_cast<size_t>(channels), {});
    m_clipBoxes.assign(static_cast<size_t>(channels), {});
    m_valueTexts.assign(static_cast<size_t>(channels), {});
    juce::Rectangle<int> axis;
    if (m_vertical)
    {
        // Width of one channel's column including its gap. With W = 100 and two channels, (100 -
        // 30 - 12) / 2 = 29, so the bars start at 42 and 71 and are 17 wide.
        const int c = (W - A - G) / N;
        for (int i = 0; i < channels; ++i)
        {
            const juce::Rectangle<int> bar(A + G + i * c, G + T, std::max(c - G, 1), H - 2 * T - B - 2 * G);
            m_bars[static_cast<size_t>(i)] = bar;
            m_clipBoxes[static_cast<size_t>(i)] = {bar.getX(), G, bar.getWidth(), E};
            m_valueTexts[static_cast<size_t>(i)] = {bar.getX() - 3, bar.getBottom(), bar.getWidth() + 6, B};
        }
        // Reaches G pixels beyond the bars at both ends: for H = 300 the bars span 20 to 262 and
        // the axis 8 to 274. The margin set below takes up this overhang.
        axis = {G, T, A, H - 2 * T - B};
    }
    else
    {
        // Height of one bar after the gaps, the axis and the space between bars are taken off.
        // With H = 100 and two channels, (100 - 24 - 8 - 18 - 8) / 2 = 21, and the second bar ends
        // at 62, where the axis begins.
        const int r = (H - 2 * G - T - A - (N - 1) * D) / N;
        const int width = W - T - B - 2 * G;
        for (int i = 0; i < channels; ++i)
        {
            const juce::Rectangle<int> bar(G + B, G + i * (r + D), width, std::max(r, 1));
            m_bars[static_cast<size_t>(i)] = bar;
            m_clipBoxes[static_cast<size_t>(i)] = {W - G - T + 4, bar.getY(), E, bar.getHeight()};
            m_valueTexts[static_cast<size_t>(i)] = {G, bar.getY(), B - 4, bar.getHeight()};
        }
        axis = {B, H - T - G - A, width + 2 * G, A};
    }
    m_axis->setMargin(G + 1);
    m_axis->setBounds(axis);
    m_axis->setSide(m_vertical ? Axis::left : Axis::bottom);
}

// Caches the colours for painting, so it has to run again whenever the component's colours or its
// look and feel change.
void LevelMeter::colourChanged()
{
    // A colour is looked up only if this component or its look and feel defines it; otherwise the
    // meter uses the fallback, so it can be drawn under a theme without these ids.
    const auto colour = [this](int id, juce::Colour fallback)
    { return isColourSpecified(id) || getLookAndFeel().isColourSpecified(id) ? findColour(id) : fallback; };
    m_background = colour(BaseTheme::displayBackgroundColourId, juce::Colour(0xff1e1e1e));
    // Moves a channel one sixth of the way to white: 30 becomes 255 - 1125 / 6 = 68.
    const auto lift = [](juce::uint8 c) { return static_cast<juce::uint8>(255 - (5 * (255 - c)) / 6); };
    m_barBackground = juce::Colour(lift(m_background.getRed()), lift(m_background.getGreen()),
                                   lift(m_background.getBlue()), static_cast<juce::uint8>(255));
    m_warning = colour(BaseTheme::levelHighColourId, juce::Colours::yellow);
    m_alarm = colour(BaseTheme::levelOverColourId, juce::Colours::red);
    m_normal = colour(BaseTheme::levelNormalColourId, juce::Colours::green);
}

void LevelMeter::lookAndFeelChanged()
{
    colourChanged();
}

juce::String LevelMeter::getValueText(int channel) const
{
    const auto& holds = m_measurement.getHoldLevels();
    if (channel < 0 || channel >= static_cast<int>(holds.size()))
        return {};
    // Adding the scale maximum turns full-scale decibels into a reading on the chosen scale: with
    // K-20, a hold level of 0.1 is -20 + 20 and reads 0.00.
    return decibelText(toDecibels(holds[static_cast<size_t>(channel)]) + m_scaleMaximum);
}

bool LevelMeter::isValueTextAlarm(int channel) const
{
    const auto& holds = m_measurement.getHoldLevels();
    if (channel < 0 || channel >= static_cast<int>(holds.size()))
        return false;
    // The linear level at which getValueText reads zero: 1.0 on the digital scale, 0.1 on K-20.
    return holds[static_cast<size_t>(channel)] >= std::pow(10.0f, -m_scaleMaximum / 20.0f);
}

juce::String LevelMeter::getSummaryText() const
{
    auto text = decibelText(toDecibels(m_measurement.getMaxPeak()));
    // In a narrow meter the number stands alone, as the label would not leave it enough room.
    // Factors below 4 are labelled as a plain peak.
    if (m_summary.getWidth() > 96)
        text = juce::String(tr(m_oversamplingFactor >= 4 ? "True peak" : "Peak")) + ": " + text;
    return text;
}

bool LevelMeter::isSummaryAlarm() const
{
    return toDecibels(m_measurement.getMaxPeak()) >= m_scaleMaximum;
}

void LevelMeter::paint(juce::Graphics& g)
{
    g.fillAll(m_background);
    // The lists are sized in different places, the bars in updateLayout and the levels in the
    // measurement. While their counts differ, only the background is drawn, because paintBar
    // indexes both with the same channel.
    if (m_measurement.getPeakLevels().size() != m_bars.size())
        return;
    g.setFont(juce::Font(11.0f));
    for (size_t i = 0; i < m_bars.size(); ++i)
        if (!m_bars[i].isEmpty())
            paintBar(g, static_cast<int>(i), m_bars[i], m_vertical);
    if (m_summary.isEmpty())
        return;
    g.setFont(juce::Font(12.0f));
    g.setColour(isSummaryAlarm() ? m_alarm : juce::Colours::white);
    g.drawText(getSummaryText(), m_summary, juce::Justification::centredTop, true);
}

// Works in positions from 0 at the low end to 1 at the high end, which the three lambdas turn into
// pixels for either direction. The caller must pass a channel that exists in the measurement and
// in the layout lists.
void LevelMeter::paintBar(juce::Graphics& g, int channel, const juce::Rectangle<int>& bar, bool vertical)
{
    const auto c = static_cast<size_t>(channel);
    const auto scale = getScale();
    const auto place = [&](float x) { return std::clamp(scale.position(x), 0.0f, 1.0f); };
    const float peak = place(scale.fromLinear(m_measurement.getPeakLevels()[c]));
    const float hold = place(scale.fromLinear(m_measurement.getHoldLevels()[c]));
    const float rms = place(scale.fromLinear(m_measurement.getRmsLevels()[c]));
    const float lower = place(scale.fromDecibels(m_lowerThreshold));
    const float upper = place(scale.fromDecibels(m_upperThreshold));

    // Pixel of a position along the bar, and a span between two positions as a rectangle.
    const auto pixel = [&](float p)
    {
        // The vertical axis is flipped because y grows downwards: position 0.75 on a bar at y = 20
        // with height 242 gives 20 + 60 = 80.
        return vertical ? bar.getY() + static_cast<int>((1.0f - p) * static_cast<float>(bar.getHeight()))
                        : bar.getX() + static_cast<int>(p * static_cast<float>(bar.getWidth()));
    };
    const auto span = [&](float from, float to)
    {
        const int a = pixel(from), b = pixel(to);
        return vertical ? juce::Rectangle<int>(bar.getX(), std::min(a, b), bar.getWidth(), std::abs(a - b))
                        : juce::Rectangle<int>(std::min(a, b), bar.getY(), std::abs(a - b), bar.getHeight());
    };
    // A 2-pixel line across the bar, kept inside its top (right) end.
    const auto line = [&](float p)
    {
        const int at = pixel(p);
        return vertical ? juce::Rectangle<int>(bar.getX(), std::max(at, bar.getY()), bar.getWidth(), 2)
                        : juce::Rectangle<int>(std::min(at, bar.getRight() - 2), bar.getY(), 2, bar.getHeight());
    };

    g.setColour(m_barBackground);
    g.fillRect(bar);
    if (m_meterMode == GainChange)
    {
        g.setColour(m_alarm);
        // Gain factors hang down from the top: no reduction leaves the bar empty, and a smaller
        // factor makes the fill longer.
        g.fillRect(span(1.0f, peak));
        g.fillRect(line(hold));
        g.setColour(juce::Colours::white);
        g.fillRect(line(rms));
    }
    else
    {
        g.setColour(m_normal);
        // The bar is stacked from up to three sections, each ending at the peak or at the next
        // threshold, so a loud level still shows the normal and warning colours beneath it.
        g.fillRect(span(0.0f, std::min(peak, lower)));
        if (peak > lower)
        {
            g.setColour(m_warning);
            g.fillRect(span(lower, std::min(peak, upper)));
        }
        if (upper > lower && peak > upper)
        {
            g.setColour(m_alarm);
            g.fillRect(span(upper, peak));
        }
        // The hold line takes the colour of the zone it lies in, independent of how far the
        // current peak has dropped.
        g.setColour(hold > upper ? m_alarm : (hold <= lower ? m_normal : m_warning));
        g.fillRect(line(hold));
        g.setColour(juce::Colours::white);
        g.fillRect(line(rms));
        // Compares the linear hold level with full scale, so the box stays lit for as long as the
        // hold does, whichever scale is chosen.
        const bool clipped = m_measurement.getHoldLevels()[c] >= 1.0f;
        g.setColour(clipped ? m_alarm : m_barBackground);
        g.fillRect(m_clipBoxes[c]);
    }

    // Compact layouts give the texts no area, so the bar ends here without one.
    if (m_valueTexts[c].isEmpty())
        return;
    g.setColour(isValueTextAlarm(channel) ? m_alarm : juce::Colours::white);
    g.drawText(getValueText(channel), m_valueTexts[c],
               vertical ? juce::Justification::centredBottom : juce::Justification::centredRight, false);
}

} // namespace velmor::analyzers
