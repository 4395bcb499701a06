// The collectors own the heap, but two layers above hold object pointers that no heap walk can see:
// the interpreter (its variables, and the frames on its stack pages) and the JIT (references compiled
// into machine code). Those layers define the functions below; the object memory calls them at fixed
// moments of a scavenge, a full collection and a become, and nowhere else.
//
// A root walk hands the visitor every word that holds an object pointer, and skips words that are 0.
// The visitor may replace the word (a moved object, the end of a forwarding chain). The walker then
// moves whatever derives from that word: a saved instruction pointer into a method moves by as much
// as the method did. Return addresses into machine code, frame links and flags are not oops and
// are never visited. One frame walker in the interpreter serves every walk.
#pragma once

#include <cstdint>

#include "vm/memory/failure_code.h"
#include "vm/memory/oop.h"

namespace jexlet {

// What the collection in progress is. Scavenges pass 3; 2 is a scavenge too but nothing passes it.
enum class GCMode : std::uint32_t { None = 0, Full = 1, QuietScavenge = 2, Scavenge = 3, Become = 4 };

class RootVisitor {
 public:
  virtual void visitRoot(Oop& root) = 0;

 protected:
  ~RootVisitor() = default;
};

// The interpreter.

// Stores the interpreter's frame and stack pointers into the active stack page's head pointers,
// so that a walk of the stack pages sees the current frame.
void writeBackActiveStackPage();

// The interpreter's own variables: the current method (and instruction pointer), newMethod, the
// profiler's and the long-running-primitive watch's objects, tempOop and tempOop2, the suspended
// contexts and methods of every callback level, and the object words of the trace logs.
void visitInterpreterVariables(RootVisitor& visitor);

// Every oop in every stack page in use: each frame's receiver, arguments, temporaries, stack
// contents, context and method (for a machine-code frame the method its code serves), and each
// page's base words.
void visitStackPages(RootVisitor& visitor);

// Marking reaches stack pages through the contexts married to their frames. The trace state of every
// page starts unreached; markAndTraceActiveStackPages traces the active page and the pages of its
// base callers' contexts; the marker reports each context it scans; the pages so reached are traced
// by markAndTraceUntracedReachableStackPages, which answers whether it traced any; at the end the
// pages still unreached are freed.
void markAndTraceActiveStackPages(RootVisitor& marker);
void setTraceFlagOnContextsFramesPageIfNeeded(Oop context);
bool markAndTraceUntracedReachableStackPages(RootVisitor& marker);
void freeUntracedStackPages();

// Image segments write a context married to a live frame as the frame shows it: the count of its
// slots that hold oops (its stack pointer plus the fixed slots), 0 when no live frame holds it; and
// each of those slots, the pc a bytecode pc. Reading the sender may marry the caller's frame.
std::uint32_t liveFrameSlotCountOfContext(Oop context);
Oop liveFrameSlotOfContext(Oop context, std::uint32_t index);
// The pc of any context as the image reads it: a machine-code pc, which means nothing once the code
// is gone, is mapped to its bytecode pc.
Oop bytecodePCOfContext(Oop context);

// A copy of a method context that keeps its frame's state; become copies contexts with it.
Oop cloneContext(Oop context);

// Empties the method cache (and its probe memo) and the at-cache.
void flushMethodCache();
// Invalidates the method-cache entries that name an object in new space, and empties the at-cache.
void flushMethodCacheEntriesInNewSpace();
void flushAtCache();

// Logs the start of a collection in the trace logs, as the trace flags ask.
void traceCollectionStart(GCMode mode);
// After every collection and become: forgets the memos of block methods found (not) compilable and
// signals the collection semaphore.
void interpreterPostGCAction(GCMode mode);

// The primitive being run: its receiver and arguments lie on the interpreter's stack from the top
// word up, the receiver deepest. Allocation leaves a failure code through setPrimitiveFailureCode;
// the retry after a failure follows forwarders among these words.
Oop* primitiveStackTop();
std::int32_t primitiveArgumentCount();
void setPrimitiveFailureCode(PrimitiveFailureCode code);

// Makes the next event check happen soon: allocation asks for a scavenge this way.
void forceInterruptCheck();
// Eden keeps room for turning every frame of every stack page into a context.
std::uint32_t numStackPagesForReserve();

// The JIT.

// After a collection or become: updates the references compiled into machine code.
void mapObjectReferencesInMachineCode(GCMode mode);
// Full collection: marks what run-time routines, machine-code methods of marked methods and live
// open PICs refer to, through markAndTrace.
void markAndTraceMachineCodeOfMarkedMethods();
// Frees machine code whose method or selector marking did not reach.
void freeUnmarkedMachineCode();
// Returns every linked send to the unlinked state.
void unlinkAllSends();
// Become: follows forwarded method objects of machine-code methods; unlinks sends to forwarded
// classes; puts every machine-code method on the young-referrers list.
void followForwardedMethods();
void unlinkSendsToForwardedClasses();
// Become exchanged two objects in place, and with a compiled method's body the link to its machine
// code: each link's machine code learns the method that holds it now, and every send is unlinked.
void followMachineCodeExchangedInPlace(Oop a, Oop b);
void addAllToYoungReferrers();
void kezitPostGCAction(GCMode mode);

// The header word of a compiled method whose slot 0 points at its machine code instead.
Oop methodHeaderOfMachineCode(Address kezMethod);

}  // namespace jexlet
