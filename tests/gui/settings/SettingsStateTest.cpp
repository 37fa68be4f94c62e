/*
 * Checks the binary state of a processor and what is built on it: the two A/B slots, the undo
 * history and the reset. The first tests spell out the byte layout, and the later ones compare
 * stateOf results, which cover parameters, custom data and preset name together. An undo step is
 * stored before the edit it belongs to, since undo returns to the stored state and moves the live
 * one to redo.
 */
#include "tests/dsp/processor/RecordingListener.h"
#include "tests/gui/settings/SettingsTestProcessors.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zelvane::test;
using velmor::files::MemoryStream;

namespace
{
// Copies the value as it lies in memory, so the type fixes the width of the field and the byte
// order is the machine's. Callers name the type explicitly to keep a literal from choosing another
// width.
template <typename T> void append(std::vector<uint8_t>& bytes, T value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
}

// The length counts bytes, not characters, and no terminator follows: "N\xC3\xA9" is two
// characters but is written with length 3.
void appendText(std::vector<uint8_t>& bytes, const std::string& text)
{
    append<int32_t>(bytes, static_cast<int32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// Marks the start of the name section. It is kept as single bytes, so the expected order does not
// depend on the machine.
const std::vector<uint8_t> tagBytes{0x3E, 0x47, 0x43, 0x09, 0x4A, 0xAF, 0x04, 0x87};
} // namespace

TEST(SettingsState, EmptyProcessorWritesCountTagAndName)
{
    EmptySettingsProcessor processor;
    processor.setCurrentPresetName(juce::String::fromUTF8("N\xC3\xA9"));
    std::vector<uint8_t> expected;
    append<int32_t>(expected, 0);
    expected.insert(expected.end(), tagBytes.begin(), tagBytes.end());
    appendText(expected, "N\xC3\xA9");
    EXPECT_EQ(stateOf(processor), expected);
}

// Spells out the layout with one parameter: the count 1, then 0 and the float, the tag for custom
// data, the elements twice, and last the name section.
TEST(SettingsState, CustomDataAppearsTwiceThenTagAndName)
{
    CustomSettingsProcessor processor;
    processor.m_data["Curve"] = {1, 2, 3};
    processor.m_level.setFromFloatValue(12.5f);
    processor.setCurrentPresetName("P");

    std::vector<uint8_t> expected;
    append<int32_t>(expected, 1);
    append<int32_t>(expected, 0);
    append<float>(expected, 12.5f);
    append<uint64_t>(expected, velmor::audio::BaseAudioProcessor::customDataTag);
    std::vector<uint8_t> elements;
    append<int32_t>(elements, 1);
    appendText(elements, "Curve");
    // The explicit length makes the three bytes independent of where a terminator would be found.
    appendText(elements, std::string("\x01\x02\x03", 3));
    expected.insert(expected.end(), elements.begin(), elements.end());
    expected.insert(expected.end(), elements.begin(), elements.end());
    expected.insert(expected.end(), tagBytes.begin(), tagBytes.end());
    appendText(expected, "P");
    EXPECT_EQ(stateOf(processor), expected);
}

// Needs just one "settings" event and one name event, with no gesture for each parameter as
// loading preset text produces.
TEST(SettingsState, SetStateAppliesParametersDataAndName)
{
    CustomSettingsProcessor source;
    source.m_data["Curve"] = {9, 8};
    source.m_data["Profile"] = {7};
    source.m_level.setFromFloatValue(80.25f);
    source.setCurrentPresetName("Loud");
    const auto state = stateOf(source);

    CustomSettingsProcessor target;
    NameListener names;
    RecordingListener events;
    target.velmor::ProcessorSettingsManager::addListener(&names);
    target.velmor::audio::BaseAudioProcessor::addListener(&events);
    target.setState(streamOf(state));

    EXPECT_EQ(target.m_level.getValue(), 80.25f);
    EXPECT_EQ(target.m_data, source.m_data);
    EXPECT_EQ(target.m_setCalls, 2); // once inside the processor state, once from the second copy
    EXPECT_EQ(target.getCurrentPresetName(), "Loud");
    EXPECT_EQ(names.m_names, std::vector<std::string>{"Loud"});
    EXPECT_EQ(events.m_events, std::vector<std::string>{"settings"});
    EXPECT_EQ(stateOf(target), state);
}

// Sixteen bytes are the smallest complete state: 4 for the count, 8 for the tag and 4 for a name
// length of 0. With 15 the name stays, with 16 it becomes empty.
TEST(SettingsState, ShortStatesAreIgnoredAndSixteenBytesAccepted)
{
    EmptySettingsProcessor processor;
    processor.setCurrentPresetName("Kept");
    std::vector<uint8_t> sixteen;
    append<int32_t>(sixteen, 0);
    sixteen.insert(sixteen.end(), tagBytes.begin(), tagBytes.end());
    append<int32_t>(sixteen, 0);

    processor.setState(streamOf(std::vector<uint8_t>(sixteen.begin(), sixteen.end() - 1)));
    EXPECT_EQ(processor.getCurrentPresetName(), "Kept");
    processor.setState(streamOf(sixteen));
    EXPECT_EQ(processor.getCurrentPresetName(), "");
}

TEST(SettingsState, StateWithoutNameSectionKeepsName)
{
    SettingsProcessor processor;
    processor.setCurrentPresetName("Current");
    processor.m_gain.setFromFloatValue(6.0f);
    auto state = stateOf(processor);
    // Cuts off the whole name section: 8 bytes of tag, 4 of length and 7 for "Current", 19 in all.
    state.resize(state.size() - 8 - 4 - std::strlen("Current"));
    append<uint64_t>(state, 0x1122334455667788ull); // another tag where the name would start
    append<int32_t>(state, 0);

    // Moves the gain away from 6, so finding 6 again proves that the parameters were applied
    // although the name section was not recognised.
    processor.m_gain.setFromFloatValue(0.0f);
    processor.setState(streamOf(state));
    EXPECT_EQ(processor.m_gain.getValue(), 6.0f);
    EXPECT_EQ(processor.getCurrentPresetName(), "Current");
}

TEST(SettingsState, DamagedStateChangesNothing)
{
    SettingsProcessor processor;
    processor.m_gain.setFromFloatValue(1.5f);
    const auto before = stateOf(processor);
    std::vector<uint8_t> damaged;
    append<int32_t>(damaged, 1000000); // a count the bytes cannot hold
    // Padding to 32 bytes takes the state past the 16-byte minimum, so it is the impossible count
    // that has to stop it.
    damaged.resize(32, 0);
    processor.setState(streamOf(damaged));
    EXPECT_EQ(stateOf(processor), before);
}

TEST(SettingsAB, FirstSwitchBringsConstructionDefaultsWithEmptyName)
{
    SettingsProcessor processor;
    // The name is emptied explicitly, so the expected bytes do not depend on the name a new
    // processor starts with.
    const auto defaults = []
    {
        SettingsProcessor fresh;
        fresh.setCurrentPresetName("");
        return stateOf(fresh);
    }();
    processor.m_gain.setFromFloatValue(7.0f);
    processor.setCurrentPresetName("Mine");
    const auto live = stateOf(processor);

    processor.switchToAlternateSettings();
    EXPECT_EQ(stateOf(processor), defaults);
    EXPECT_EQ(processor.getCurrentPresetName(), "");

    // Switching also stores the state being left, which is why a second switch brings back the
    // gain of 7 and the name.
    processor.switchToAlternateSettings();
    EXPECT_EQ(stateOf(processor), live);
    EXPECT_EQ(processor.getCurrentPresetName(), "Mine");
}

TEST(SettingsAB, CopyOverLongerSlotRestoresExactlyTheCopy)
{
    CustomSettingsProcessor processor;
    processor.m_data["Curve"] = std::vector<char>(300, 5);
    processor.setCurrentPresetName("A long preset name");
    // Fills the slot with a long state, 300 bytes of data held twice and a long name, which the
    // next copy does not cover completely.
    processor.copyToAlternateSettings();

    processor.m_data.clear();
    processor.m_level.setFromFloatValue(3.0f);
    processor.setCurrentPresetName("B");
    processor.copyToAlternateSettings(); // shorter: stale bytes stay behind the name
    const auto copied = stateOf(processor);

    // Moves the live settings away from the copy, so the equality below can come from nothing but
    // the slot.
    processor.m_level.setFromFloatValue(90.0f);
    processor.setCurrentPresetName("C");
    processor.switchToAlternateSettings();
    EXPECT_EQ(stateOf(processor), copied);
    EXPECT_EQ(processor.getCurrentPresetName(), "B");
    EXPECT_TRUE(processor.m_data.empty());
}

// Each step is stored before its edit. The third state is not stored by the test: the first undo
// saves it for redo, and the last redo brings it back. Undo and redo with nothing left change
// nothing.
TEST(SettingsUndo, UndoRedoRestoreExactValues)
{
    SettingsProcessor processor;
    const auto first = stateOf(processor);
    processor.storeUndoState();
    processor.m_gain.setFromFloatValue(-12.345f);
    processor.m_count.setFromFloatValue(42.0f);
    const auto second = stateOf(processor);
    processor.storeUndoState();
    processor.m_switch.setFromFloatValue(1.0f);
    processor.setCurrentPresetName("Third");
    const auto third = stateOf(processor);

    processor.undo();
    EXPECT_EQ(stateOf(processor), second);
    processor.undo();
    EXPECT_EQ(stateOf(processor), first);
    processor.undo(); // nothing left
    EXPECT_EQ(stateOf(processor), first);
    processor.redo();
    EXPECT_EQ(stateOf(processor), second);
    processor.redo();
    EXPECT_EQ(stateOf(processor), third);
    EXPECT_EQ(processor.getCurrentPresetName(), "Third");
    processor.redo();
    EXPECT_EQ(stateOf(processor), third);
}

// Undo in one A/B slot must never apply a state of the other slot.
TEST(SettingsUndo, EachAbSlotKeepsItsOwnHistory)
{
    SettingsProcessor processor;
    // Stores first and edits afterwards, so one call makes one step that leads back to the value
    // before the edit.
    const auto edit = [&processor](float gain)
    {
        processor.storeUndoState();
        processor.m_gain.setFromFloatValue(gain);
    };
    edit(5.0f);
    edit(6.0f); // A: -3 -> 5 -> 6
    processor.switchToAlternateSettings();
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
    edit(8.0f); // B: -3 -> 8
    processor.switchToAlternateSettings();
    EXPECT_EQ(processor.getNumUndoSteps(), 2);

    struct Step
    {
        const char* action;
        float gain;
    };
    // Starts in A at 6 with two steps. Two undos give 5 and -3, a third has nothing left, and a
    // redo gives 5. The switch shows B at 8, where one undo reaches -3 and one redo returns to 8.
    // Back in A the gain is still 5, and its remaining redo gives 6.
    const Step steps[] = {{"undo", 5.0f},   {"undo", -3.0f},  {"undo", -3.0f}, {"redo", 5.0f},
                          {"switch", 8.0f}, {"undo", -3.0f},  {"undo", -3.0f}, {"redo", 8.0f},
                          {"redo", 8.0f},   {"switch", 5.0f}, {"redo", 6.0f}};
    for (const auto& step : steps)
    {
        const std::string action = step.action;
        if (action == "undo")
            processor.undo();
        else if (action == "redo")
            processor.redo();
        else
            processor.switchToAlternateSettings();
        EXPECT_EQ(processor.m_gain.getValue(), step.gain) << action << " to " << step.gain;
    }
}

TEST(SettingsUndo, NewStepBetweenUndoAndRedoEmptiesRedo)
{
    SettingsProcessor processor;
    processor.storeUndoState();
    processor.m_gain.setFromFloatValue(5.0f);
    processor.undo();
    ASSERT_EQ(processor.getNumRedoSteps(), 1);
    // Storing a new step drops the redo step for gain 5. Were it kept, the redo below would
    // replace the count just set.
    processor.storeUndoState();
    processor.m_count.setFromFloatValue(3.0f);
    const auto now = stateOf(processor);
    processor.redo();
    EXPECT_EQ(stateOf(processor), now);
    EXPECT_EQ(processor.getNumRedoSteps(), 0);
}

// An hour of slider moves on a processor with large custom data must not grow without end.
TEST(SettingsUndo, HistoryIsBoundedInStepsAndBytes)
{
    CustomSettingsProcessor processor;
    processor.m_data["Impulse"] = std::vector<char>(1 << 20, 1); // a 1 MiB element, held twice per state
    for (int move = 0; move < 1000; ++move)
    {
        processor.storeUndoState();
        // Each move gives a value other than the last, in the range 0 to 99, so consecutive states
        // differ.
        processor.m_level.setFromFloatValue(static_cast<float>(move % 100));
    }
    const auto& history = processor.getHistory();
    EXPECT_LE(history.getNumUndoSteps(), velmor::SettingsHistory::defaultMaxSteps);
    EXPECT_LE(history.getBytesHeld(), velmor::SettingsHistory::defaultMaxBytes);
    EXPECT_GE(history.getNumUndoSteps(), 20); // 64 MiB hold about 30 states of 2 MiB
}

TEST(SettingsUndo, OldestStepsGoFirstAndNewestStaysWhenOverBudget)
{
    SettingsProcessor processor;
    // 1 MiB is ample for these small states, so the limit of three steps is the one that takes
    // effect.
    processor.getHistory().setLimits(3, 1 << 20);
    std::vector<std::vector<uint8_t>> states;
    for (int i = 0; i < 5; ++i)
    {
        processor.m_count.setFromFloatValue(static_cast<float>(i));
        states.push_back(stateOf(processor));
        processor.storeUndoState();
    }
    EXPECT_EQ(processor.getNumUndoSteps(), 3);
    // Five states were stored, with counts 0 to 4, and 0 and 1 have been dropped. The first undo
    // returns to state 4, which equals the live one because nothing changed after the last store.
    for (int i = 4; i >= 2; --i)
    {
        processor.undo();
        EXPECT_EQ(stateOf(processor), states[static_cast<size_t>(i)]);
    }

    processor.getHistory().setLimits(10, 1); // a budget below one state keeps the newest step
    processor.storeUndoState();
    processor.storeUndoState();
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
}

TEST(SettingsUndo, UnchangedStepsShareTheirState)
{
    CustomSettingsProcessor processor;
    processor.m_data["Impulse"] = std::vector<char>(100000, 2);
    const auto size = stateOf(processor).size();
    for (int i = 0; i < 50; ++i)
        processor.storeUndoState();
    EXPECT_EQ(processor.getNumUndoSteps(), 50);
    // Fifty identical steps may hold no more bytes than a single state.
    EXPECT_LE(processor.getHistory().getBytesHeld(), size);
    processor.undo(); // the live state goes to redo and shares the same bytes
    EXPECT_LE(processor.getHistory().getBytesHeld(), size);
}

// A large noise profile must not be stored again with every slider move: steps that change a
// parameter share the unchanged custom data (and a state its two copies of it), and every step
// still comes back exactly.
TEST(SettingsUndo, StepsShareUnchangedCustomData)
{
    CustomSettingsProcessor processor;
    std::vector<char> profile(10 * 1000 * 1000);
    // Random bytes contain no repeated stretches, so any saving has to come from sharing between
    // copies and steps.
    juce::Random random(55);
    for (auto& byte : profile)
        byte = static_cast<char>(random.nextInt(256));
    processor.m_data["NoiseProfile"] = profile;
    std::vector<std::vector<uint8_t>> states;
    const int moves = 30;
    for (int move = 0; move < moves; ++move)
    {
        states.push_back(stateOf(processor));
        processor.storeUndoState();
        processor.m_level.setFromFloatValue(static_cast<float>(move + 1));
    }
    // Alters the profile in the middle. Storing it whole a second time would bring the total to
    // about 20 MB, above the limit checked below.
    processor.m_data["NoiseProfile"][5000000] ^= 1; // one byte of the profile changes too
    states.push_back(stateOf(processor));
    processor.storeUndoState();

    const auto& history = processor.getHistory();
    EXPECT_EQ(history.getNumUndoSteps(), moves + 1);
    // The limit is 12 MB for a profile of 10 MB. Unshared, 31 steps with two copies each would
    // need about 620 MB.
    EXPECT_LT(history.getBytesHeld(), profile.size() * 12 / 10);
    // Goes back from the newest state to the oldest. States 30 and 29 differ in the changed byte,
    // so this also shows that sharing did not mix up the two profiles.
    for (int i = moves; i >= 0; --i)
    {
        processor.undo();
        ASSERT_EQ(stateOf(processor), states[static_cast<size_t>(i)]) << i;
    }
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
}

TEST(SettingsReset, DefaultsExceptIgnoredAndDataCleared)
{
    CustomSettingsProcessor custom;
    custom.m_data["Curve"] = {1};
    custom.m_level.setFromFloatValue(1.0f);
    custom.resetToDefaultSettings();
    EXPECT_TRUE(custom.m_data.empty());
    // 50 is the construction default of the level.
    EXPECT_EQ(custom.m_level.getValue(), 50.0f);

    SettingsProcessor processor;
    processor.setCurrentPresetName("Named");
    processor.m_gain.setFromFloatValue(2.0f);
    processor.m_count.setFromFloatValue(77.0f);
    processor.setPresetParametersToIgnore({3});
    RecordingListener events;
    processor.velmor::audio::BaseAudioProcessor::addListener(&events);
    processor.resetToDefaultSettings();
    EXPECT_EQ(processor.m_gain.getValue(), -3.0f);
    EXPECT_EQ(processor.m_count.getValue(), 77);
    EXPECT_EQ(processor.getCurrentPresetName(), "Named");
    // The reset does not store an undo step itself, so a caller who wants it undoable has to store
    // one first.
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
    // The ignored index 3 gets no gesture at all. Switch 2 is already at its default and gets one
    // without a change. Unlike a preset load, the reset sends no "settings" event.
    EXPECT_EQ(events.m_events,
              (std::vector<std::string>{"start 0", "changed 0 -3.000000", "end 0", "start 2", "end 2"}));
}

// A listener added twice is told twice, and one removal ends both registrations without affecting
// the other listener.
TEST(SettingsListeners, RemoveTakesEveryRegistration)
{
    SettingsProcessor processor;
    NameListener twice, once;
    processor.velmor::ProcessorSettingsManager::addListener(&twice);
    processor.velmor::ProcessorSettingsManager::addListener(&once);
    processor.velmor::ProcessorSettingsManager::addListener(&twice);
    processor.setCurrentPresetName("x");
    EXPECT_EQ(twice.m_names, (std::vector<std::string>{"x", "x"}));
    processor.velmor::ProcessorSettingsManager::removeListener(&twice);
    // Setting the same name again still notifies, which is why the remaining listener ends with
    // two entries.
    processor.setCurrentPresetName("x");
    EXPECT_EQ(twice.m_names.size(), 2u);
    EXPECT_EQ(once.m_names, (std::vector<std::string>{"x", "x"}));
}
