// Every activation lives as a frame on one of a fixed set of stack pages, carved from the native stack
// when the interpreter first starts. Pages are kept in a ring ordered by use; a new page is the least
// recently used one, whose frames are first turned into contexts. A page's stackLimit doubles as the
// interrupt flag: all ones there makes the next activation or backward jump take the slow path.
#pragma once

#include "vm/interpreter/frames.h"

namespace jexlet {

// Shared with the collector, the JIT and the image by field order.
struct StackPage {
  std::atomic<Address> stackLimit;
  Address headSP;
  Address headFP;
  Address baseFP;       // 0 while free
  Address baseAddress;  // the highest word: the base frame's caller context
  Address realStackLimit;
  Address lastAddress;  // just below the lowest word
  std::int32_t trace;
  StackPage* nextPage;  // toward newer pages
  StackPage* prevPage;
};
static_assert(sizeof(StackPage) == 40);

inline std::uint32_t numStackPages;
inline std::uint32_t desiredNumStackPages;
inline constexpr std::uint32_t defaultNumStackPages = 160;
inline constexpr std::uint32_t minNumStackPages = 4;
inline std::uint32_t bytesPerPage;
inline std::uint32_t pageShift;  // bytesPerPage is a power of two
inline StackPage* pages;
inline Address stackBasePlus1;
inline StackPage* mostRecentlyUsedPage;
inline std::atomic<StackPage*> stackPage;
inline std::uint32_t overflowLimit;
inline std::uint32_t stackPageHeadroom;

// Frames may use 512 bytes above a page's limit; below it lie one largest frame and the headroom.
inline constexpr std::uint32_t stackLimitOffset = 284;
inline constexpr std::uint32_t frameRoomAboveLimit = 512;

std::uint32_t stackPageByteSize();
std::uint32_t highBit(std::uint32_t n);
// The bytes of native stack the zone needs.
std::uint32_t stackZoneBytes();
// Lays the pages out over zeroed memory of stackZoneBytes() bytes.
void initializeStackPagesAt(Address zone);

inline bool isFree(const StackPage* page) { return page->baseFP == 0; }
inline std::uint32_t pageIndexFor(Address pointer) { return (pointer - stackBasePlus1) >> pageShift; }
inline StackPage* stackPageFor(Address pointer) { return &pages[pageIndexFor(pointer)]; }
// True for an aligned address inside the pages.
bool isStackAddress(Address pointer);

void markStackPageMostRecentlyUsed(StackPage* page);
void markStackPageNextMostRecentlyUsed(StackPage* page);
void freeStackPage(StackPage* page);
// The least recently used page, emptied first when it is in use.
StackPage* newStackPage();
// Makes page the running one; its limit goes into stackLimit unless a check is pending.
void setStackPageAndLimit(StackPage* page);

std::uint32_t minimumUnusedHeadroom();
// Prints the page size, the room below each page's limit and the least of it ever left untouched.
void reportMinimumUnusedHeadroom();

// Walking the frames of one page.
bool isFrameonPage(Address fp, const StackPage* page);
Address findFrameAboveinPage(Address fp, const StackPage* page);
Address findSPOfon(Address fp, const StackPage* page);
// Fatal when fp is not on the page.
Address checkedFindFrameAboveinPage(Address fp, const StackPage* page);

}  // namespace jexlet
