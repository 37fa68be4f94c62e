// The burning panel's speed list comes from what each recorder reports for its medium: sectors
// per second as ids, whole multiples of the single speed as texts; the position chosen is kept
// across a new list, and a list too short for it chooses nothing (the drive's fastest). Without
// a reader of its own the panel asks libburn, here of its file pseudo-drive.

#include "files/cd/AudioCdLayout.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/support/TestFolders.h"
#include "wizard/burn/BurnCDComponent.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace velmor::wizard;

namespace burnSpeedListTest
{
using zelvane::test::pump;

std::vector<std::pair<int, std::string>> itemsOf(juce::ComboBox& combo)
{
    std::vector<std::pair<int, std::string>> items;
    for (int i = 0; i < combo.getNumItems(); ++i)
        items.emplace_back(combo.getItemId(i), combo.getItemText(i).toStdString());
    return items;
}

TEST(BurnSpeedList, TheSpeedsAreTheRecordersOwn)
{
    std::map<std::string, std::vector<int>> reported = {
        {"writer", {4234, 7056, 1412, 4234, 706}}, // 24X, 40X, 8X, 24X again, 4X
        {"empty tray", {}},
        {"slow", {706}},
    };
    std::vector<std::string> asked;
    BurnCDComponent panel(std::make_shared<velmor::editing::AudioCdLayout>());
    panel.setDeviceScanner([] { return std::vector<std::string>{"writer", "empty tray", "slow"}; });
    panel.setSpeedReader(
        [&](const std::string& address)
        {
            asked.push_back(address);
            return reported[address];
        });
    panel.updateDeviceList();
    pump();
    EXPECT_EQ(asked, (std::vector<std::string>{"writer", "empty tray", "slow"}));
    using Items = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(itemsOf(panel.m_speedCombo), (Items{{1800, "24X"}, {3000, "40X"}, {600, "8X"}, {300, "4X"}}));
    EXPECT_EQ(panel.m_speedCombo.getSelectedId(), 1800);
    EXPECT_EQ(panel.getRecorder().m_speed, 1800);

    // The third position, chosen by the user, is what the burn asks for.
    panel.m_speedCombo.setSelectedItemIndex(2, juce::sendNotificationSync);
    EXPECT_EQ(panel.getRecorder().m_speed, 600);

    // A recorder without a medium offers nothing: no speed is asked for.
    panel.m_deviceCombo.setSelectedItemIndex(1, juce::sendNotificationSync);
    EXPECT_EQ(panel.getRecorder().m_deviceIndex, 1);
    EXPECT_EQ(panel.m_speedCombo.getNumItems(), 0);
    EXPECT_EQ(panel.getRecorder().m_speed, 0);

    // A list shorter than the chosen position chooses nothing; one long enough takes the first
    // position again once nothing was chosen.
    panel.m_deviceCombo.setSelectedItemIndex(0, juce::sendNotificationSync);
    panel.m_speedCombo.setSelectedItemIndex(3, juce::sendNotificationSync);
    EXPECT_EQ(panel.getRecorder().m_speed, 300);
    panel.m_deviceCombo.setSelectedItemIndex(2, juce::sendNotificationSync);
    EXPECT_EQ(itemsOf(panel.m_speedCombo), (Items{{300, "4X"}}));
    EXPECT_EQ(panel.m_speedCombo.getSelectedId(), 0);
    EXPECT_EQ(panel.getRecorder().m_speed, 0);
    panel.m_deviceCombo.setSelectedItemIndex(0, juce::sendNotificationSync);
    EXPECT_EQ(panel.m_speedCombo.getSelectedId(), 1800);
    EXPECT_EQ(panel.getRecorder().m_speed, 1800);
    pump();
}

// Without a reader of its own the panel asks libburn. Its file pseudo-drive, the one drive every
// machine has, reports no speeds: the list stays empty and the burn runs at the drive's fastest.
TEST(BurnSpeedList, AFileDriveOffersNoSpeedOfItsOwn)
{
    zelvane::test::ScratchFolder folder;
    const std::string drive = "stdio:" + folder.child("disc.bin");
    BurnCDComponent panel(std::make_shared<velmor::editing::AudioCdLayout>());
    panel.setDeviceScanner([drive] { return std::vector<std::string>{drive}; });
    panel.updateDeviceList();
    pump();
    ASSERT_EQ(panel.m_deviceCombo.getNumItems(), 1);
    EXPECT_EQ(panel.getRecorder().m_deviceIndex, 0);
    EXPECT_EQ(panel.m_speedCombo.getNumItems(), 0);
    EXPECT_EQ(panel.getRecorder().m_speed, 0);
}
} // namespace burnSpeedListTest
