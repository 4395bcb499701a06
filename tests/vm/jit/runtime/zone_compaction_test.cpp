// The code zone's allocation, freeing and compaction over entries made by hand: each has the
// prologue's abort call at missOffset and a map with one send site, so that relocation shows in the
// calls and links that must still reach the same code after the slide.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_heap.h"
#include "vm/debug/heap_checkers.h"
#include "vm/debug/jit_diagnostics.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/method_header.h"
#include "vm/jit/code_zone.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/pics.h"
#include "vm/jit/runtime_routines.h"
#include "vm/jit/send_sites.h"
#include "vm/memory/allocation.h"
#include "vm/memory/spaces.h"

namespace jexlet {
namespace {

constexpr std::uint32_t entryBytes = 128;

class Zone : public testing::Test {
 protected:
  void SetUp() override {
    heapBase = newSpaceStart;
    initializeCodeZoneFromupTo(memory, newSpaceStart);
  }

  // A method entry of 0 arguments whose map marks one send site, at the end of its code, that is
  // unlinked with the entry's selector.
  KezMethod* addEntry(std::uint32_t usage, Oop selector) {
    const Address entry = allocate(entryBytes);
    EXPECT_NE(entry, 0u);
    auto* bytes = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(entry));
    std::memset(bytes, 0x90, entryBytes);
    KezMethod* km = kezMethodAt(entry);
    std::memset(km, 0, sizeof(KezMethod));
    km->objectHeader[0] = nullHeaderForMachineCodeMethod[0];
    km->objectHeader[1] = nullHeaderForMachineCodeMethod[1];
    km->kindAndFlags = static_cast<std::uint8_t>(KezMethodKind::Method);
    setUsageCount(*km, usage);
    km->entrySize = entryBytes;
    km->methodObject = integerObjectOf(static_cast<std::int32_t>(entries.size()));
    km->methodHeader = integerObjectOf(0);
    km->selector = selector;
    bytes[missOffset - 5] = 0xE8;
    rewriteCallAttarget(entry + missOffset, methodAbortTrampolines[0]);
    const Address site = entry + kmNoCheckEntryOffset + 20;
    bytes[site - entry - 10] = 0xB9;
    bytes[site - entry - 5] = 0xE8;
    rewriteInlineCacheAttagtarget(site, bits(selector), sendTrampolines[0]);
    bytes[entryBytes - 1] = static_cast<std::uint8_t>(annotation::sendCall << 5 | 20);
    bytes[entryBytes - 2] = 0;
    entries.push_back(km);
    return km;
  }

  static Address siteOf(const KezMethod* km) { return addressOfKezMethod(km) + kmNoCheckEntryOffset + 20; }

  // The entries in address order, found by their method objects after a slide.
  static std::vector<KezMethod*> liveEntries() {
    std::vector<KezMethod*> live;
    forEachKezEntry([&live](KezMethod* km) {
      if (!isFree(*km)) live.push_back(km);
    });
    return live;
  }

  TestHeap heap;
  std::vector<KezMethod*> entries;
};

TEST_F(Zone, AllocatesInMultiplesOfEightAndKeepsACellInReserveForEveryEntry) {
  const Address first = allocate(1);
  EXPECT_EQ(first, methodZoneBase);
  EXPECT_EQ(allocate(9), first + 8);
  EXPECT_EQ(mzFreeStart, first + 24);
  // Up to the limit less one young-referrers cell per entry, the one being allocated included.
  const std::uint32_t room = limitAddress - mzFreeStart - 4 * methodCount;
  EXPECT_EQ(allocate(room & ~7u), 0u);
  EXPECT_NE(allocate((room & ~7u) - 8), 0u);
}

// Counts 0 and 7 alternate. Compaction frees the unused from the start until a quarter of the zone
// is available, halves the counts of the rest, slides them down, and relocates their calls: the
// abort call still reaches its routine, a link to a moved method reaches that method's entry, and a
// link to a freed one is returned to the send routine with the freed method's selector.
TEST_F(Zone, CompactionFreesTheUnusedSlidesTheRestAndKeepsCallsAndLinksRight) {
  const Oop selectorA = trueObject(), selectorB = falseObject();
  while (limitAddress - mzFreeStart - 4 * methodCount > entryBytes + closedPICSize + 64) {
    addEntry(entries.size() % 2 == 0 ? 0 : 7, entries.size() % 2 == 0 ? selectorA : selectorB);
  }
  const std::uint32_t quarter = (limitAddress - baseAddress) / 4;
  // The last survivor links to the one before it, and the second to the first, which goes.
  KezMethod* linkedToMoved = entries[entries.size() - 1];
  KezMethod* moved = entries[entries.size() - 2];
  setUsageCount(*moved, 7);
  linkSendAtintooffsetreceiver(siteOf(linkedToMoved), moved, kmEntryOffset, integerObjectOf(3));
  KezMethod* linkedToFreed = entries[1];
  linkSendAtintooffsetreceiver(siteOf(linkedToFreed), entries[0], kmNoCheckEntryOffset, integerObjectOf(3));
  const Oop movedMethod = moved->methodObject, linkerMethod = linkedToMoved->methodObject;
  // A closed PIC behind them: case 0 runs the moved method, case 1 an interpreted one.
  const Oop interpreted = allocateSlotsInOldSpacebytesformatclassIndex(
      2, bytesForSlots(2), byteFormatFor(ObjectFormat::CompiledMethod, 8), ClassIndex::Array);
  storePointerUncheckedofObjectwithValue(0, interpreted, methodHeaderFor({}));
  const CompileResult pic =
      kezPICSelectornumArgsCase0MethodCase1MethodtagisMNUCase(selectorA, 0, moved, interpreted, 5, false);
  addToYoungReferrers(entries[0]);
  setRefersToYoung(*entries[0], true);
  ensureInYoungReferrers(moved);

  compactKezCompiledCode();

  EXPECT_GE(limitAddress - mzFreeStart, quarter);
  const std::vector<KezMethod*> live = liveEntries();
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(addressOfKezMethod(live.front()), baseAddress);
  EXPECT_EQ(methodCount, live.size());
  // The PIC is live too; it counts among the entries but is checked below.
  KezMethod* newMoved = nullptr;
  KezMethod* newLinker = nullptr;
  for (KezMethod* km : live) {
    if (kindOf(*km) != KezMethodKind::Method) continue;
    EXPECT_EQ(callTargetFromReturnAddress(addressOfKezMethod(km) + missOffset), methodAbortTrampolines[0]);
    EXPECT_EQ(km->objectHeader[0], nullHeaderForMachineCodeMethod[0]);
    EXPECT_TRUE(usageCountOf(*km) == 3 || usageCountOf(*km) == 0) << usageCountOf(*km);
    if (km->methodObject == movedMethod) newMoved = km;
    if (km->methodObject == linkerMethod) newLinker = km;
  }
  ASSERT_NE(newMoved, nullptr);
  ASSERT_NE(newLinker, nullptr);
  ASSERT_FALSE(isCompileError(pic));
  KezMethod* newPIC = nullptr;
  forEachKezEntry([&newPIC](KezMethod* km) {
    if (kindOf(*km) == KezMethodKind::ClosedPIC) newPIC = km;
  });
  ASSERT_NE(newPIC, nullptr);
  EXPECT_LT(addressOfKezMethod(newPIC), pic);
  const Address picStart = addressOfKezMethod(newPIC);
  EXPECT_EQ(closedPICCaseTarget(newPIC, 0), addressOfKezMethod(newMoved) + kmNoCheckEntryOffset);
  EXPECT_GT(closedPICCaseTarget(newPIC, 1), picStart + firstCPICCaseOffset);
  EXPECT_LT(closedPICCaseTarget(newPIC, 1), picStart + closedPICSize);
  EXPECT_EQ(callTargetFromReturnAddress(picStart + missOffset), picAbortTrampolines[0]);
  const Address endCode = closedPICCaseJumpEnd(newPIC, 1);
  EXPECT_EQ(literalBeforeFollowingAddress(endCode + 5), picStart);
  EXPECT_EQ(callTargetFromReturnAddress(endCode + cPICEndSize), picMissTrampolines[0]);
  EXPECT_EQ(sendTargetAt(siteOf(newLinker)), addressOfKezMethod(newMoved) + kmEntryOffset);
  // The link to the freed first entry went back to the super-send routine it came from.
  bool foundUnlinked = false;
  for (KezMethod* km : live) {
    if (km->methodObject == integerObjectOf(1)) {
      EXPECT_EQ(sendTargetAt(siteOf(km)), superSendTrampolines[0]);
      EXPECT_EQ(inlineCacheTagAt(siteOf(km)), selectorA);
      foundUnlinked = true;
    }
  }
  EXPECT_TRUE(foundUnlinked);
  // The freed entry left the young referrers; the moved one is listed at its new address.
  ASSERT_EQ(youngReferrers, limitAddress - 4);
  EXPECT_EQ(*reinterpret_cast<Address*>(static_cast<std::uintptr_t>(youngReferrers)),
            addressOfKezMethod(newMoved));
}

// With the leak checker on, the heap map follows the machine code to where it moved.
TEST_F(Zone, ACompactionAtASafePointRemapsTheMovedCodeForTheLeakChecker) {
  while (limitAddress - mzFreeStart - 4 * methodCount > entryBytes + 64)
    addEntry(entries.size() % 2 * 7, nilObject());
  const Address lastBefore = addressOfKezMethod(entries.back());
  const std::uint32_t savedChecks = checkForLeaks, savedTraceFlags = traceFlags;
  checkForLeaks = LeakCheck::fullGC;
  traceFlags = 0;
  clearLeakMapAndMapAccessibleObjects();
  ASSERT_TRUE(heapMapAtWord(lastBefore));
  commenceKezCompiledCodeCompaction();
  for (const KezMethod* km : liveEntries()) EXPECT_TRUE(heapMapAtWord(addressOfKezMethod(km)));
  EXPECT_LT(mzFreeStart, lastBefore);
  EXPECT_FALSE(heapMapAtWord(lastBefore)) << "no entry starts there now";
  checkForLeaks = savedChecks;
  traceFlags = savedTraceFlags;
  clearHeapMap();
}

TEST_F(Zone, CompactionWithEverythingInUseFreesNothingAndWarns) {
  for (std::uint32_t count : {7u, 3u, 2u, 1u}) addEntry(count, nilObject());
  // Nothing is free and the zone is mostly empty: the quarter is available already.
  testing::internal::CaptureStdout();
  compactKezCompiledCode();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nhalt: no free methods; cannot compact.\n");
  const std::vector<KezMethod*> live = liveEntries();
  ASSERT_EQ(live.size(), 4u);
  std::vector<std::uint32_t> counts;
  for (const KezMethod* km : live) counts.push_back(usageCountOf(*km));
  EXPECT_EQ(counts, (std::vector<std::uint32_t>{3, 1, 1, 0}));
}

TEST_F(Zone, MethodForFindsTheEntryHoldingAnAddress) {
  KezMethod* a = addEntry(0, nilObject());
  KezMethod* b = addEntry(0, nilObject());
  EXPECT_EQ(methodFor(addressOfKezMethod(a)), a);
  EXPECT_EQ(methodFor(addressOfKezMethod(b) - 1), a);
  EXPECT_EQ(methodFor(addressOfKezMethod(b) + entryBytes - 1), b);
  EXPECT_EQ(methodFor(mzFreeStart), nullptr);
  EXPECT_EQ(methodFor(methodZoneBase - 1), nullptr);
  EXPECT_EQ(numMethodsOfType(KezMethodKind::Method), 2u);
  freeMethod(a);
  EXPECT_EQ(numMethodsOfType(KezMethodKind::Method), 1u);
  EXPECT_EQ(methodBytesFreedSinceLastCompaction, entryBytes);
}

// The routine table is in address order, ends with the zone's first method, and every routine starts
// on an 8-byte boundary after NOPs; lookups by address find the routine a byte belongs to.
TEST_F(Zone, RoutinesLieInTableOrderOnEightByteBoundariesAndAreFoundByAddress) {
  ASSERT_EQ(trampolineTableIndex, 2 * numTrampolines);
  EXPECT_STREQ(trampolineAddresses[numTrampolines - 1].name, "methodZoneBase");
  EXPECT_EQ(trampolineAddresses[numTrampolines - 1].address, methodZoneBase);
  EXPECT_STREQ(codeEntryNameFor(sendTrampolines[3]), "ceSendNArgs");
  for (std::uint32_t i = 0; i + 1 < numTrampolines; ++i) {
    const Address start = trampolineAddresses[i].address, next = trampolineAddresses[i + 1].address;
    EXPECT_EQ(start % 8, 0u) << trampolineAddresses[i].name;
    ASSERT_LT(start, next) << trampolineAddresses[i].name;
    EXPECT_EQ(codeEntryFor(start), start);
    EXPECT_EQ(codeEntryFor(next - 1), start);
    EXPECT_STREQ(whereIsMaybeCodeThing(next - 1), " is in generated runtime");
  }
  EXPECT_EQ(codeEntryFor(methodZoneBase), 0u);
  EXPECT_EQ(whereIsMaybeCodeThing(codeBase - 1), nullptr);
  ensureInYoungReferrers(addEntry(0, nilObject()));
  EXPECT_STREQ(whereIsMaybeCodeThing(methodZoneBase), " is in generated methods");
  EXPECT_STREQ(whereIsMaybeCodeThing(mzFreeStart), " is in code zone");
  EXPECT_STREQ(whereIsMaybeCodeThing(limitAddress - 1), " is in young referrers");
}

TEST_F(Zone, ConstituentsNameEveryRoutineAndLiveEntry) {
  addEntry(0, trueObject());
  freeMethod(addEntry(0, falseObject()));
  const Oop constituents = kezCodeConstituents();
  ASSERT_NE(constituents, noObject);
  ASSERT_EQ(numSlotsOf(constituents), 2 * (numTrampolines + 3 + 1));
  const Oop first = fetchPointerofObject(0, constituents);
  EXPECT_EQ(std::string(firstFixedField<char>(first), numBytesOf(first)), "KezCode");
  EXPECT_EQ(fetchPointerofObject(2 * (numTrampolines + 1), constituents), integerObjectOf(0));
  const Oop last = fetchPointerofObject(2 * (numTrampolines + 3), constituents);
  EXPECT_EQ(std::string(firstFixedField<char>(last), numBytesOf(last)), "KCEnd");
}

// One line an entry: its extent, its kind with the method or the case count, and its selector.
TEST_F(Zone, EntryLinesSayWhatEachEntryIsAndItsSelector) {
  const Oop selector = instantiateClassindexableSize(classString(), 4);
  std::memcpy(firstFixedField<char>(selector), "foo:", 4);
  const KezMethod* method = addEntry(0, selector);
  const Oop mnuMethod = allocateSlotsInOldSpacebytesformatclassIndex(
      2, bytesForSlots(2), byteFormatFor(ObjectFormat::CompiledMethod, 8), ClassIndex::Array);
  ASSERT_NE(kezMNUPICSelectormethodOperandnumArgs(trueObject(), mnuMethod, 0), 0u);
  ASSERT_FALSE(isCompileError(kezOpenPICSelectornumArgs(nilObject(), 0)));
  testing::internal::CaptureStdout();
  printKezMethods();
  const std::string text = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  ASSERT_EQ(lines.size(), 3u) << text;
  char extent[64];
  std::snprintf(extent, sizeof extent, "0x%x <-> ", addressOfKezMethod(method));
  EXPECT_NE(lines[0].find(extent), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(": method: "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find(" prim "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" selector: "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 5), " foo:") << lines[0];
  EXPECT_NE(lines[1].find(": Closed PIC N: 1 selector: "), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(": Open PIC  selector: "), std::string::npos) << lines[2];
  EXPECT_EQ(lines[2].substr(lines[2].size() - 6), " (nil)") << lines[2];
}

}  // namespace
}  // namespace jexlet
