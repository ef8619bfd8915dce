// The pause grid: where consecutive pauses end, whatever each wake-up's delay.
#include "serial/pause_grid.h"

#include <gtest/gtest.h>

using namespace serial;

namespace {

TEST(PauseGrid, ConsecutivePausesKeepToTheFirstOnesGrid)
{
    PauseGrid grid;
    EXPECT_EQ(grid.due(5000, 10), 15000);
    // Started late or early by less than the slack: the grid holds.
    EXPECT_EQ(grid.due(15000 + PauseGrid::kChainSlackUs, 10), 25000);
    EXPECT_EQ(grid.due(25000 - PauseGrid::kChainSlackUs, 10), 35000);
    EXPECT_EQ(grid.due(35400, 5), 40000);
    // A pause that does not follow the last one straight away starts a new grid.
    EXPECT_EQ(grid.due(40000 + PauseGrid::kChainSlackUs + 1, 10), 52001);
    EXPECT_EQ(grid.due(30000, 10), 40000);
    // After input ended a pause, the next one starts from its own start.
    grid.restart();
    EXPECT_EQ(grid.due(40100, 10), 50100);
    // A pause of nothing is due at once and leaves the grid where it was.
    EXPECT_EQ(grid.due(50100, 0), 50100);
    EXPECT_EQ(grid.due(50300, 10), 60100);
}

}  // namespace
