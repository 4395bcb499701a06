// The stack printers that tools and the crash report call by name: every frame of a page from its
// base up, or of every page in use, most recently used first; in full or one line each.

#include <vector>

#include "vm/host.h"
#include "vm/interpreter/diagnostics.h"
#include "vm/interpreter/frames.h"
#include "vm/primitives/vm_state.h"

namespace jexlet {
namespace {

std::vector<Address> framesOfPageFromBase(const StackPage* page) {
  std::vector<Address> frames;
  for (Address fp = page == stackPage.load() ? framePointer : page->headFP; fp != 0; fp = frameCallerFP(fp))
    frames.insert(frames.begin(), fp);
  return frames;
}

void printPage(const StackPage* page, bool brief) {
  for (const Address fp : framesOfPageFromBase(page)) {
    if (!brief) {
      printFrame(fp);
      continue;
    }
    jxPrintf("%08x ", fp);
    shortPrintOop(frameMethod(fp));
  }
}

void printPagesInUse(bool brief) {
  if (stackLimit.load() == 0) return;
  const StackPage* const start = mostRecentlyUsedPage;
  const StackPage* page = start;
  do {
    if (!isFree(page)) {
      jxPrintf("page %08x\n", addressOf(page));
      printPage(page, brief);
    }
    page = page->prevPage;
  } while (page != start);
}

}  // namespace

void printFramesInPage(StackPage* page) { printPage(page, false); }
void shortPrintFramesInPage(StackPage* page) { printPage(page, true); }
void printFramesOnStackPageListInUse() { printPagesInUse(false); }
void shortPrintFramesOnStackPageListInUse() { printPagesInUse(true); }

}  // namespace jexlet
