#include "host/mouse_trail.h"

#include <gtest/gtest.h>

namespace jexlet {
namespace {

TEST(MouseTrail, GroupsReadingsIntoPointsBetweenTheTwoTimes) {
  const std::vector<MouseReading> readings = {
      {0, 5, 10, 1},  // before the start: skipped
      {0, 5, 20, 2}, {1, 3, 20, 2}, {2, 9, 21, 3},
      {0, 5, 30, 4}, {1, 3, 30, 4}, {0, 50, 40, 5},  // at the end time: stops
  };
  // From (100, 100) the readings reach (110, 106), which is where the event is.
  EXPECT_EQ(mouseTrail(readings, 10, 40, 100, 100, 110, 106),
            (std::vector<TrailPoint>{{105, 103, 20}, {110, 106, 30}}));
  EXPECT_TRUE(mouseTrail(readings, 40, 50, 100, 100, 110, 106).empty());
}

TEST(MouseTrail, EndsOnTheEventAndLeavesAStillAxisAlone) {
  const std::vector<MouseReading> readings = {{0, 5, 20, 1}, {0, 5, 30, 2}};
  // The readings move 10 in x, the event is 20 away; y did not move at all.
  EXPECT_EQ(mouseTrail(readings, 0, 100, 0, 0, 20, 7), (std::vector<TrailPoint>{{10, 0, 20}, {20, 0, 30}}));
}

TEST(MouseTrail, KeepsAtMostAHundredPoints) {
  std::vector<MouseReading> readings;
  for (std::uint32_t i = 0; i < 150; ++i) readings.push_back({0, 1, 10 + i, i});
  EXPECT_EQ(mouseTrail(readings, 0, 1000, 0, 0, 150, 0).size(), maxTrailPoints);
}

// A device buffer of readings, read as the system mouse's is.
struct BufferedReadings {
  std::vector<MouseReading> buffer;
  std::size_t next = 0;
  bool peek(MouseReading& reading) const {
    if (next == buffer.size()) return false;
    reading = buffer[next];
    return true;
  }
  void drop() { ++next; }
};

// A reading at or after the end of one event's trail stays buffered for the next event's.
TEST(MouseTrail, LeavesTheReadingsOfTheNextEventBuffered) {
  BufferedReadings device{{{0, 1, 10, 1}, {1, 2, 20, 2}, {0, 3, 30, 3}, {1, 4, 40, 4}}};
  EXPECT_EQ(takeReadingsBefore(device, 30).size(), 2u);
  const std::vector<MouseReading> next = takeReadingsBefore(device, 50);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0].stamp, 30u);
  EXPECT_TRUE(takeReadingsBefore(device, 60).empty());
}

}  // namespace
}  // namespace jexlet
