/*
 * Checks a level meter's settings, layout, ballistics, texts, drawing and locking against numbers
 * worked out by hand. Audio usually goes in through feed(), which queues a block and then runs the
 * analysis step directly, so a test's time advances 20 ms per block. Settings usually go in
 * through setSetting(), after which the tests read the meter's fields at once. Tests that write
 * those fields directly call updateLayout(), updateAxis() or reset() themselves to bring the rest
 * of the meter into line. An analysis step leaves the newest block out, so a test must feed one
 * block more than it wants measured.
 */
#include "analyzers/LevelMeter.h"

#include "core/properties/BasePropertyRepresentation.h"
#include "gui/graphs/Axis.h"
#include "gui/themes/BaseTheme.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

using velmor::audio::PlaybackState;

using velmor::ui::BaseTheme;

using namespace velmor::analyzers;

namespace levelMeterTest
{
using velmor::audio::Signal32;
using zelvane::test::defaultFormat;
using zelvane::test::snapshot;
using zelvane::test::theme;

namespace
{
constexpr double rate = 48000.0;
// 960 samples at 48 kHz last 20 ms, so 50 blocks make a second. A block also holds exactly 20
// periods of the test sine, so blocks that start at multiples of blockSize join without a jump.
constexpr int blockSize = 960;
constexpr double pi = 3.14159265358979323846;

/** A 1 kHz sine whose samples reach the amplitude exactly (48 samples a period). */
Signal32 sineBlock(int channels, float amplitude, int64_t at = 0)
{
    Signal32 s(channels, blockSize);
    // Each channel gets the same samples. The crest is hit because sample 12 of a period is sin(2
    // pi * 12 / 48) = 1.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < blockSize; ++i)
            s.getWritePointer(c)[i] = static_cast<float>(amplitude * std::sin(2 * pi * double(at + i) / 48.0));
    return s;
}

/** Writes one block and runs the analysis step, as a processor and the timer would. */
void feed(LevelMeter& meter, const Signal32& block)
{
    // The order matters: write() only queues the frames, and timerCallback() then analyses what is
    // queued.
    meter.write(block);
    meter.timerCallback();
}

void setSetting(LevelMeter& meter, int id, const velmor::Variant& value)
{
    // The tests read the meter's fields straight after this call, so the change must have been
    // applied by the time setProperty returns. One changed setting makes the meter take over the
    // others too, defaults included.
    meter.m_settings.setProperty(id, value, true);
}

juce::Colour themeColour(int id)
{
    return theme().findColour(id);
}

/** A meter that lets a test hold its analysis lock, as a long analysis step would. */
struct LockableMeter : LevelMeter
{
    // Hands out the meter's own mutex by reference, not a copy, so the meter has to outlive any
    // lock taken on it.
    std::recursive_mutex& analysisLock() { return m_mutex; }
};
} // namespace

TEST(LevelMeter, SettingsRowsAndTheirStoredNames)
{
    LevelMeter meter;
    // These names are the keys under which values are stored. Renaming one would leave values
    // saved under the old name unread. The comparison also fixes their order.
    const std::vector<std::pair<int, std::string>> names = {{0, "METERSCALE-ID"}, {1, "MEASUREMENT-MODE"},
                                                            {2, "PEAKHOLDTIME"},  {3, "DROPRATE"},
                                                            {4, "MIDLEVEL"},      {5, "LOWLEVELSCALE"}};
    EXPECT_EQ(meter.m_persistentProperties, names);
    EXPECT_EQ(meter.m_name, "Level Meter");
    EXPECT_EQ(meter.getName(), "Level Meter");

    const auto list = meter.getSettingsRepresentations();
    // Copied from a list into a vector to allow access by index. The shared pointers keep the rows
    // alive while the raw pointers from the casts below are in use.
    const std::vector<std::shared_ptr<velmor::BasePropertyRepresentation>> rows(list.begin(), list.end());
    // Stops the test here on a wrong count, since the code below indexes up to rows[5].
    ASSERT_EQ(rows.size(), 6u);
    const std::vector<std::string> labels = {
        "Meter scales",           "Measurement mode",           "Peak hold time (s)",
        "Level drop rate (dB/s)", "Level Scale Threshold (dB)", "Downscaling factor for low levels"};
    for (size_t i = 0; i < rows.size(); ++i)
    {
        // A row's place in the list equals its property id, which is why the fixed indexes below
        // pick out particular settings.
        EXPECT_EQ(rows[i]->getPropertyId(), static_cast<int>(i));
        EXPECT_EQ(rows[i]->getLabel(), labels[i]);
    }
    // The cast gives null if the row is of another kind, so the assertion has to come before the
    // first use of the pointer.
    const auto* scales = dynamic_cast<velmor::MultipleChoiceBase*>(rows[0].get());
    ASSERT_NE(scales, nullptr);
    ASSERT_EQ(scales->getChoices().size(), 4u);
    EXPECT_EQ(std::get<1>(scales->getChoices()[1]), "K-20 (K-System large theater)");
    EXPECT_EQ(scales->getChoiceId(&meter.m_settings), 0);
    const auto* modes = dynamic_cast<velmor::MultipleChoiceBase*>(rows[1].get());
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(modes->getChoiceId(&meter.m_settings), 1);
    const auto* hold = dynamic_cast<velmor::TextEditorRepresentation*>(rows[2].get());
    ASSERT_NE(hold, nullptr);
    EXPECT_EQ(hold->getPresets(), (std::list<std::string>{"3", "5", "10", "30", "60"}));
    const auto* low = dynamic_cast<velmor::TextEditorRepresentation*>(rows[5].get());
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low->getPresets(), (std::list<std::string>{"1", "2", "4", "6", "8"}));

    // The defaults are stored as values of their own types, so that stored text reads back into them.
    EXPECT_EQ(meter.m_settings.getVariant(2).toString(), velmor::Variant(3.0f).toString());
    EXPECT_TRUE(meter.m_settings.getVariant(5).holds<int>());
    // Construction does not apply them: the scale runs linearly from -100 to 0 dB.
    EXPECT_FLOAT_EQ(meter.m_midLevel, -100.0f);
    EXPECT_TRUE(meter.hasSettings());
}

TEST(LevelMeter, StoredSettingsReadBackUnderTheirNames)
{
    // The owner's form: one element per persisted name, the value as text in "Value".
    LevelMeter source;
    // Scale, mode, hold time, mid level and low-range factor all differ here from a new meter's
    // defaults, so a value that failed to come back would show up below.
    source.m_settings.setProperty(LevelMeter::meterScaleId, LevelMeter::K12, false);
    source.m_settings.setProperty(LevelMeter::measurementModeId, LevelMeter::SamplePeak, false);
    source.m_settings.setProperty(LevelMeter::peakHoldTimeId, 10.0f, false);
    source.m_settings.setProperty(LevelMeter::dropRateId, 24.0f, false);
    source.m_settings.setProperty(LevelMeter::midLevelId, -32.0f, false);
    source.m_settings.setProperty(LevelMeter::lowLevelScaleId, 8, false);
    juce::XmlElement stored("LEVELMETER");
    for (const auto& [id, name] : source.m_persistentProperties)
        stored.createNewChildElement(name)->setAttribute("Value",
                                                         juce::String(source.m_settings.getVariant(id).toString()));
    // The scale is stored as the number of its enumerator, K12 being 3. Renumbering the
    // enumerators would change the meaning of settings already saved.
    EXPECT_EQ(stored.getChildByName("METERSCALE-ID")->getStringAttribute("Value"), "3");
    EXPECT_EQ(stored.getChildByName("LOWLEVELSCALE")->getStringAttribute("Value"), "8");

    LevelMeter meter;
    for (const auto& [id, name] : meter.m_persistentProperties)
    {
        const auto* element = stored.getChildByName(juce::String(name));
        ASSERT_NE(element, nullptr) << name;
        // Starting from the current value gives the variant its type. fromString then parses the
        // text into that type, for example "8" into an int for the low-range factor.
        auto value = meter.m_settings.getVariant(id);
        value.fromString(element->getStringAttribute("Value").toStdString());
        meter.m_settings.setProperty(id, value, true);
    }
    EXPECT_EQ(meter.m_meterMode, LevelMeter::K12);
    EXPECT_FLOAT_EQ(meter.m_scaleMaximum, 12.0f);
    EXPECT_EQ(meter.m_oversamplingFactor, 1);
    EXPECT_FLOAT_EQ(meter.m_peakHoldTime, 10.0f);
    EXPECT_FLOAT_EQ(meter.m_dropRate, 24.0f);
    EXPECT_FLOAT_EQ(meter.m_midLevel, -32.0f);
    // The setting is a divisor and the field holds its reciprocal: 1 / 8 = 0.125.
    EXPECT_FLOAT_EQ(meter.m_lowLevelFactor, 0.125f);
}

TEST(LevelMeter, ApplyingTheSettingsSetsTheScaleAndLimitsValues)
{
    struct Case
    {
        int mode;
        float maximum, minimum, lower, upper;
    };
    // The K scales end at their headroom, 20, 14 or 12 dB above the zero mark, and share the
    // thresholds 0 and 4. For mode 4 both thresholds sit at the bottom of the scale.
    for (const auto& c : {Case{0, 0, -100, -14, -10}, Case{1, 20, -100, 0, 4}, Case{2, 14, -100, 0, 4},
                          Case{3, 12, -100, 0, 4}, Case{4, 0, -100, -100, -100}})
    {
        LevelMeter meter;
        setSetting(meter, LevelMeter::meterScaleId, static_cast<LevelMeter::LevelMeterMode>(c.mode));
        EXPECT_EQ(meter.m_meterMode, c.mode);
        EXPECT_FLOAT_EQ(meter.m_scaleMaximum, c.maximum) << c.mode;
        EXPECT_FLOAT_EQ(meter.m_scaleMinimum, c.minimum) << c.mode;
        EXPECT_FLOAT_EQ(meter.m_lowerThreshold, c.lower) << c.mode;
        EXPECT_FLOAT_EQ(meter.m_upperThreshold, c.upper) << c.mode;
        // Only the scale was set, yet the mid level has moved from the -100 of a new meter to its
        // default of -20, and the factor from its default of 4 to 1 / 4. Applying one setting
        // applies the rest.
        EXPECT_FLOAT_EQ(meter.m_midLevel, -20.0f) << c.mode;
        EXPECT_FLOAT_EQ(meter.m_lowLevelFactor, 0.25f) << c.mode;
    }

    LevelMeter meter;
    setSetting(meter, LevelMeter::meterScaleId, LevelMeter::K14);
    // An unknown scale, as a damaged settings file stores it, leaves the scale and its fields; the
    // mid level is limited to them.
    meter.m_midLevel = 30.0f;
    // Parsing "9" into a copy of the current value keeps the variant's type and gives it a number
    // that is none of the scales.
    auto unknown = meter.m_settings.getVariant(LevelMeter::meterScaleId);
    unknown.fromString("9");
    setSetting(meter, LevelMeter::meterScaleId, unknown);
    EXPECT_EQ(meter.m_meterMode, LevelMeter::K14);
    EXPECT_FLOAT_EQ(meter.m_scaleMaximum, 14.0f);
    // 30 lies above the K-14 maximum and comes down to 14. The stored mid level is not loaded in
    // this case, or the field would read -20.
    EXPECT_FLOAT_EQ(meter.m_midLevel, 14.0f);

    setSetting(meter, LevelMeter::meterScaleId, LevelMeter::DigitalFullScale);
    setSetting(meter, LevelMeter::midLevelId, -150.0f);
    // The mid level is held within the scale, so -150 stops at the minimum of -100.
    EXPECT_FLOAT_EQ(meter.m_midLevel, -100.0f);
    setSetting(meter, LevelMeter::peakHoldTimeId, 90.0f);
    // The hold time is kept between 0 and 60 seconds: 90 becomes 60, and -1 below becomes 0.
    EXPECT_FLOAT_EQ(meter.m_peakHoldTime, 60.0f);
    setSetting(meter, LevelMeter::peakHoldTimeId, -1.0f);
    EXPECT_FLOAT_EQ(meter.m_peakHoldTime, 0.0f);
    setSetting(meter, LevelMeter::dropRateId, -5.0f);
    EXPECT_FLOAT_EQ(meter.m_dropRate, 0.0f);
    setSetting(meter, LevelMeter::lowLevelScaleId, 0);
    // The divisor is limited to 1 to 64 before the reciprocal is taken, so a stored 0 gives a
    // factor of 1 and not a division by zero, and 100 gives 1 / 64.
    EXPECT_FLOAT_EQ(meter.m_lowLevelFactor, 1.0f);
    setSetting(meter, LevelMeter::lowLevelScaleId, 100);
    EXPECT_FLOAT_EQ(meter.m_lowLevelFactor, 1.0f / 64.0f);
    setSetting(meter, LevelMeter::measurementModeId, LevelMeter::SamplePeak);
    EXPECT_EQ(meter.m_oversamplingFactor, 1);
    // The mode has to reach the measurement as well as the meter's own field, because the
    // measurement is what computes the peaks.
    EXPECT_EQ(meter.getMeasurement().getOversamplingFactor(), 1);
    setSetting(meter, LevelMeter::measurementModeId, LevelMeter::TruePeak);
    EXPECT_EQ(meter.m_oversamplingFactor, 4);
}

TEST(LevelMeter, DockedLayoutOfTwoChannels)
{
    LevelMeter meter;
    meter.setFormat(defaultFormat(2, rate));
    meter.setSize(140, 300);
    using R = juce::Rectangle<int>;
    // The first bar starts where the axis ends, at 12 + 30 = 42. The bars are 37 wide with 12
    // between them (79 to 91) and 12 to the right edge (128 to 140).
    EXPECT_EQ(meter.getBarRectangles(), (std::vector<R>{{42, 20, 37, 242}, {91, 20, 37, 242}}));
    EXPECT_EQ(meter.getClipBoxRectangles(), (std::vector<R>{{42, 12, 37, 4}, {91, 12, 37, 4}}));
    EXPECT_EQ(meter.getValueTextRectangles(), (std::vector<R>{{39, 262, 43, 18}, {88, 262, 43, 18}}));
    // The axis reaches 12 pixels past the bars at both ends, 8 to 274 against 20 to 262, so its
    // end marks line up with the bar ends and not with its own edges.
    EXPECT_EQ(meter.getAxis().getBounds(), R(12, 8, 30, 266));
    EXPECT_TRUE(meter.getAxis().isVisible());
    EXPECT_EQ(meter.getSummaryRectangle(), R(30, 282, 110, 18));
    EXPECT_EQ(meter.getSettingsButton().getBounds(), R(4, 272, 28, 28));
    EXPECT_TRUE(meter.getSettingsButton().isVisible());
}

TEST(LevelMeter, WiderThanTallLaysBarsOutAcrossWithTheAxisBelow)
{
    LevelMeter meter;
    meter.setFormat(defaultFormat(2, rate));
    meter.setSize(400, 120);
    const auto& bars = meter.getBarRectangles();
    ASSERT_EQ(bars.size(), 2u);
    // r = (120 - 24 - 8 - 18 - 8) / 2 = 31
    EXPECT_EQ(bars[0], juce::Rectangle<int>(48, 12, 332, 31));
    // The second bar follows after a gap of 8: 12 + 31 + 8 = 51.
    EXPECT_EQ(bars[1], juce::Rectangle<int>(48, 51, 332, 31));
    EXPECT_EQ(meter.getClipBoxRectangles()[1], juce::Rectangle<int>(384, 51, 4, 31));
    EXPECT_EQ(meter.getValueTextRectangles()[0], juce::Rectangle<int>(12, 12, 32, 31));
    const auto axis = meter.getAxis().getBounds();
    // As in the upright layout, the axis overhangs the bars by 12 pixels at each end: 36 to 392
    // against 48 to 380. Its top is the lower bar's bottom edge, 51 + 31 = 82.
    EXPECT_EQ(axis, juce::Rectangle<int>(36, 82, 356, 18));
    EXPECT_GE(axis.getY(), bars[1].getBottom());
}

TEST(LevelMeter, CompactMeterIsABarAlone)
{
    LevelMeter meter;
    meter.m_compact = true;
    // The compact flag is a plain field, so the layout has to be told to take it into account.
    meter.updateLayout();
    meter.setFormat(defaultFormat(1, rate));
    meter.setSize(20, 100);
    // The bar fills the component except for a border of one pixel: 20 by 100 becomes 18 by 98.
    EXPECT_EQ(meter.getBarRectangles(), (std::vector<juce::Rectangle<int>>{{1, 1, 18, 98}}));
    EXPECT_FALSE(meter.getAxis().isVisible());
    EXPECT_FALSE(meter.getSettingsButton().isVisible());
    EXPECT_FALSE(meter.hasSettings());
    EXPECT_TRUE(meter.getSummaryRectangle().isEmpty());
    // The lists still hold an entry per channel in compact form. The entries are empty rectangles,
    // so indexing by channel stays valid.
    EXPECT_TRUE(meter.getClipBoxRectangles()[0].isEmpty());
    EXPECT_TRUE(meter.getValueTextRectangles()[0].isEmpty());
}

TEST(LevelMeter, DefaultAxisMarksAndTheLowRangeFactorMoveMarksAndBarsTogether)
{
    LevelMeter meter;
    setSetting(meter, LevelMeter::meterScaleId, LevelMeter::DigitalFullScale);
    meter.setFormat(defaultFormat(1, rate));
    meter.setSize(140, 600);
    // Labels are compared as numbers, so the way a label is written does not matter. A missing
    // mark gives -1, which lies outside the axis range of 0 to 1 and fails the checks below.
    const auto positionOf = [&](const juce::String& label)
    {
        for (const auto& marker : meter.getAxis().getMarkers())
            if (marker.label.getFloatValue() == label.getFloatValue())
                return marker.position;
        return -1.0f;
    };
    EXPECT_FLOAT_EQ(positionOf("-100"), 0.0f);
    // With the default mid level of -20 and factor of 4, the 80 dB below the mid level shrink to
    // 20, as long as the 20 dB above it. That puts -20 exactly halfway.
    EXPECT_FLOAT_EQ(positionOf("-20"), 0.5f);
    EXPECT_FLOAT_EQ(positionOf("0"), 1.0f);
    for (const auto& marker : meter.getAxis().getMarkers())
    {
        if (marker.label.getFloatValue() < -20.0f)
        {
            EXPECT_EQ(std::fmod(marker.label.getFloatValue(), 10.0f), 0.0f) << marker.label;
        }
    }

    // Factor 1 leaves the scale linear, so -40 sits at 60 / 100 = 0.6. Factor 8 squeezes the low
    // range, and the mark moves to 7.5 / 30 = 0.25.
    for (const int factor : {1, 8})
    {
        setSetting(meter, LevelMeter::lowLevelScaleId, factor);
        const auto scale = meter.getScale();
        const float mark = positionOf("-40");
        // A level of -40 dB full scale lands where the axis marks -40.
        EXPECT_NEAR(scale.position(scale.fromLinear(0.01f)), mark, 1e-6) << factor;
        // (-40 + 100) / f of a scale (-20 + 100) / f + 20 long.
        EXPECT_NEAR(mark, factor == 1 ? 0.6f : (60.0f / 8.0f) / (80.0f / 8.0f + 20.0f), 1e-6) << factor;
    }
}

TEST(LevelMeter, HoldAndFallFollowTheSettings)
{
    struct Case
    {
        float hold, drop;
    };
    for (const auto& c : {Case{3, 48}, Case{5, 24}, Case{0, 96}, Case{10, 72}})
    {
        LevelMeter meter;
        // Without oversampling the peak is simply the largest sample, so the burst reads exactly
        // 1.
        setSetting(meter, LevelMeter::measurementModeId, LevelMeter::SamplePeak);
        setSetting(meter, LevelMeter::peakHoldTimeId, c.hold);
        setSetting(meter, LevelMeter::dropRateId, c.drop);
        meter.setFormat(defaultFormat(1, rate));
        int64_t at = 0;
        for (int k = 0; k < 50; ++k, at += blockSize)
            feed(meter, sineBlock(1, 1.0f, at));
        // The step analyses all but the newest block: one more brings the burst's last block in.
        feed(meter, Signal32(1, blockSize, 0.0f));
        ASSERT_FLOAT_EQ(meter.getMeasurement().getPeakLevels()[0], 1.0f);

        // Blocks at -140 dB, 20 ms each: not silence, so the analysis goes on while the hold
        // lets go and the peak falls.
        std::vector<float> peaks, holds;
        // 600 blocks are 12 seconds, which outlasts the longest hold time of 10 seconds.
        for (int k = 0; k < 12 * 50; ++k)
        {
            feed(meter, sineBlock(1, 1e-7f, k * blockSize));
            peaks.push_back(meter.getMeasurement().getPeakLevels()[0]);
            holds.push_back(meter.getMeasurement().getHoldLevels()[0]);
        }
        // Fall: decibels lost per second between the first quiet block and the one 0.5 s later.
        const float fall = -20.0f * std::log10(peaks[25] / peaks[0]) / 0.5f;
        EXPECT_NEAR(fall, c.drop, c.drop * 0.001f) << c.hold << " s, " << c.drop << " dB/s";
        // Hold: the burst's last block stays in the window for the hold time, in whole blocks.
        const auto released =
            std::find_if(holds.begin(), holds.end(), [](float h) { return h < 1.0f; }) - holds.begin();
        // The index of the first hold below 1 is the number of blocks it lasted. If the hold never
        // let go, the search would return 600, or 12 s, and fail the check.
        const float heldFor = static_cast<float>(released) * 0.02f;
        // The hold can only end on a block boundary, so one block of 0.02 s is allowed either way.
        EXPECT_NEAR(heldFor, c.hold, 0.0201f) << c.hold << " s";
        EXPECT_FALSE(meter.isAnalysisSuspended());
        // Once every hold has fallen to silence the analysis rests.
        for (int k = 0; k < 12 * 50 && !meter.isAnalysisSuspended(); ++k)
            feed(meter, Signal32(1, blockSize, 0.0f));
        EXPECT_TRUE(meter.isAnalysisSuspended()) << c.hold;
    }
}

TEST(LevelMeter, KSystemValueTextAndSummary)
{
    LevelMeter meter;
    setSetting(meter, LevelMeter::meterScaleId, LevelMeter::K20);
    meter.setFormat(defaultFormat(1, rate));
    meter.setSize(140, 300);
    for (int k = 0; k < 4; ++k)
        feed(meter, sineBlock(1, 0.2f, k * blockSize));
    // 20 log10(0.2) = -13.98 dB full scale. The value text counts from the K-20 zero mark, 20 dB
    // lower, and so shows 6.02, while the summary stays in full-scale terms. That is why one
    // alarms and the other does not.
    EXPECT_EQ(meter.getValueText(0), "6.02");
    EXPECT_TRUE(meter.isValueTextAlarm(0));
    EXPECT_EQ(meter.getSummaryText(), "True peak: -13.98");
    EXPECT_FALSE(meter.isSummaryAlarm());
    // The peak sits near the +6 mark of the axis.
    float six = -1.0f;
    for (const auto& marker : meter.getAxis().getMarkers())
        if (marker.label.getFloatValue() == 6.0f)
            six = marker.position;
    const auto scale = meter.getScale();
    // The level is 0.02 dB above the mark on a scale that is 80 / 4 + 40 = 60 long, a difference
    // of about 0.0003, well inside the tolerance.
    EXPECT_NEAR(scale.position(scale.fromLinear(meter.getMeasurement().getPeakLevels()[0])), six, 0.002f);
}

TEST(LevelMeter, TheValueTextAlarmsFromTheScalesZeroMarkUp)
{
    // Each amplitude lies between the scale's zero mark taken as an amplitude ratio and taken as a
    // power ratio, or just above the zero mark.
    const struct
    {
        LevelMeter::LevelMeterMode mode;
        // For K-20 the zero mark at -20 dB is 0.1 as an amplitude ratio and 0.01 as a power ratio.
        // 0.05 lies between them, so it would alarm wrongly if the power formula were used, while
        // 0.11 is just above the true mark.
        float amplitude;
        bool alarm;
    } cases[] = {
        {LevelMeter::K20, 0.05f, false},
        {LevelMeter::K20, 0.11f, true},
        {LevelMeter::K14, 0.1f, false},
        {LevelMeter::K14, 0.21f, true},
        {LevelMeter::K12, 0.125f, false},
        {LevelMeter::K12, 0.26f, true},
        {LevelMeter::DigitalFullScale, 0.9f, false},
    };
    for (const auto& c : cases)
    {
        LevelMeter meter;
        setSetting(meter, LevelMeter::meterScaleId, c.mode);
        meter.setFormat(defaultFormat(1, rate));
        meter.setSize(140, 300);
        for (int k = 0; k < 4; ++k)
            feed(meter, sineBlock(1, c.amplitude, k * blockSize));
        EXPECT_EQ(meter.isValueTextAlarm(0), c.alarm) << c.mode << " at " << c.amplitude;
    }
}

TEST(LevelMeter, FullScaleHoldLightsTheClipBoxAndNarrowSummaryDropsItsPrefix)
{
    LevelMeter meter;
    setSetting(meter, LevelMeter::meterScaleId, LevelMeter::DigitalFullScale);
    setSetting(meter, LevelMeter::measurementModeId, LevelMeter::SamplePeak);
    meter.setFormat(defaultFormat(1, rate));
    meter.setSize(126, 300);
    for (int k = 0; k < 3; ++k)
        feed(meter, sineBlock(1, 1.0f, k * blockSize));
    EXPECT_FLOAT_EQ(meter.getMeasurement().getHoldLevels()[0], 1.0f);
    EXPECT_EQ(meter.getValueText(0), "0.00");
    EXPECT_TRUE(meter.isValueTextAlarm(0));
    // The summary is 30 pixels narrower than the meter, so 126 leaves 96. At that width only the
    // number is shown, whereas a meter 140 wide has 110 and keeps the prefix.
    EXPECT_EQ(meter.getSummaryRectangle().getWidth(), 96);
    EXPECT_EQ(meter.getSummaryText(), "0.00");
    EXPECT_TRUE(meter.isSummaryAlarm());

    const auto image = snapshot(meter);
    const auto clip = meter.getClipBoxRectangles()[0];
    const auto alarm = themeColour(BaseTheme::levelOverColourId);
    // The count equals the box's area, so the whole box must be lit and not just a part of it.
    EXPECT_EQ(zelvane::test::countPixels(image, clip, alarm, 2), clip.getWidth() * clip.getHeight());
    // Below full scale the box keeps the bar background.
    LevelMeter quiet;
    quiet.setFormat(defaultFormat(1, rate));
    quiet.setSize(126, 300);
    for (int k = 0; k < 3; ++k)
        feed(quiet, sineBlock(1, 0.9f, k * blockSize));
    const auto quietImage = snapshot(quiet);
    EXPECT_EQ(zelvane::test::countPixels(quietImage, quiet.getClipBoxRectangles()[0], alarm, 2), 0);
}

TEST(LevelMeter, StartingPlaybackClearsOnlyTheMaximumPeak)
{
    LevelMeter meter;
    meter.setFormat(defaultFormat(2, rate));
    for (int k = 0; k < 3; ++k)
        feed(meter, sineBlock(2, 0.5f, k * blockSize));
    const auto peaks = meter.getMeasurement().getPeakLevels();
    const auto holds = meter.getMeasurement().getHoldLevels();
    // A change of state that does not end in playing must leave the maximum alone.
    meter.playbackStateChanged(PlaybackState::Stopped, PlaybackState::Paused);
    EXPECT_GT(meter.getMeasurement().getMaxPeak(), 0.4f);
    meter.playbackStateChanged(PlaybackState::Stopped, PlaybackState::Playing);
    EXPECT_EQ(meter.getMeasurement().getMaxPeak(), 0.0f);
    EXPECT_EQ(meter.getMeasurement().getPeakLevels(), peaks);
    EXPECT_EQ(meter.getMeasurement().getHoldLevels(), holds);
    // A maximum of exactly 0 has no finite decibel value and is shown as minus infinity. The text
    // after the last space is compared, and JUCE returns the whole string if there is no space, so
    // the check holds with or without the prefix.
    EXPECT_EQ(meter.getSummaryText().fromLastOccurrenceOf(" ", false, false), juce::CharPointer_UTF8("-\xe2\x88\x9e"));
}

TEST(LevelMeter, PeakHistoryAndModeSwitch)
{
    struct Case
    {
        LevelMeter::LevelMeterMode mode;
        float hold;
        // The history spans the hold time at one entry per block: 3 s * 50 = 150 and 5 s * 50 =
        // 250.
        int samples;
        // What fills the history before anything is measured: 0 is silence for a level, while 1 is
        // a gain factor that changes nothing.
        float value;
    };
    for (const auto& c : {Case{LevelMeter::DigitalFullScale, 3, 150, 0.0f}, Case{LevelMeter::GainChange, 3, 150, 1.0f},
                          Case{LevelMeter::DigitalFullScale, 5, 250, 0.0f}})
    {
        LevelMeter meter;
        meter.setFormat(defaultFormat(2, rate));
        // These direct writes bypass the settings, so reset() has to follow for the history to
        // take up the new mode and length.
        meter.m_meterMode = c.mode;
        meter.m_peakHoldTime = c.hold;
        meter.reset();
        const auto history = meter.getPeakHistory();
        ASSERT_EQ(history.getNumChannels(), 2);
        ASSERT_EQ(history.getNumSamples(), c.samples);
        for (int i = 0; i < c.samples; ++i)
            ASSERT_EQ(history.getReadPointer(1)[i], c.value);
    }
    LevelMeter fresh;
    // Without a format there are no channels or block length to size a history by, so it is empty.
    EXPECT_EQ(fresh.getPeakHistory().getNumSamples(), 0);

    LevelMeter meter;
    meter.setFormat(defaultFormat(1, rate));
    for (int k = 0; k < 4; ++k)
        feed(meter, sineBlock(1, 0.5f, k * blockSize));
    // Four blocks were fed and the newest is still waiting, so three are in the history.
    EXPECT_EQ(meter.getMeasurement().getHistoryLength(), 3u);
    const auto newest = meter.getPeakHistory();
    EXPECT_NEAR(newest.getReadPointer(0)[newest.getNumSamples() - 1], 0.5f, 0.01f);
    setSetting(meter, LevelMeter::measurementModeId, LevelMeter::SamplePeak);
    // Switching the mode discards the history, so peaks measured with and without oversampling
    // never mix in it.
    EXPECT_EQ(meter.getMeasurement().getHistoryLength(), 0u);
}

TEST(LevelMeter, GainChangeMeterHangsFromTheTopAndSurvivesAnEmptyRange)
{
    for (const float range : {-24.0f, 0.0f})
    {
        LevelMeter meter;
        meter.m_compact = true;
        meter.updateLayout();
        // As the limiter's editor does: a gain factor is not oversampled.
        meter.setOversamplingFactor(1);
        meter.setFormat(defaultFormat(1, rate));
        meter.setSize(16, 120);
        meter.m_meterMode = LevelMeter::GainChange;
        // With both thresholds at the bottom of the scale, the whole drawn part of the bar takes
        // the alarm colour, which lets the test measure its length by counting pixels.
        meter.m_scaleMinimum = meter.m_lowerThreshold = meter.m_upperThreshold = range;
        // Putting the mid level at the bottom leaves no compressed low range, so the scale is
        // linear in decibels.
        meter.m_midLevel = std::min(0.0f, range);
        // The scale fields were written directly, so the axis and the measurement have to be
        // refreshed before any block is fed.
        meter.updateAxis();
        meter.reset();
        // A gain of -12 dB throughout.
        for (int k = 0; k < 3; ++k)
            feed(meter, Signal32(1, blockSize, 0.25118864f));
        EXPECT_NEAR(meter.getMeasurement().getPeakLevels()[0], 0.25118864f, 1e-6);
        const auto image = snapshot(meter);
        const auto bar = meter.getBarRectangles()[0];
        const auto alarm = themeColour(BaseTheme::levelOverColourId);
        const int red = zelvane::test::countPixels(image, bar, alarm, 2);
        if (range < 0.0f)
        {
            // Half of a 24 dB range, from the top edge down.
            EXPECT_NEAR(red, bar.getWidth() * bar.getHeight() / 2, bar.getWidth() * 3) << range;
            EXPECT_TRUE(zelvane::test::coloursNear(image.getPixelAt(bar.getCentreX(), bar.getY() + 2), alarm, 2));
        }
        // With a range of 0 the scale has no length, and a position worked out by dividing by it
        // would be infinite or not a number.
        for (const auto& marker : meter.getAxis().getMarkers())
            EXPECT_TRUE(std::isfinite(marker.position)) << range;
    }
}

TEST(LevelMeter, NoChannelsOrNoRoomDrawsTheBackgroundOnly)
{
    LevelMeter meter;
    meter.setSize(0, 0);
    meter.updateLayout();
    meter.setSize(140, 300);
    // Bars exist per channel, and no format has been set, so there are none however large the
    // component is.
    EXPECT_TRUE(meter.getBarRectangles().empty());
    const auto image = snapshot(meter);
    const auto background = themeColour(BaseTheme::displayBackgroundColourId);
    EXPECT_TRUE(zelvane::test::coloursNear(image.getPixelAt(70, 150), background, 2));
    // Asking for a channel that does not exist gives an empty text.
    EXPECT_EQ(meter.getValueText(0), "");

    // Sizes with no room for bars: empty rectangles, nothing drawn but the background.
    LevelMeter small;
    small.setFormat(defaultFormat(2, rate));
    // Feeding before the first setSize() shows that the analysis does not depend on a layout, and
    // gives the small sizes a level they could draw.
    for (int k = 0; k < 3; ++k)
        feed(small, Signal32(2, blockSize, 0.5f));
    for (const auto& size :
         {juce::Point<int>(10, 10), juce::Point<int>(30, 20), juce::Point<int>(1, 1000), juce::Point<int>(1000, 1)})
    {
        small.setSize(size.x, size.y);
        // Too little room empties the rectangles but does not remove them, so there is still one
        // per channel.
        ASSERT_EQ(small.getBarRectangles().size(), 2u);
        const auto shot = snapshot(small);
        EXPECT_EQ(shot.getWidth(), size.x);
        EXPECT_GE(small.getAxis().getWidth(), 0);
        EXPECT_GE(small.getAxis().getHeight(), 0);
    }
}

TEST(LevelMeter, FeedingNeverWaitsForTheAnalysis)
{
    LockableMeter meter;
    meter.setFormat(defaultFormat(2, rate));
    // The first promise reports that the lock is held; the second tells the holding thread to let
    // it go.
    std::promise<void> locked, release;
    auto released = release.get_future();
    std::thread analysis(
        [&]
        {
            std::lock_guard<std::recursive_mutex> lock(meter.analysisLock());
            locked.set_value();
            released.wait();
        });
    // Without this wait the writer could finish before the lock was taken, and the test would pass
    // without proving anything.
    locked.get_future().wait();
    // A processor's thread hands blocks over while the message thread is inside an analysis step.
    auto writer = std::async(std::launch::async,
                             [&]
                             {
                                 for (int k = 0; k < 40; ++k)
                                     meter.write(sineBlock(2, 0.5f, k * blockSize));
                             });
    // The time limit turns a blocked write() into a failed check instead of a test that hangs.
    const bool finished = writer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // The lock is released before the result is checked, so that a blocked writer can still finish
    // and both threads end before the meter is destroyed.
    release.set_value();
    analysis.join();
    writer.wait();
    EXPECT_TRUE(finished) << "write waited for the analysis lock";
    // No analysis step ran, so nothing was taken out: the queue must hold all 40 blocks, 38400
    // frames or 0.8 s, without dropping any.
    EXPECT_EQ(meter.getQueuedFrames(), 40 * blockSize);
}
} // namespace levelMeterTest
