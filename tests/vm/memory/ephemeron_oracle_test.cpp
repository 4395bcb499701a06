// Random graphs of objects, weak arrays and ephemerons, collected by each collector and compared with
// a naive reachability oracle: the same objects survive, the same weak slots are nilled, and the same
// ephemerons are queued, each once.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "tests/support/test_heap.h"
#include "vm/debug/heap_verifier.h"
#include "vm/memory/allocation.h"
#include "vm/memory/become.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/obj_stack.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/scavenger.h"

namespace jexlet {
namespace {

enum Kind { Node, Ephemeron, Weak };
// References are indices into the vector of models, and -1 is an empty slot. An ephemeron must
// have a real key, because the oracle indexes reached with it unchecked.
struct Model {
  Kind kind;
  int a = -1, b = -1;  // node: two references; ephemeron: key, value; weak: two weak slots
};

struct Oracle {
  std::vector<bool> reached, fired;
};

// Works in rounds. Nodes are traced, then ephemerons whose keys are reached, until nothing new
// turns up. Only then do reached ephemerons with unreached keys fire, and the whole batch is
// chosen before any of it is traced. Say ephemerons 1 and 2 are reached, 1 has key 5 and value 7,
// and 2 has key 7: with 5 and 7 unreached both fire, although tracing 1 then reaches 7. Weak pairs
// are reached but never traced.
Oracle reachability(const std::vector<Model>& models, const std::vector<int>& roots) {
  const std::size_t n = models.size();
  Oracle o{std::vector<bool>(n, false), std::vector<bool>(n, false)};
  std::vector<int> pending(roots.begin(), roots.end());
  auto reach = [&](int i) {
    if (i >= 0 && !o.reached[i]) o.reached[i] = true, pending.push_back(i);
  };
  for (int r : roots) o.reached[r] = true;
  for (;;) {
    bool changed = true;
    while (changed) {
      changed = false;
      while (!pending.empty()) {
        const int i = pending.back();
        pending.pop_back();
        if (models[i].kind == Node) reach(models[i].a), reach(models[i].b);
      }
      for (std::size_t i = 0; i < n; ++i)
        if (o.reached[i] && models[i].kind == Ephemeron && (o.reached[models[i].a] || o.fired[i])) {
          // reach pushes only what was not reached before, so a longer stack means progress. The
          // new objects may lead to the key of an ephemeron this scan has already passed, hence
          // another pass.
          const std::size_t before = pending.size();
          reach(models[i].a);
          reach(models[i].b);
          changed |= pending.size() != before;
        }
    }
    bool fires = false;
    for (std::size_t i = 0; i < n; ++i)
      if (o.reached[i] && models[i].kind == Ephemeron && !o.reached[models[i].a] && !o.fired[i])
        o.fired[i] = fires = true;
    if (!fires) return o;
    for (std::size_t i = 0; i < n; ++i)
      if (o.fired[i]) reach(models[i].a), reach(models[i].b);
  }
}

struct Way {
  const char* name;
  bool tenureFirst;
  bool full;
};

// The seed fixes every draw, so the three ways run the same 60 graphs and the trace is enough to
// repeat a failure. The order of steps matters: build under the table, note the queue, drop the
// table, collect, then compare.
TEST(EphemeronOracle, BothCollectorsAgreeWithTheOracle) {
  const Way ways[] = {
      {"young, scavenge", false, false}, {"young, full", false, true}, {"old, full", true, true}};
  for (const Way& way : ways) {
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
      SCOPED_TRACE(testing::Message() << way.name << " seed " << seed);
      TestHeap heap;
      Oop ephemeronClass = heap.newClass("Ephemeron", ObjectFormat::Ephemeron, 3);
      Oop weakClass = heap.newClass("WeakPair", ObjectFormat::Weak, 1);
      std::mt19937 random{seed};
      const int n = 40;
      std::vector<Model> models;
      for (int i = 0; i < n; ++i) {
        // About 1/4 of the objects are ephemerons, 3/4 * 1/5 = 3/20 are weak pairs, and the
        // remaining 3/5 are nodes.
        const Kind kind = random() % 4 == 0 ? Ephemeron : random() % 5 == 0 ? Weak : Node;
        Model m{kind};
        m.a = static_cast<int>(random() % n);
        m.b = random() % 3 == 0 ? -1 : static_cast<int>(random() % n);
        if (kind == Ephemeron && m.b < 0) m.b = static_cast<int>(random() % n);
        models.push_back(m);
      }
      std::vector<int> roots;
      for (int i = 0; i < 4; ++i) roots.push_back(static_cast<int>(random() % n));
      // Build: slot 0 of a node and of a weak pair, slot 2 of an ephemeron, hold the number.
      Oop table = instantiateClassindexableSize(classArray(), n);
      addGCRoot(&table);
      for (int i = 0; i < n; ++i) {
        const Oop object = models[i].kind == Node        ? instantiateClassindexableSize(classArray(), 3)
                           : models[i].kind == Ephemeron ? instantiateClassindexableSize(ephemeronClass, 0)
                                                         : instantiateClassindexableSize(weakClass, 2);
        storePointerofObjectwithValue(models[i].kind == Ephemeron ? 2 : 0, object, integerObjectOf(i));
        storePointerofObjectwithValue(i, table, object);
      }
      // References need a second pass because they may point to objects with higher numbers, which
      // did not exist while the first pass ran.
      for (int i = 0; i < n; ++i) {
        const Oop object = fetchPointerofObject(i, table);
        const std::uint32_t first = models[i].kind == Ephemeron ? 0 : 1;
        if (models[i].a >= 0)
          storePointerofObjectwithValue(first, object, fetchPointerofObject(models[i].a, table));
        if (models[i].b >= 0)
          storePointerofObjectwithValue(first + 1, object, fetchPointerofObject(models[i].b, table));
      }
      Oop rootArray = instantiateClassindexableSize(classArray(), roots.size());
      addGCRoot(&rootArray);
      for (std::size_t i = 0; i < roots.size(); ++i)
        storePointerofObjectwithValue(i, rootArray, fetchPointerofObject(roots[i], table));
      if (way.tenureFirst) tenuringIncrementalGC();  // everything is held by the table while it tenures
      if (seed % 3 == 0) {
        // A one-way become leaves a forwarder, perhaps as a key: every reference to x now reaches y.
        const int x = static_cast<int>(random() % n), y = static_cast<int>(random() % n);
        // The model follows by renaming x to y in every reference and root, so the oracle never
        // reaches x, just as the walk below never finds its number.
        if (x != y && models[x].kind == Node && models[y].kind == Node) {
          const Oop one = instantiateClassindexableSize(classArray(), 1);
          const Oop other = instantiateClassindexableSize(classArray(), 1);
          storePointerofObjectwithValue(0, one, fetchPointerofObject(x, table));
          storePointerofObjectwithValue(0, other, fetchPointerofObject(y, table));
          ASSERT_EQ(becomewithtwoWaycopyHash(one, other, false, false), PrimitiveFailureCode::None);
          for (Model& m : models) {
            if (m.a == x) m.a = y;
            if (m.b == x) m.b = y;
          }
          for (int& r : roots)
            if (r == x) r = y;
        }
      }
      // A multiset, so that an ephemeron queued twice shows up as two equal numbers.
      const auto queued = [] {
        std::multiset<std::int32_t> ids;
        if (ephemeronQueue != nilObject() && ephemeronQueue != noObject)
          forEachObjStackEntry(ephemeronQueue,
                               [&](Oop& e) { ids.insert(integerValueOf(fetchPointerofObject(2, e))); });
        return ids;
      };
      const std::multiset<std::int32_t> queuedBefore = queued();
      // From here only the root Array holds the graph; with the table still in place every object
      // would survive and no ephemeron would fire.
      table = nilObject();
      if (way.full)
        fullGC();
      else
        scavengingGCTenuringIf(TenuringCriterion::ByAge);
      // A scavenge may leave forwarders behind, but after a full collection one counts as an
      // error.
      ASSERT_EQ(verifyHeap({.forwardersAllowed = !way.full}), 0u);
      const Oracle oracle = reachability(models, roots);
      // What survives: walk the heap from the roots through every strong slot.
      std::vector<Oop> found(n, noObject);
      std::vector<Oop> pending;
      const auto idOf = [&](Oop o) {
        return integerValueOf(fetchPointerofObject(formatOf(o) == ObjectFormat::Ephemeron ? 2 : 0, o));
      };
      // Forwarders are followed before the number is read, since the number belongs to the target.
      // Recording each number once also ends the walk on cycles.
      const auto visit = [&](Oop o) {
        if (o == nilObject() || isImmediate(o)) return;
        o = followMaybeForwarded(o);
        const int id = idOf(o);
        if (found[id] == noObject) found[id] = o, pending.push_back(o);
      };
      for (std::uint32_t i = 0; i < roots.size(); ++i) visit(fetchPointerofObject(i, rootArray));
      while (!pending.empty()) {
        const Oop o = pending.back();
        pending.pop_back();
        const ObjectFormat f = formatOf(o);
        if (f == ObjectFormat::Weak) continue;
        // Key and value can both be walked as strong slots: in the oracle's final state a reached
        // ephemeron has either a reached key or has fired, and in both cases its key and value are
        // reached.
        const std::uint32_t first = f == ObjectFormat::Ephemeron ? 0 : 1;
        visit(fetchPointerofObject(first, o));
        visit(fetchPointerofObject(first + 1, o));
      }
      std::multiset<std::int32_t> firedIds;
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(found[i] != noObject, static_cast<bool>(oracle.reached[i])) << "object " << i;
        if (oracle.fired[i]) firedIds.insert(i);
        if (found[i] != noObject && models[i].kind == Weak)
          for (const int slot : {1, 2}) {
            const int target = slot == 1 ? models[i].a : models[i].b;
            // A slot that was empty from the start is nil whatever the collector does, so it
            // proves nothing.
            if (target < 0) continue;
            const Oop value = followMaybeForwarded(fetchPointerofObject(slot, found[i]));
            EXPECT_EQ(value != nilObject(), static_cast<bool>(oracle.reached[target])) << "weak " << i;
          }
      }
      std::multiset<std::int32_t> queuedNow = queued();
      // Erasing by iterator removes a single entry; erasing by value would drop all equal ones and
      // hide an ephemeron queued again. It relies on earlier entries still being in the queue.
      for (const std::int32_t id : queuedBefore) queuedNow.erase(queuedNow.find(id));
      EXPECT_EQ(queuedNow, firedIds);
      // The roots were registered by the address of locals that end with this iteration.
      removeGCRoot(&rootArray);
      removeGCRoot(&table);
    }
  }
}

}  // namespace
}  // namespace jexlet
