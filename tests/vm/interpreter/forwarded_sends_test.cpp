// A send to a forwarded receiver follows the receiver and what its frame shows, on a frame laid out
// by hand.
#include <gtest/gtest.h>

#include <array>

#include "tests/support/test_heap.h"
#include "vm/interpreter/forwarded_sends.h"
#include "vm/interpreter/frames.h"
#include "vm/memory/allocation.h"
#include "vm/memory/become.h"
#include "vm/memory/remembered_set.h"

namespace jexlet {
namespace {

Oop array(std::uint32_t n) {
  const Oop object = instantiateClassindexableSize(classArray(), n);
  for (std::uint32_t i = 0; i < n; ++i) storePointerUncheckedofObjectwithValue(i, object, nilObject());
  return object;
}
Oop one(Oop element) {
  const Oop object = array(1);
  storePointerofObjectwithValue(0, object, element);
  return object;
}

TEST(ForwardedSends, TheReceiverAndTheFrameAreFollowed) {
  TestHeap heap;
  const Oop old = array(2);
  const Oop replacement = array(3);
  const Oop receiver = one(old);
  ASSERT_EQ(becomewithtwoWaycopyHash(one(old), one(replacement), false, false), PrimitiveFailureCode::None);
  ASSERT_TRUE(isOopForwarded(old));

  // An interpreted frame of one argument with two temporaries, about to send to its stack top.
  std::array<Oop, 24> words;
  words.fill(nilObject());
  const Address fp = addressOf(&words[16]);
  oopAt(fp + FrameOffset::callerFP) = Oop{0};
  oopAt(fp + FrameOffset::firstArgument) = old;      // the argument
  oopAt(fp + FrameOffset::firstArgument + 4) = old;  // the stacked receiver
  iframeFlags(fp) = 1u << frame_flags::argumentCountShift;
  oopAt(fp + FrameOffset::receiver) = receiver;
  oopAt(fp + FrameOffset::firstTemporary) = old;
  oopAt(fp + FrameOffset::firstTemporary - 4) = integerObjectOf(7);
  const Address sp = fp + FrameOffset::firstTemporary - 8;
  oopAt(sp) = old;

  framePointer = fp;
  stackPointer = pointerAt<Oop>(sp);
  argumentCount = 0;
  EXPECT_EQ(handleForwardedSendFaultForTag(), bits(ClassIndex::Array));
  EXPECT_EQ(oopAt(sp), replacement);
  EXPECT_EQ(oopAt(fp + FrameOffset::firstTemporary), replacement);
  EXPECT_EQ(oopAt(fp + FrameOffset::firstTemporary - 4), integerObjectOf(7));
  EXPECT_EQ(oopAt(fp + FrameOffset::firstArgument), replacement);
  EXPECT_EQ(oopAt(fp + FrameOffset::firstArgument + 4), replacement);
  EXPECT_EQ(fetchPointerofObject(0, receiver), replacement) << "the frame receiver's fields";
  framePointer = 0;
  stackPointer = nullptr;
}

}  // namespace
}  // namespace jexlet
