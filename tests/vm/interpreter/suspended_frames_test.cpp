// Frames laid out by hand on a real stack page: marking traces a page through the contexts that
// reach it and frees it when none does, an image segment writes such a context as its frame shows
// it, a reference path may pass through a frame that has no context yet, the printers show frames
// and contexts without changing them, and a context that cannot resume stops claiming a pc.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_heap.h"
#include "vm/interpreter/context_access.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/diagnostics.h"
#include "vm/interpreter/method_header.h"
#include "vm/interpreter/path_search.h"
#include "vm/memory/allocation.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/image_segments.h"
#include "vm/memory/remembered_set.h"
#include "vm/primitives/stack_access.h"

namespace jexlet {
namespace {

// Four stack pages over a zone of the test's own; page 1 holds a suspended base frame of no
// arguments with two words on its stack, married to a context.
class SuspendedFrame : public testing::Test {
 protected:
  TestHeap heap;
  std::vector<std::uint8_t> zone;
  StackPage* page = nullptr;
  Oop method = noObject;
  Address fp = 0;
  Oop context = noObject;

  SuspendedFrame() {
    numStackPages = minNumStackPages;
    zone.resize(stackZoneBytes() + 64);
    initializeStackPagesAt(addressOf(zone.data()));
    stackLimit = pages[0].realStackLimit;

    method = allocateSlotsInOldSpacebytesformatclassIndex(
        2, 16, byteFormatFor(ObjectFormat::CompiledMethod, 4), ClassIndex::HiddenPointers);
    storePointerUncheckedofObjectwithValue(0, method, methodHeaderFor({.temporaryCount = 0}));
    storePointerUncheckedofObjectwithValue(1, method, Oop{0x7C707070});  // bytecodes

    // A suspended base frame of no arguments with two words on its stack.
    page = &pages[1];
    fp = page->baseAddress - 16;
    oopAt(page->baseAddress) = nilObject();  // the caller context
    oopAt(fp + FrameOffset::firstArgument) = integerObjectOf(5);
    wordAt(fp + FrameOffset::callerSavedIP) = ceBaseFrameReturnTrampoline;
    wordAt(fp + FrameOffset::callerFP) = 0;
    oopAt(fp + FrameOffset::method) = method;
    oopAt(fp + FrameOffset::context) = nilObject();
    iframeFlags(fp) = 0;
    wordAt(fp + FrameOffset::savedIP) = 0;
    oopAt(fp + FrameOffset::receiver) = integerObjectOf(5);
    oopAt(fp + FrameOffset::firstTemporary) = integerObjectOf(11);
    oopAt(fp + FrameOffset::firstTemporary - 4) = integerObjectOf(22);
    const Address sp = fp + FrameOffset::firstTemporary - 4;
    wordAt(sp - 4) = bits(method) + baseHeaderSize + 4;  // resumes at its second bytecode
    page->baseFP = page->headFP = fp;
    page->headSP = sp - 4;
    context = marryFrameSP(fp, sp);
  }
  // A frame called from the base frame, the page's head now; it has no arguments and an empty stack.
  Address pushCallee() {
    const Address callee = fp - 36;
    oopAt(callee + FrameOffset::firstArgument) = integerObjectOf(5);  // its receiver, pushed by the caller
    wordAt(callee + FrameOffset::callerSavedIP) = bits(method) + baseHeaderSize + 4;
    wordAt(callee + FrameOffset::callerFP) = fp;
    oopAt(callee + FrameOffset::method) = method;
    oopAt(callee + FrameOffset::context) = nilObject();
    iframeFlags(callee) = 0;
    wordAt(callee + FrameOffset::savedIP) = 0;
    oopAt(callee + FrameOffset::receiver) = integerObjectOf(5);
    const Address sp = callee + FrameOffset::receiver;
    wordAt(sp - 4) = bits(method) + baseHeaderSize + 4;
    page->headFP = callee;
    page->headSP = sp - 4;
    return callee;
  }
  ~SuspendedFrame() override {
    stackLimit = 0;
    pages = nullptr;
  }
};

TEST_F(SuspendedFrame, AMarriedContextIsWrittenToASegmentAsItsFrameShowsIt) {
  const Oop roots = instantiateClassindexableSize(classArray(), 1);
  storePointerofObjectwithValue(0, roots, context);
  const Oop segment = instantiateClassindexableSize(classBitmap(), 1000);
  const Oop outPointers = instantiateClassindexableSize(classArray(), 100);
  ASSERT_EQ(storeImageSegment(roots, segment, outPointers), PrimitiveFailureCode::None);

  // The copies: the roots Array, then the others; the context is the one of format 3.
  const std::uint32_t* words = firstFixedField<std::uint32_t>(segment);
  const std::uint32_t* copy = nullptr;
  for (std::uint32_t at = 2; at + 2 < numSlotsOf(segment);) {
    const std::uint32_t slots = words[at + 1] >> numSlotsHalfShift;
    if ((words[at] >> formatShift & formatMask) == bits(ObjectFormat::FixedAndIndexable))
      copy = &words[at + 2];
    at += 2 + bodyBytesForSlots(slots) / 4;
  }
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Oop{copy[ContextSlot::stackPointer]}, integerObjectOf(2));
  EXPECT_EQ(Oop{copy[ContextSlot::pc]}, integerObjectOf(6)) << "the frame's bytecode pc: its second bytecode";
  EXPECT_EQ(Oop{copy[ContextSlot::firstTemporary]}, integerObjectOf(11));
  EXPECT_EQ(Oop{copy[ContextSlot::firstTemporary + 1]}, integerObjectOf(22));
  EXPECT_EQ(copy[ContextSlot::sender], copy[ContextSlot::firstTemporary + 2]) << "nil, an out-pointer";
}

TEST_F(SuspendedFrame, APathThroughAFrameAnswersItsNewContext) {
  const Oop target = instantiateClassindexableSize(classArray(), 0);
  // The base frame, unmarried now, holds the target in its first stack word.
  iframeFlags(fp) = 0;
  oopAt(fp + FrameOffset::context) = nilObject();
  oopAt(fp + FrameOffset::firstTemporary) = target;
  const Address callee = pushCallee();
  const Oop calleeContext = marryFrameSP(callee, callee + FrameOffset::receiver);
  storePointerofObjectwithValue(27, specialObjectsOop, calleeContext);
  const Oop path = instantiateClassindexableSize(classArray(), 2000);
  Oop stack[3] = {falseObject(), path, target};  // the top first
  stackPointer = stack;
  argumentCount = 2;
  primFailCode = PrimitiveFailureCode::None;
  primitivePathToUsing();
  ASSERT_FALSE(failed()) << static_cast<int>(primFailCode);
  EXPECT_EQ(stackPointer, &stack[2]);
  EXPECT_EQ(stack[2], path);
  stackPointer = nullptr;
  EXPECT_EQ(fetchPointerofObject(0, path), specialObjectsOop);
  EXPECT_EQ(fetchPointerofObject(1, path), calleeContext);
  ASSERT_TRUE(frameHasContext(fp)) << "the caller's frame was married for the path";
  EXPECT_EQ(fetchPointerofObject(2, path), frameContext(fp));
  EXPECT_EQ(fetchPointerofObject(3, path), nilObject());
}

TEST_F(SuspendedFrame, APageIsFreedWhenNothingReachesItsFrames) {
  addGCRoot(&context);
  fullGC();
  EXPECT_FALSE(isFree(page)) << "reached through its context";
  EXPECT_FALSE(isWidowedContext(context));
  removeGCRoot(&context);
  context = noObject;
  fullGC();
  EXPECT_TRUE(isFree(page));
}

template <class Print>
std::string printed(Print print) {
  testing::internal::CaptureStdout();
  print();
  return testing::internal::GetCapturedStdout();
}

std::string hex(Address address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", address);
  return text;
}

TEST_F(SuspendedFrame, PrintersShowFramesAndContextsAndChangeNothing) {
  const std::string chain = printed([&] { printCallStackOf(context); });
  EXPECT_NE(chain.find(hex(fp) + " I SmallInteger>(nil) 0xb=5\n"), std::string::npos) << chain;
  const std::string married = printed([&] { shortPrintContext(context); });
  EXPECT_NE(married.find(" I ("), std::string::npos) << married;
  EXPECT_NE(married.find(hex(fp) + ") SmallInteger>(nil)"), std::string::npos) << married;
  const std::string frame = printed([&] { printFrame(fp); });
  for (const char* label : {"(caller ctxt", "rcvr/clsr", "caller ip", "saved fp", "method",
                            ":intfrm flags:", "context", "saved ip", "receiver", "stck", "frame ip"})
    EXPECT_NE(frame.find(label), std::string::npos) << label << " in\n" << frame;
  EXPECT_NE(frame.find("=11 (0xb)\n"), std::string::npos) << "the first stack word\n" << frame;
  EXPECT_NE(frame.find("(pc 6)"), std::string::npos) << "it resumes at its second bytecode\n" << frame;

  freeStackPage(page);  // the frame is gone, so the context is a widow
  const Oop sender = fetchPointerofObject(ContextSlot::sender, context);
  EXPECT_NE(printed([&] { shortPrintContext(context); }).find(" w "), std::string::npos);
  EXPECT_EQ(fetchPointerofObject(ContextSlot::sender, context), sender) << "printing kills no widow";
  EXPECT_TRUE(isWidowedContext(context));
  EXPECT_EQ(fetchPointerofObject(ContextSlot::sender, context), nilObject());
}

// A module that asks for an argument past the primitive's is told on standard error, and the call
// stack it was asked from is printed.
TEST_F(SuspendedFrame, AnArgumentPastThePrimitivesShowsTheCallStack) {
  stackPage = page;
  framePointer = fp;
  argumentCount = 0;
  testing::internal::CaptureStderr();
  Oop answer = nilObject();
  const std::string chain = printed([&] { answer = methodArg(0); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[VM]: Attempt to access method args beyond range\n");
  EXPECT_EQ(answer, Oop{0});
  EXPECT_EQ(primFailCode, PrimitiveFailureCode::Generic);
  EXPECT_NE(chain.find(hex(fp) + " I SmallInteger>(nil)"), std::string::npos) << chain;
  primFailCode = PrimitiveFailureCode::None;
  stackPage = nullptr;
  framePointer = 0;
}

TEST_F(SuspendedFrame, AContextThatCannotResumeLosesItsPcWhenItsStackIsSet) {
  divorceFramesIn(page);
  ASSERT_FALSE(isMarriedOrWidowedContext(context));
  storePointerofObjectwithValue(ContextSlot::pc, context, integerObjectOf(-1));  // cannot resume
  EXPECT_TRUE(externalInstVarofContextput(ContextSlot::stackPointer, context, integerObjectOf(1)));
  EXPECT_EQ(fetchPointerofObject(ContextSlot::pc, context), nilObject());
  storePointerofObjectwithValue(ContextSlot::pc, context, integerObjectOf(-1));
  EXPECT_EQ(externalInstVarofContext(ContextSlot::pc, context), nilObject());
  EXPECT_EQ(fetchPointerofObject(ContextSlot::pc, context), nilObject()) << "the read stores what it maps";
}

}  // namespace
}  // namespace jexlet
