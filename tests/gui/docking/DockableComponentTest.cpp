/*
 * Pins the values a new panel starts with and the integers behind the position and resize enums,
 * using plain comparisons without a dock tree.
 */
#include "gui/docking/DockableComponent.h"
#include "tests/gui/harness/GuiTestHarness.h"

using velmor::ui::DockableComponent;
using velmor::ui::DockPosition;
using velmor::ui::ResizeMode;

TEST(DockableComponent, NewPanelHasTheDefaults)
{
    DockableComponent panel;
    EXPECT_TRUE(panel.m_name.isEmpty());
    EXPECT_EQ(panel.m_lastDockId, -1);
    EXPECT_EQ(panel.m_lastPosition, DockPosition::Down);
    EXPECT_EQ(panel.m_lastResizeMode, ResizeMode::Stretch);
    // The whole set is compared, so the absence of Floating is checked as well.
    const std::set<DockPosition> expected{DockPosition::Center, DockPosition::Up, DockPosition::Left,
                                          DockPosition::Right, DockPosition::Down};
    EXPECT_EQ(panel.m_allowedPositions, expected);
}

// A new enumerator placed before Left would turn Left from 2 into 3 and change the meaning of
// numbers already saved.
TEST(DockableComponent, StoredValuesAreFixed)
{
    EXPECT_EQ(static_cast<int>(DockPosition::Center), 0);
    EXPECT_EQ(static_cast<int>(DockPosition::Up), 1);
    EXPECT_EQ(static_cast<int>(DockPosition::Left), 2);
    EXPECT_EQ(static_cast<int>(DockPosition::Right), 3);
    EXPECT_EQ(static_cast<int>(DockPosition::Down), 4);
    EXPECT_EQ(static_cast<int>(DockPosition::Floating), 5);
    EXPECT_EQ(static_cast<int>(ResizeMode::Fixed), 0);
    EXPECT_EQ(static_cast<int>(ResizeMode::Stretch), 1);
}
