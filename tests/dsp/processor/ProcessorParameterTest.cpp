/*
 * Pins down how typed processor parameters turn a float into a stored choice, bool, int or float,
 * and how they turn a float into text. The tests initialize a parameter, pass values through
 * setFromFloatValue or formatFloatValue, and read back the value, the text or the changed flag.
 * Further tests cover the description and what a copy takes over. The translator is a global
 * shared by the tests, so those that replace it do so through a guard object.
 */
#include "core/localization/Translator.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace velmor::audio;

// The values run from 0 without gaps, so each one is also the index of its label in initialize.
enum class Choice : int
{
    a,
    b,
    c
};

/** Installs a translator that marks every text, for the length of a test. */
class MarkingTranslator
{
public:
    MarkingTranslator()
    {
        velmor::localization::g_translator = [](const std::string& text) { return "<" + text + ">"; };
    }
    // Resets the global to null and not to an earlier translator, so two of these must not
    // overlap: the first to go would switch off the other.
    ~MarkingTranslator() { velmor::localization::g_translator = nullptr; }
};

TEST(ProcessorParameterTest, ChoiceRoundsHalvesToEvenAndClamps)
{
    TypedProcessorParameter<Choice> choice;
    choice.initialize("Choice", "", {"A", "B", "C"}, Choice::b);
    // Starts outside the expected range of 0 to 2, so an output that is left unwritten fails the
    // checks.
    float minimum = -1.0f;
    float maximum = -1.0f;
    choice.getFloatParameterRange(minimum, maximum);
    EXPECT_EQ(minimum, 0.0f);
    EXPECT_EQ(maximum, 2.0f);
    EXPECT_TRUE(choice.m_discrete);
    EXPECT_EQ(choice.getNumOfDecimalPlaces(), 0);

    struct Case
    {
        float input;
        Choice stored;
    };
    // Values are rounded first, with halves going to the even neighbour, and then clamped to 0..2.
    // So 2.5 gives 2 (c), 1.5 also gives 2 (c), 0.5 gives 0 (a), and 3.7 rounds to 4 and is
    // clamped to c. Rounding halves up would turn 0.5 into b.
    for (const Case& c : {Case{2.5f, Choice::c}, Case{3.7f, Choice::c}, Case{-1.0f, Choice::a}, Case{0.5f, Choice::a},
                          Case{1.5f, Choice::c}, Case{-0.5f, Choice::a}, Case{1.49f, Choice::b}})
    {
        choice.setFromFloatValue(c.input);
        EXPECT_EQ(choice.getValue(), c.stored) << c.input;
    }
}

TEST(ProcessorParameterTest, LabelsFormatChoicesAndInvalidIsTranslated)
{
    TypedProcessorParameter<Choice> choice;
    choice.initialize("Choice", "", {"A", "B", "C"}, Choice::a);
    EXPECT_EQ(choice.formatFloatValue(1.5f), "C");
    EXPECT_EQ(choice.formatFloatValue(0.0f), "A");
    // Formatting does not clamp as storing does: 3 has no label and reads "Invalid", although
    // setting 3 would store c. -0.6 rounds to -1 and is out of range too.
    EXPECT_EQ(choice.formatFloatValue(3.0f), "Invalid");
    EXPECT_EQ(choice.formatFloatValue(-0.6f), "Invalid");
    EXPECT_EQ(choice.formatFloatValue(std::nanf("")), "Invalid");

    // Installed only now, after initialize, which shows that "Invalid" is translated when the text
    // is made.
    MarkingTranslator translator;
    EXPECT_EQ(choice.formatFloatValue(3.0f), "<Invalid>");
}

TEST(ProcessorParameterTest, BoolUsesTranslatedOffAndOnAndRoundsHalvesToEven)
{
    MarkingTranslator translator;
    BoolProcessorParameter flag;
    flag.initialize("Flag", "", true);
    EXPECT_TRUE(flag.getValue());
    EXPECT_EQ(flag.formatFloatValue(0.0f), "<Off>");
    EXPECT_EQ(flag.formatFloatValue(1.0f), "<On>");
    // 0.5 is a tie and goes to the even 0, hence false; 0.51 rounds to 1.
    flag.setFromFloatValue(0.5f);
    EXPECT_FALSE(flag.getValue());
    flag.setFromFloatValue(0.51f);
    EXPECT_TRUE(flag.getValue());
    EXPECT_EQ(flag.getAsFloatValue(), 1.0f);
    EXPECT_EQ(flag.getDefaultValueAsFloat(), 1.0f);
}

TEST(ProcessorParameterTest, BoolWithOneLabelOnlyStoresFalse)
{
    TypedProcessorParameter<bool> flag;
    flag.initialize("Flag", "", {"Only"}, false);
    // A single label makes the range 0 to 0, so 1 is clamped to 0 and stored as false.
    flag.setFromFloatValue(1.0f);
    EXPECT_FALSE(flag.getValue());
    float minimum = -1.0f;
    float maximum = -1.0f;
    flag.getFloatParameterRange(minimum, maximum);
    EXPECT_EQ(maximum, 0.0f);
}

TEST(ProcessorParameterTest, FloatClampsAndFormatsWithItsDecimalPlacesAndUnit)
{
    TypedProcessorParameter<float> level;
    level.initialize("Level", "%", 0.0f, 100.0f, 50.0f, 1);
    EXPECT_FALSE(level.m_discrete);
    EXPECT_EQ(level.formatFloatValue(12.34f), "12.3 %");
    // The float nearest to 12.35 lies slightly above it, so this is no tie and rounds up. 0.125
    // below is exact, a true tie, and goes to the even 0.12.
    EXPECT_EQ(level.formatFloatValue(12.35f), "12.4 %");
    level.setFromFloatValue(150.0f);
    EXPECT_EQ(level.getValue(), 100.0f);
    level.setFromFloatValue(-3.0f);
    EXPECT_EQ(level.getValue(), 0.0f);

    TypedProcessorParameter<float> gain;
    gain.initialize("Gain", "", -1.0f, 1.0f, 0.0f, 2);
    EXPECT_EQ(gain.formatFloatValue(0.125f), "0.12 ") << "an empty unit leaves the blank";
    // A custom formatter supplies the whole text: neither decimals nor the blank before the unit
    // are added.
    gain.m_formatter = [](float v) { return "custom"; };
    EXPECT_EQ(gain.formatFloatValue(0.0f), "custom");
}

TEST(ProcessorParameterTest, NonFiniteValuesAreRefused)
{
    TypedProcessorParameter<float> level;
    level.initialize("Level", "", 0.0f, 10.0f, 5.0f, 1);
    TypedProcessorParameter<int> count;
    count.initialize("Count", "", 0, 10, 5, 0);
    // Infinity is refused, not clamped to the nearest limit, so both parameters keep their default
    // of 5, and the float one does not report a change.
    for (float bad : {std::nanf(""), INFINITY, -INFINITY})
    {
        level.setFromFloatValue(bad);
        count.setFromFloatValue(bad);
        EXPECT_EQ(level.getValue(), 5.0f);
        EXPECT_EQ(count.getValue(), 5);
        EXPECT_FALSE(level.fetchChanged());
    }
}

TEST(ProcessorParameterTest, IntegerClampsLargeValuesWithoutOverflow)
{
    TypedProcessorParameter<int> count;
    // The 3 decimal places passed here have no effect, as an integer parameter reports 0.
    count.initialize("Count", "", -5, 5, 0, 3);
    EXPECT_EQ(count.getNumOfDecimalPlaces(), 0);
    // Far beyond what an int can hold. Converting such a float to int is undefined in C++, so the
    // limit has to be applied before the conversion.
    count.setFromFloatValue(1e30f);
    EXPECT_EQ(count.getValue(), 5);
    count.setFromFloatValue(-1e30f);
    EXPECT_EQ(count.getValue(), -5);
    count.setFromFloatValue(2.5f);
    EXPECT_EQ(count.getValue(), 2);
}

TEST(ProcessorParameterTest, EverySetMarksChangedOnce)
{
    TypedProcessorParameter<float> level;
    level.initialize("Level", "", 0.0f, 10.0f, 5.0f, 1);
    EXPECT_FALSE(level.fetchChanged());
    // Sets the value it already has: the flag records that a set took place, not that the value
    // differs. fetchChanged clears the flag as it reads it, so a second call returns false.
    level.setFromFloatValue(5.0f);
    EXPECT_TRUE(level.fetchChanged());
    EXPECT_FALSE(level.fetchChanged());
}

TEST(ProcessorParameterTest, DescriptionOfAParameterAndTheEmptyOne)
{
    TypedProcessorParameter<float> cutoff;
    // The last two arguments are the decimal places, 0, and the scale, 1.
    cutoff.initialize("Cutoff", "Hz", 20.0f, 20000.0f, 1000.0f, 0, 1);
    cutoff.m_meta = true;
    cutoff.m_automatable = false;
    const auto d = cutoff.getDescription();
    EXPECT_EQ(d.name, "Cutoff");
    EXPECT_EQ(d.unit, "Hz");
    EXPECT_EQ(d.minimum, 20.0f);
    EXPECT_EQ(d.maximum, 20000.0f);
    EXPECT_EQ(d.defaultValue, 1000.0f);
    EXPECT_EQ(d.decimalPlaces, 0);
    EXPECT_EQ(d.scale, 1);
    EXPECT_FALSE(d.discrete);
    EXPECT_TRUE(d.present);
    EXPECT_TRUE(d.meta);
    EXPECT_FALSE(d.automatable);

    // A default description stands for no parameter: present is false, while the other fields
    // still hold usable defaults.
    const ParameterDescription empty;
    EXPECT_FALSE(empty.present);
    EXPECT_EQ(empty.decimalPlaces, 2);
    EXPECT_TRUE(empty.automatable);
}

TEST(ProcessorParameterTest, CopiesTakeSettingsButNotFlagsOrScale)
{
    TypedProcessorParameter<float> original;
    original.initialize("Cutoff", "Hz", 20.0f, 200.0f, 100.0f, 1, 1);
    // Also leaves the changed flag set on the original, so the check on the copy shows that a
    // pending change is not carried over.
    original.setFromFloatValue(150.0f);
    original.m_meta = true;
    original.m_automatable = false;
    original.m_gestureActive = true;
    original.m_formatter = [](float) { return "f"; };

    TypedProcessorParameter<float> copy(original);
    EXPECT_EQ(copy.getValue(), 150.0f);
    EXPECT_EQ(copy.getDefaultValue(), 100.0f);
    EXPECT_EQ(copy.getMinimum(), 20.0f);
    EXPECT_EQ(copy.getMaximum(), 200.0f);
    EXPECT_EQ(copy.m_name, "Cutoff");
    EXPECT_EQ(copy.m_unit, "Hz");
    EXPECT_EQ(copy.getNumOfDecimalPlaces(), 1);
    EXPECT_TRUE(copy.m_meta);
    EXPECT_EQ(copy.formatFloatValue(1.0f), "f");
    EXPECT_FALSE(copy.fetchChanged());
    EXPECT_FALSE(copy.m_gestureActive);
    // The original has automatable off and scale 1; the copy starts with the defaults, true and 0,
    // and so has to be given these two separately.
    EXPECT_TRUE(copy.m_automatable);
    EXPECT_EQ(copy.m_scale, 0);

    TypedProcessorParameter<float> assigned;
    assigned.m_scale = 1;
    assigned = original;
    EXPECT_EQ(assigned.getValue(), 150.0f);
    EXPECT_EQ(assigned.m_scale, 1);
    EXPECT_TRUE(assigned.m_automatable);
}
} // namespace
