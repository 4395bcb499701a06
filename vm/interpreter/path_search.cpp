/*
 * Runs a depth-first search whose state is a current referent and a field index, with the pairs to
 * go back to stored in the caller's Array. fieldOf presents objects, contexts and frames alike as
 * numbered fields, and run walks them from the last down to the class at -1. Both success and
 * failure clear the marks; success then squeezes the pairs into a list of holders and replaces
 * frames by contexts, while failure fills the Array with nil.
 */
#include "vm/interpreter/path_search.h"

#include <unordered_set>

#include "vm/host.h"
#include "vm/interpreter/contexts.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/pointer_slots.h"
#include "vm/memory/remembered_set.h"

namespace jexlet {

namespace {

// A referent is an oop or a frame. The path Array holds a frame as its address plus 1, which reads
// as a SmallInteger, so the collector never takes it for an object.
struct Referent {
  Oop oop;
  Address frame;

  bool isFrame() const { return frame != 0; }
  Oop encoded() const { return isFrame() ? Oop{frame + 1} : oop; }
  static Referent of(Oop oop) { return {oop, 0}; }
  static Referent ofFrame(Address fp) { return {noObject, fp}; }
  // Unambiguous for the referents on the path: shouldEnter turns immediates away, so a
  // SmallInteger in such a place can only be an encoded frame.
  static Referent decoded(Oop word) {
    return isIntegerObject(word) && pages != nullptr && isStackAddress(bits(word) - 1)
               ? ofFrame(bits(word) - 1)
               : of(word);
  }
};

bool isHeapObject(Oop oop) { return isNonImmediate(oop) && bits(oop) >= newSpaceStart; }

Address stackPointerOfFrame(Address fp) { return findSPOfon(fp, stackPageFor(fp)); }
std::uint32_t numFrameFields(Address fp) {
  return stackPointerIndexForFrameSP(fp, stackPointerOfFrame(fp)) + ContextSlot::firstTemporary;
}

// The frame's fields numbered as the slots of its context would be.
Referent frameField(Address fp, std::int32_t i) {
  switch (static_cast<std::uint32_t>(i)) {
    case ContextSlot::sender: {
      // A caller that already has a context is named by it, so one activation is not entered both
      // as a frame and as an object.
      const Address caller = frameCallerFP(fp);
      if (caller == 0) return Referent::of(frameCallerContext(fp));
      return frameHasContext(caller) ? Referent::of(frameContext(caller)) : Referent::ofFrame(caller);
    }
    case ContextSlot::pc:
    case ContextSlot::stackPointer: return Referent::of(nilObject());
    case ContextSlot::method: return Referent::of(frameMethod(fp));
    case ContextSlot::closure:
      return Referent::of(frameIsBlockActivation(fp) ? oopAt(frameStackedReceiverAddress(fp)) : nilObject());
    case ContextSlot::receiver: return Referent::of(frameReceiver(fp));
    default:
      return Referent::of(
          noInlineTemporaryin(static_cast<std::uint32_t>(i) - ContextSlot::firstTemporary, fp));
  }
}

Referent fieldOf(Referent current, std::int32_t i) {
  if (current.isFrame()) return i < 0 ? Referent::of(nilObject()) : frameField(current.frame, i);
  const Oop object = current.oop;
  if (i < 0) {
    const ClassIndex index = classIndexOf(object);
    if (index == ClassIndex::Forwarder) return Referent::of(nilObject());
    if (index == ClassIndex::ItsOwnClass) return Referent::of(object);
    return Referent::of(fetchClassOfNonImm(object));
  }
  if (isContext(object)) {
    // A married context's live fields are in its frame, which may have fewer than the object has
    // slots; the rest read as nil.
    if (pages != nullptr && isStillMarriedContext(object)) {
      const Address fp = frameOfMarriedContext(object);
      return static_cast<std::uint32_t>(i) < numFrameFields(fp) ? frameField(fp, i)
                                                                : Referent::of(nilObject());
    }
    if (static_cast<std::uint32_t>(i) >= contextStackPointerSlots(object)) return Referent::of(nilObject());
  }
  return Referent::of(fetchPointerofObject(static_cast<std::uint32_t>(i), object));
}

// The index below which a newly entered referent's fields lie.
std::int32_t numFieldsOf(Referent entered) {
  if (entered.isFrame()) return static_cast<std::int32_t>(numFrameFields(entered.frame));
  const Oop object = entered.oop;
  // Bytecodes follow a method's literals and must not be read as oops.
  if (isCompiledMethod(object)) return static_cast<std::int32_t>(numPointerSlotsOf(object));
  return static_cast<std::int32_t>(numSlotsOf(object));
}

// The Array is a stack of pairs: a referent and the index of the field being followed. If the
// special-objects array holds B in slot 1 and B's slot 0 is the target, run stores that array and
// 1 in places 0 and 1, finds the target at depth 2, puts B in place 2 and finally leaves the two
// holders in places 0 and 1.
class PathSearch {
 public:
  PathSearch(Oop target, Oop path, bool weakToo)
      : target{followMaybeForwarded(target)}, path{path}, length{numSlotsOf(path)}, weakToo{weakToo} {}

  PrimitiveFailureCode run();

 private:
  bool shouldEnter(Referent r) {
    if (r.isFrame()) return !visitedFrames.contains(r.frame);
    if (!isHeapObject(r.oop) || isMarked(r.oop)) return false;
    const ObjectFormat format = formatOf(r.oop);
    // Without weakToo a weak object is passed over whole, its fixed fields included.
    if (format == ObjectFormat::Weak) return weakToo;
    return format <= ObjectFormat::Ephemeron || format >= ObjectFormat::CompiledMethod;
  }
  // Backtracking does not undo a visit, so a referent is expanded at most once and cycles end.
  void visit(Referent r) {
    if (r.isFrame())
      visitedFrames.insert(r.frame);
    else
      headerOf(r.oop).sizeWord |= markedBit;
  }
  void put(std::uint32_t index, Oop value) { storePointerofObjectwithValue(index, path, value); }
  PrimitiveFailureCode giveUp(PrimitiveFailureCode code) {
    unmarkAfterPathTo();
    for (std::uint32_t k = 0; k < length; ++k) storePointerUncheckedofObjectwithValue(k, path, nilObject());
    return code;
  }
  void compactPath(std::uint32_t depth);
  void marryFramesOnPath(std::uint32_t entries);

  const Oop target;
  const Oop path;
  const std::uint32_t length;
  const bool weakToo;
  std::unordered_set<Address> visitedFrames;
};

PrimitiveFailureCode PathSearch::run() {
  using enum PrimitiveFailureCode;
  const Oop specials = specialObjectsOop;
  // The path Array is marked so that the search does not go through its own stack.
  headerOf(path).sizeWord |= markedBit;
  headerOf(specials).sizeWord |= markedBit;
  Referent current = Referent::of(specials);
  std::int32_t i = numFieldsOf(current);
  std::uint32_t depth = 0;
  for (;;) {
    --i;
    // Below -1 the referent is used up, class included: the last pair is popped and its holder
    // goes on below the saved index.
    while (i < -1) {
      if (depth == 0) return giveUp(NotFound);
      depth -= 2;
      current = Referent::decoded(fetchPointerofObject(depth, path));
      i = integerValueOf(fetchPointerofObject(depth + 1, path)) - 1;
    }
    Referent r = fieldOf(current, i);
    if (!r.isFrame() && isHeapObject(r.oop)) r.oop = followMaybeForwarded(r.oop);
    // Compared before shouldEnter, so a target that would not be entered, such as an immediate, is
    // still found.
    if (!r.isFrame() && r.oop == target) break;
    if (!shouldEnter(r)) continue;
    if (depth + 2 > length) return giveUp(BadIndex);
    put(depth, current.encoded());
    put(depth + 1, integerObjectOf(i));
    depth += 2;
    current = r;
    visit(r);
    i = numFieldsOf(r);
  }
  // The last holder needs one more place: at depth 4 an Array of 4 is too short and one of 5 is
  // enough.
  if (depth >= length) return giveUp(BadIndex);
  unmarkAfterPathTo();
  put(depth, current.encoded());
  compactPath(depth);
  marryFramesOnPath(depth / 2 + 1);
  return None;
}

// The referents at even places, in order: the special-objects array first, the holder of the
// target last; nil after them.
void PathSearch::compactPath(std::uint32_t depth) {
  // Works in place, since k / 2 never passes a slot still to be read: at depth 4, slots 0, 2 and 4
  // move to 0, 1 and 2, and nil starts at 3.
  for (std::uint32_t k = 0; k <= depth; k += 2) put(k / 2, fetchPointerofObject(k, path));
  for (std::uint32_t k = depth / 2 + 1; k < length; ++k)
    storePointerUncheckedofObjectwithValue(k, path, nilObject());
}

void PathSearch::marryFramesOnPath(std::uint32_t entries) {
  // From here the Array is reached through the remappable stack, so a move while a context is made
  // leaves no stale oop in this loop.
  pushRemappableOop(path);
  for (std::uint32_t k = 0; k < entries; ++k) {
    const Referent entry = Referent::decoded(fetchPointerofObject(k, topRemappableOop()));
    if (!entry.isFrame()) continue;
    const Address fp = entry.frame;
    const StackPage* page = stackPageFor(fp);
    const Address head = page == stackPage.load() ? framePointer : page->headFP;
    Address walker = head;
    while (walker != 0 && walker != fp) walker = frameCallerFP(walker);
    if (walker == 0) error("did not find theFP in stack page");
    const Oop context = frameHasContext(fp) ? frameContext(fp) : marryFrameSP(fp, stackPointerOfFrame(fp));
    storePointerofObjectwithValue(k, topRemappableOop(), context);
  }
  popRemappableOop();
}

}  // namespace

void unmarkAfterPathTo() {
  auto unmark = [](Oop object) {
    if (classIndexOf(object) != ClassIndex::SegmentBridge) headerOf(object).sizeWord &= ~markedBit;
  };
  for (Oop object = nilObject(); bits(object) < endOfMemory; object = objectAfterlimit(object, endOfMemory))
    unmark(object);
  for (Address p = pastSpace.start; p < pastSpaceStart;) {
    const Oop object = objectStartingAt(p);
    p = addressAfter(object);
    unmark(object);
  }
  for (Address p = eden.start; p < freeStart;) {
    const Oop object = objectStartingAt(p);
    p = addressAfter(object);
    unmark(object);
  }
}

void primitivePathToUsing() {
  writeBackActiveStackPage();
  if (argumentCount < 2) return primitiveFailFor(PrimitiveFailureCode::BadArgumentCount);
  const Oop flag = stackValue(0);
  const Oop path = stackValue(1);
  if ((flag != trueObject() && flag != falseObject()) || !isArray(path))
    return primitiveFailFor(PrimitiveFailureCode::BadArgument);
  // The search may store young objects into an old Array, so it is remembered beforehand.
  if (isOldObject(path) && !isRemembered(path)) remember(path);
  // With two arguments the target is the receiver; with more it is an argument.
  PathSearch search{stackValue(2), path, flag == trueObject()};
  const PrimitiveFailureCode code = search.run();
  if (code != PrimitiveFailureCode::None) return primitiveFailFor(code);
  methodReturnValue(path);
}

}  // namespace jexlet
