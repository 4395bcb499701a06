/*
 * Carves a block of memory into equal stack pages and keeps them in a ring ordered by use. From
 * mostRecentlyUsedPage, nextPage leads first to the free pages, then from the least recently used
 * page to newer ones. That is why newStackPage looks just one step ahead, and setStackPageAndLimit
 * then moves the chosen page to the front. The remaining functions walk a page's frames from
 * headFP through the caller links.
 */
#include "vm/interpreter/stack_pages.h"

#include <algorithm>

#include "vm/host.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/event_checks.h"
#include "vm/memory/collector_hooks.h"

namespace jexlet {

// Answers the position of the highest set bit counted from 1, and 0 for 0. For 10 the steps 2 and
// 1 succeed, giving 2 + 1 + 1 = 4.
std::uint32_t highBit(std::uint32_t n) {
  std::uint32_t position = 0;
  for (std::uint32_t step = 16; step > 0; step /= 2) {
    if (n >> step) {
      n >>= step;
      position += step;
    }
  }
  return n == 0 ? position : position + 1;
}

// A power of two, so that finding a frame's page is a shift, and large enough that the limit always
// lies frameRoomAboveLimit bytes below the base with a largest frame and the headroom under it.
std::uint32_t stackPageByteSize() {
  if (stackPageHeadroom == 0) stackPageHeadroom = osKezStackPageHeadroom();
  const std::uint32_t needed = stackPageHeadroom + frameRoomAboveLimit + stackLimitOffset;
  // Subtracting 1 keeps an exact power of two from doubling: 4096 stays 4096, while 4097 becomes
  // 8192.
  const std::uint32_t size = 1u << (highBit(needed - 1));
  return size;
}

std::uint32_t stackZoneBytes() { return (stackPageByteSize() + sizeof(StackPage)) * numStackPages + 4 + 16; }

void initializeStackPagesAt(Address zone) {
  zone = (zone + 15) & ~15u;
  bytesPerPage = stackPageByteSize();
  pageShift = highBit(bytesPerPage) - 1;
  // The last page's base word occupies the 4 bytes just past the pages, so the descriptors start
  // after it.
  pages = pointerAt<StackPage>(zone + bytesPerPage * numStackPages + 4);
  for (std::uint32_t i = 0; i < numStackPages; ++i) {
    StackPage& page = pages[i];
    page.lastAddress = zone + i * bytesPerPage;
    page.baseAddress = page.lastAddress + bytesPerPage;
    page.realStackLimit = page.baseAddress - frameRoomAboveLimit;
    page.stackLimit = page.realStackLimit;
    page.baseFP = 0;
    page.headFP = page.headSP = 0;
    page.trace = -1;
    page.nextPage = &pages[(i + 1) % numStackPages];
    page.prevPage = &pages[(i + numStackPages - 1) % numStackPages];
  }
  // A page owns its base word but not lastAddress. With 4096-byte pages, zone + 4096 gives 4095 >>
  // 12 = 0 and zone + 4100 gives page 1.
  stackBasePlus1 = zone + 1;
  overflowLimit = (pages[0].baseAddress - pages[0].realStackLimit) * 3 / 5;
  mostRecentlyUsedPage = &pages[0];
  stackPage = nullptr;
}

bool isStackAddress(Address pointer) {
  return (pointer & 3) == 0 && pointer > pages[0].lastAddress &&
         pointer <= pages[numStackPages - 1].baseAddress;
}

static void unlink(StackPage* page) {
  page->prevPage->nextPage = page->nextPage;
  page->nextPage->prevPage = page->prevPage;
}
static void insertAfter(StackPage* page, StackPage* before) {
  page->prevPage = before;
  page->nextPage = before->nextPage;
  before->nextPage->prevPage = page;
  before->nextPage = page;
}

void markStackPageMostRecentlyUsed(StackPage* page) {
  if (page == mostRecentlyUsedPage) return;
  // The page right after the front one needs no relinking: moving the front pointer to it already
  // makes it the newest.
  if (page != mostRecentlyUsedPage->nextPage) {
    unlink(page);
    insertAfter(page, mostRecentlyUsedPage);
  }
  mostRecentlyUsedPage = page;
}

void markStackPageNextMostRecentlyUsed(StackPage* page) {
  if (page->nextPage == mostRecentlyUsedPage) return;
  unlink(page);
  insertAfter(page, mostRecentlyUsedPage->prevPage);
}

void freeStackPage(StackPage* page) {
  page->baseFP = 0;
  if (page == mostRecentlyUsedPage) {
    mostRecentlyUsedPage = page->prevPage;
    return;
  }
  // Free pages stay together behind the front page, so one that follows a free page is already in
  // place.
  if (isFree(page->prevPage)) return;
  unlink(page);
  insertAfter(page, mostRecentlyUsedPage);
}

StackPage* newStackPage() {
  StackPage* page = mostRecentlyUsedPage->nextPage;
  if (!isFree(page)) divorceFramesIn(page);
  return page;
}

void setStackPageAndLimit(StackPage* page) {
  stackPage = page;
  Address expected = stackLimit.load();
  // Another thread may force the limit at any moment. A failed exchange reloads expected, and the
  // loop ends without overwriting a forced limit.
  while (expected != forcedStackLimit &&
         !stackLimit.compare_exchange_weak(expected, page->stackLimit.load())) {
  }
  markStackPageMostRecentlyUsed(page);
}

// Counts the zero words at the low end of each page, which works because the zone starts zeroed
// and stacks grow down. If the first nonzero word is at lastAddress + 104, 100 bytes were unused.
std::uint32_t minimumUnusedHeadroom() {
  std::uint32_t least = pages[0].baseAddress - pages[0].lastAddress;
  for (std::uint32_t i = 0; i < numStackPages; ++i) {
    Address address = pages[i].lastAddress;
    while (address + 4 <= pages[i].baseAddress && wordAt(address + 4) == 0) address += 4;
    least = std::min(least, address - pages[i].lastAddress);
  }
  return least;
}

void reportMinimumUnusedHeadroom() {
  const std::uint32_t usable = bytesPerPage - frameRoomAboveLimit - stackLimitOffset;
  jxPrintf("stack page bytes %ld available headroom %ld minimum unused headroom %ld\n",
           static_cast<long>(bytesPerPage), static_cast<long>(usable),
           static_cast<long>(minimumUnusedHeadroom()));
}

bool isFrameonPage(Address fp, const StackPage* page) {
  for (Address frame = page->headFP; frame != 0; frame = frameCallerFP(frame)) {
    if (frame == fp) return true;
  }
  return false;
}

// Answers 0 both for the head frame, which has none above it, and for a frame not found; the
// checked variant tells these apart.
Address findFrameAboveinPage(Address fp, const StackPage* page) {
  Address above = 0;
  for (Address frame = page->headFP; frame != 0; frame = frameCallerFP(frame)) {
    if (frame == fp) return above;
    above = frame;
  }
  return 0;
}

Address checkedFindFrameAboveinPage(Address fp, const StackPage* page) {
  if (!isFrameonPage(fp, page)) error("did not find theFP in stack page");
  return findFrameAboveinPage(fp, page);
}

Address findSPOfon(Address fp, const StackPage* page) {
  if (fp == page->headFP) {
    // A page that is not running has one more word on top of its head frame's stack, which adding
    // 4 skips.
    const Address sp = page == stackPage.load() ? page->headSP : page->headSP + 4;
    return page->headSP < page->headFP ? sp : frameReceiverOffset(fp);
  }
  return frameCallerSP(checkedFindFrameAboveinPage(fp, page));
}

std::uint32_t numStackPagesForReserve() { return numStackPages == 0 ? defaultNumStackPages : numStackPages; }

}  // namespace jexlet
