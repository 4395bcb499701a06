// The image sees activations as MethodContexts; the interpreter runs them as frames. A context is made
// for a frame only when something asks for it. While both exist they are married: the context's
// sender slot holds the frame pointer + 1 and its pc slot the caller frame pointer + 1 (both read as
// SmallIntegers), and the frame holds the truth. Divorce writes a frame into its context; a single
// context gets a frame again by a base frame on a fresh page. A married-looking context whose frame
// has gone is widowed and reads as dead.
#pragma once

#include "vm/interpreter/stack_pages.h"

namespace jexlet {

Oop marryFrameSP(Address fp, Address sp);
// The frame's context, married first when it has none.
Oop ensureFrameIsMarriedSP(Address fp, Address sp);
void divorceFramesIn(StackPage* page);
void divorceAllFrames();
void updateStateOfSpouseContextForFrameWithSP(Address fp, Address sp);
StackPage* makeBaseFrameFor(Oop context);
void marryContextInNewStackPageAndInitializeInterpreterRegisters(Oop context);
// 0 when the context cannot be returned to.
Address establishFrameForContextToReturnTo(Oop context);
Address moveFramesInthroughtoPage(StackPage* page, Address fp, StackPage* newPage);
void handleStackOverflow();
Address storeSenderOfFramewithValue(Address fp, Oop context);
Address externalEnsureIsBaseFrame(Address fp);
void externalDivorceFrameandContext(Address fp, Oop context);

bool isMarriedOrWidowedContext(Oop context);
Address frameOfMarriedContext(Oop context);
// Tests, and kills a widow (sender and pc nil).
bool isWidowedContext(Oop context);
bool isStillMarriedContext(Oop context);
// The same test without killing a widow; currentFP stands for the running page's head when not 0.
bool checkIsStillMarriedContextcurrentFP(Oop context, Address currentFP);
bool isLiveContext(Oop context);
// Whether a context that has no frame can be given one and run: it has a pc, a compiled method and,
// for a block, a closure that gives its argument count.
bool isResumableContext(Oop context);
// The caller context of a base frame.
Oop frameCallerContext(Address fp);
void frameCallerContextput(Address fp, Oop context);

inline Address overflowedPage;
inline std::uint32_t extraFramesToMoveOnOverflow;
inline std::uint64_t statStackOverflow;
inline std::uint64_t statStackPageDivorce;

}  // namespace jexlet
