#include "plugins/SurfacePlugin/surface_registry.h"

#include <gtest/gtest.h>

namespace jexlet::surfaces {
namespace {

constexpr SurfaceDispatch version10{1, 0, nullptr, nullptr, nullptr, nullptr};

TEST(SurfaceRegistry, HandsOutTheLowestFreeIdAndGrowsBy2nPlus10) {
  Registry registry;
  for (std::int32_t handle = 0; handle < 10; ++handle)
    EXPECT_EQ(registry.enter(100 + handle, &version10), handle);
  EXPECT_EQ(registry.slots.size(), 10u);
  EXPECT_EQ(registry.enter(110, &version10), 10);
  EXPECT_EQ(registry.slots.size(), 30u);

  EXPECT_TRUE(registry.remove(3));
  EXPECT_FALSE(registry.remove(3));
  EXPECT_EQ(registry.find(3), nullptr);
  EXPECT_EQ(registry.enter(7, &version10), 3);
  EXPECT_EQ(registry.find(3)->handle, 7);
  EXPECT_EQ(registry.slots.size(), 30u);
  EXPECT_EQ(registry.used, 11u);
}

TEST(SurfaceRegistry, RefusesBadIdsAndDispatchRecords) {
  Registry registry;
  constexpr SurfaceDispatch version20{2, 0, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(registry.enter(1, nullptr), -1);
  EXPECT_EQ(registry.enter(1, &version20), -1);
  EXPECT_TRUE(registry.slots.empty());
  ASSERT_EQ(registry.enter(1, &version10), 0);
  for (std::int32_t id : {-1, 1, 9, 10, 0x7FFFFFFF}) {
    EXPECT_EQ(registry.find(id), nullptr) << id;
    EXPECT_FALSE(registry.remove(id)) << id;
  }
  EXPECT_EQ(registry.used, 1u);
}

}  // namespace
}  // namespace jexlet::surfaces
