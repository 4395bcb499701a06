// The method map's byte encoding: points written backwards from an entry's last byte, with the
// advances that long stretches need, read back by the walk that the collector and linking use.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "vm/jit/code_zone.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/method_map.h"

namespace jexlet {
namespace {

std::vector<MapPoint> visited;

std::uint32_t record(std::uint32_t type, Address address, std::uint32_t) {
  visited.push_back({type, address});
  return 0;
}

TEST(MethodMap, PointsAreWrittenWithTheAdvancesTheirDistancesNeedAndReadBack) {
  struct Case {
    const char* name;
    std::vector<MapPoint> points;     // addresses relative to the unchecked entry
    std::vector<std::uint8_t> bytes;  // from the entry's last byte down
  };
  const Case cases[] = {
      {"no point", {}, {0}},
      {"a short distance", {{3, 5}}, {3 * 32 + 5, 0}},
      {"a distance of 32", {{7, 32}}, {33, 7 * 32, 0}},
      {"a distance of 1000", {{5, 1000}}, {63, 5 * 32 + 8, 0}},
      {"beyond one long advance", {{4, 2100}}, {63, 63, 35, 4 * 32 + 20, 0}},
      {"two points at one address", {{5, 31}, {7, 31}}, {5 * 32 + 31, 7 * 32, 0}},
  };
  alignas(8) static std::array<std::uint8_t, 4096> entry;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    entry.fill(0xAA);
    auto* km = reinterpret_cast<KezMethod*>(entry.data());
    km->entrySize = static_cast<std::uint16_t>(entry.size());
    const Address start = addressOfKezMethod(km) + kmNoCheckEntryOffset;
    std::vector<MapPoint> points;
    for (const MapPoint& p : c.points) points.push_back({p.type, start + p.address});

    const Address lastByte = addressOfKezMethod(km) + km->entrySize - 1;
    EXPECT_EQ(writeMapOfPoints(points, start, 0), c.bytes.size());
    EXPECT_EQ(writeMapOfPoints(points, start, lastByte), c.bytes.size());
    for (std::size_t k = 0; k < c.bytes.size(); ++k) EXPECT_EQ(entry[entry.size() - 1 - k], c.bytes[k]) << k;
    EXPECT_EQ(entry[entry.size() - 1 - c.bytes.size()], 0xAA);

    visited.clear();
    EXPECT_EQ(mapForperformUntilarg(km, record, 0), 0u);
    ASSERT_EQ(visited.size(), points.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
      EXPECT_EQ(visited[k].type, points[k].type);
      EXPECT_EQ(visited[k].address, points[k].address);
    }
  }
}

}  // namespace
}  // namespace jexlet
