/*
 * Checks a group box whose title strip works as a switch: which mouse releases toggle it, in what
 * order listeners hear of it, and when the line under the strip is drawn. Clicks go through the
 * harness, and state is read back with getState() or from the log that the recorders share.
 */
#include "gui/widgets/OptionGroupComponent.h"
#include "tests/gui/harness/GuiTestHarness.h"

using velmor::ui::OptionGroupComponent;

namespace optionGroupComponentTest
{
using namespace zelvane::test;

namespace
{
// Several recorders write into one log held by reference, so the order of the calls between
// listeners can be checked, not just their number.
class Recorder : public OptionGroupComponent::Listener
{
public:
    Recorder(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}
    void toggleStateChanged(OptionGroupComponent*, bool state) override
    {
        m_log.push_back(m_name + (state ? " on" : " off"));
    }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};
} // namespace

TEST(OptionGroupComponent, StripClicksSwitchAndTellLastRegisteredFirst)
{
    OptionGroupComponent group;
    group.setSize(200, 80);
    std::vector<std::string> log;
    Recorder first("first", log), second("second", log);
    group.addListener(&first);
    group.addListener(&second);
    group.addListener(&first); // registered once
    group.addListener(nullptr);

    click(group, {10, 10}, {10, 10});
    click(group, {10, 10}, {10, 10});
    EXPECT_EQ(log, (std::vector<std::string>{"second on", "first on", "second off", "first off"}));

    log.clear();
    // Setting the state from code changes it without telling the listeners; only a click does
    // that.
    group.setState(true);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(group.getState());
}

TEST(OptionGroupComponent, OnlyReleasesOnTheStripSwitch)
{
    struct Case
    {
        juce::Point<float> down, up;
        bool switches;
    };
    // Only the release point counts, so a press at y = 60 released at y = 10 switches. The strip
    // takes releases down to y = 25 but not 26, and x must lie within the width: 199 does, 200 and
    // -1 do not.
    const Case cases[] = {{{5, 5}, {5, 26}, false}, {{5, 5}, {5, 60}, false},   {{5, 5}, {199, 25}, true},
                          {{5, 60}, {5, 10}, true}, {{5, 5}, {200, 10}, false}, {{5, 5}, {-1, 10}, false}};
    for (const auto& c : cases)
    {
        OptionGroupComponent group;
        group.setSize(200, 80);
        click(group, c.down, c.up);
        EXPECT_EQ(group.getState(), c.switches) << c.up.toString();
    }
}

TEST(OptionGroupComponent, ShortGroupHasNoSeparator)
{
    OptionGroupComponent group;
    group.setSize(100, 20);
    group.setName("x");
    const auto image = snapshot(group);
    // Without the separator the bottom row is the strip's gradient, not the dark line.
    EXPECT_GT(image.getPixelAt(60, 19).getBrightness(), 0.2f);

    group.setSize(100, 40);
    // At a height of 40 the strip ends inside the group, and the dark line shows at row 25.
    EXPECT_LT(snapshot(group).getPixelAt(60, 25).getBrightness(), 0.2f);
}
} // namespace optionGroupComponentTest
