// The reference-path search over a heap without frames: paths through arrays, weak slots and
// forwarders, and the failures, which leave no mark behind.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/primitive_call.h"
#include "tests/support/test_heap.h"
#include "vm/interpreter/path_search.h"
#include "vm/memory/allocation.h"
#include "vm/memory/become.h"
#include "vm/memory/heap_walk.h"

namespace jexlet {
namespace {

// Tests hang a chain of objects from one slot of the special-objects array, let the primitive look
// for a target from there, and mostly compare the whole buffer, because the part beyond the path
// must be nil.
class PathSearch : public testing::Test {
 protected:
  TestHeap heap;
  // A slot of the special-objects array that belongs to the image.
  static constexpr std::uint32_t imageSlot = 27;

  static Oop array(std::vector<Oop> elements) {
    const Oop object =
        instantiateClassindexableSize(classArray(), static_cast<std::uint32_t>(elements.size()));
    for (std::uint32_t i = 0; i < elements.size(); ++i) storePointerofObjectwithValue(i, object, elements[i]);
    return object;
  }
  // The search is depth first, so it needs room for excursions through the classes.
  static Oop buffer(std::uint32_t n = 2000) { return instantiateClassindexableSize(classArray(), n); }
  // Each call replaces what the slot held, so the previous chain no longer hangs from the root.
  static void hold(Oop object) { storePointerofObjectwithValue(imageSlot, specialObjectsOop, object); }

  static Outcome search(Oop target, Oop path, bool weakToo = false) {
    return callPrimitive(primitivePathToUsing, target, {path, booleanObjectOf(weakToo)});
  }
  static std::vector<Oop> contents(Oop path) {
    std::vector<Oop> result;
    for (std::uint32_t i = 0; i < numSlotsOf(path); ++i) result.push_back(fetchPointerofObject(i, path));
    return result;
  }
  // Walks the whole heap, so a mark left on any object shows, not just on those of the path.
  static std::uint32_t markedObjects() {
    std::uint32_t count = 0;
    allObjectsDo([&](Oop object) { count += isMarked(object); });
    return count;
  }
};

TEST_F(PathSearch, AnswersTheChainFromTheSpecialObjects) {
  const Oop target = array({});
  const Oop inner = array({integerObjectOf(1), target});
  const Oop outer = array({inner, nilObject()});
  hold(outer);
  const Oop path = buffer();
  const Outcome outcome = search(target, path);
  ASSERT_FALSE(outcome.failed()) << static_cast<int>(outcome.code);
  EXPECT_EQ(outcome.result, path);
  // The path runs from the root down to the last holder and leaves out the target itself: special
  // objects, outer, inner, then nil to the end.
  std::vector<Oop> expected(numSlotsOf(path), nilObject());
  expected[0] = specialObjectsOop;
  expected[1] = outer;
  expected[2] = inner;
  EXPECT_EQ(contents(path), expected);
  EXPECT_EQ(markedObjects(), 0u);

  // The same buffer is used again for a path one entry long, so the outer and inner of the first
  // search have to be cleared.
  hold(target);
  ASSERT_FALSE(search(target, path).failed());
  expected[1] = expected[2] = nilObject();
  EXPECT_EQ(contents(path), expected);
}

TEST_F(PathSearch, WeakSlotsCountOnlyWhenAsked) {
  const Oop weakClass = heap.newClass("WeakArray", ObjectFormat::Weak);
  const Oop target = array({});
  const Oop weak = instantiateClassindexableSize(weakClass, 1);
  storePointerofObjectwithValue(0, weak, target);
  hold(weak);
  const Oop path = buffer();
  EXPECT_EQ(search(target, path).code, PrimitiveFailureCode::NotFound);
  EXPECT_EQ(contents(path), std::vector<Oop>(numSlotsOf(path), nilObject()));
  ASSERT_FALSE(search(target, path, true).failed());
  EXPECT_EQ(fetchPointerofObject(1, path), weak);
}

TEST_F(PathSearch, FollowsForwardersOnTheWayAndAtTheTarget) {
  Oop target = array({});
  const Oop replacement = array({});
  const Oop old = array({target});
  const Oop copy = array({target, nilObject()});
  hold(array({old}));
  // old forwards to copy, target to replacement; the references still name the forwarders.
  ASSERT_EQ(becomewithtwoWaycopyHash(array({old, target}), array({copy, replacement}), false, false),
            PrimitiveFailureCode::None);
  // Makes copy's first slot name the forwarder and not replacement, so the search has to treat the
  // two as the same object.
  storePointerUncheckedofObjectwithValue(0, copy, target);
  const Oop path = buffer();
  ASSERT_FALSE(search(target, path).failed());
  // Entry 2, after the special objects and the one-element array, is the object that old forwards
  // to, not the forwarder.
  EXPECT_EQ(fetchPointerofObject(2, path), copy);
}

TEST_F(PathSearch, FailuresLeaveNoMarkAndANilBuffer) {
  const Oop target = array({});
  hold(array({array({array({target})})}));
  struct Case {
    std::uint32_t bufferSize;
    Oop target;
    PrimitiveFailureCode code;
  } cases[] = {
      {2, target, PrimitiveFailureCode::BadIndex},  // too short for the first step down
      {2000, array({}), PrimitiveFailureCode::NotFound},
  };
  // In the second case no object holds the new empty array, so the search goes through what it can
  // reach before it gives up, and those marks must be gone too.
  for (const Case& c : cases) {
    const Oop path = buffer(c.bufferSize);
    EXPECT_EQ(search(c.target, path).code, c.code) << c.bufferSize;
    EXPECT_EQ(contents(path), std::vector<Oop>(c.bufferSize, nilObject()));
    EXPECT_EQ(markedObjects(), 0u);
  }
  // The target of the first case is found once the buffer is long enough, so its failure came from
  // the buffer and not from the chain.
  ASSERT_FALSE(search(target, buffer()).failed());
  EXPECT_EQ(callPrimitive(primitivePathToUsing, target, {buffer(), integerObjectOf(0)}).code,
            PrimitiveFailureCode::BadArgument);
}

}  // namespace
}  // namespace jexlet
