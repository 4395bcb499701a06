// The code zone is one executable range below heapBase. Its bottom holds the run-time routines,
// generated once at load; above them lie the entries, each a machine-code method (with its blocks),
// a closed PIC or an open PIC, allocated upwards from mzFreeStart; the young-referrers list grows
// downwards from the zone's limit. Entries are freed in place and disappear only when a compaction
// slides the survivors down, so a walk can always step from one entry to the next by its size.
//
// Every entry starts with a 32-byte KezMethod header, read by generated code, the interpreter, the
// collector and the crash report. Its first two words make the entry look like an object to heap
// code; during a compaction they hold the entry's pending displacement instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/memory/oop.h"

namespace jexlet {

enum class KezMethodKind : std::uint8_t { Free = 1, Method = 2, Block = 3, ClosedPIC = 4, OpenPIC = 5 };

// Byte 9 of both headers.
namespace kez_flags {
inline constexpr std::uint8_t kindMask = 0x07;
inline constexpr std::uint8_t refersToYoung = 0x08;
inline constexpr std::uint8_t hasMNUCase = 0x10;
inline constexpr std::uint8_t usageCountShift = 5;
inline constexpr std::uint8_t usageCountMask = 0xE0;
inline constexpr std::uint8_t maxUsageCount = 7;
}  // namespace kez_flags

// The 16-bit word at offset 10: bit 0 says the code reads the method's penultimate literal; bits
// 4-15 hold the stack-check offset of a method or block, or the number of cases of a closed PIC.
namespace kez_check_word {
inline constexpr std::uint16_t usesPenultimateLiteral = 0x0001;
inline constexpr std::uint16_t offsetShift = 4;
inline constexpr std::uint16_t offsetMask = 0xFFF0;
}  // namespace kez_check_word

struct KezMethod {
  std::uint32_t objectHeader[2];
  std::uint8_t numArgs;
  std::uint8_t kindAndFlags;
  std::uint16_t checkWord;
  std::uint16_t entrySize;  // header, code and map; a multiple of 8
  std::uint16_t blockEntryOffset;
  Oop methodObject;  // methods: the compiled method; open PICs: the next open PIC; closed PICs: 0
  Oop methodHeader;  // methods: the compiled method's own header word; PICs: 0
  Oop selector;
  std::uint32_t unused;
};
static_assert(sizeof(KezMethod) == 32);
static_assert(offsetof(KezMethod, numArgs) == 8 && offsetof(KezMethod, kindAndFlags) == 9);
static_assert(offsetof(KezMethod, checkWord) == 10 && offsetof(KezMethod, entrySize) == 12);
static_assert(offsetof(KezMethod, blockEntryOffset) == 14 && offsetof(KezMethod, methodObject) == 16);
static_assert(offsetof(KezMethod, methodHeader) == 20 && offsetof(KezMethod, selector) == 24);

// Precedes every block's entry inside its home method; bytes 8 to 11 read as those of a KezMethod.
struct KezBlockHeader {
  std::uint16_t homeOffset;  // this header's address minus the home KezMethod's
  std::uint16_t startpc;     // the block's first bytecode, counted from 0 at the method's first slot
  std::uint32_t unused;
  std::uint8_t numArgs;
  std::uint8_t kindAndFlags;
  std::uint16_t checkWord;
};
static_assert(sizeof(KezBlockHeader) == 12);
static_assert(offsetof(KezBlockHeader, startpc) == 2 && offsetof(KezBlockHeader, numArgs) == 8);
static_assert(offsetof(KezBlockHeader, kindAndFlags) == 9 && offsetof(KezBlockHeader, checkWord) == 10);
inline constexpr std::uint32_t blockHeaderSize = sizeof(KezBlockHeader);

template <typename Header>
constexpr KezMethodKind kindOf(const Header& header) {
  return static_cast<KezMethodKind>(header.kindAndFlags & kez_flags::kindMask);
}
template <typename Header>
constexpr std::uint32_t stackCheckOffsetOf(const Header& header) {
  return header.checkWord >> kez_check_word::offsetShift;
}
inline void setKind(KezMethod& km, KezMethodKind kind) {
  km.kindAndFlags =
      static_cast<std::uint8_t>((km.kindAndFlags & ~kez_flags::kindMask) | static_cast<std::uint8_t>(kind));
}
inline bool refersToYoung(const KezMethod& km) { return (km.kindAndFlags & kez_flags::refersToYoung) != 0; }
inline void setRefersToYoung(KezMethod& km, bool young) {
  km.kindAndFlags = static_cast<std::uint8_t>(young ? km.kindAndFlags | kez_flags::refersToYoung
                                                    : km.kindAndFlags & ~kez_flags::refersToYoung);
}
inline bool hasMNUCase(const KezMethod& km) { return (km.kindAndFlags & kez_flags::hasMNUCase) != 0; }
inline std::uint32_t usageCountOf(const KezMethod& km) {
  return km.kindAndFlags >> kez_flags::usageCountShift;
}
inline void setUsageCount(KezMethod& km, std::uint32_t count) {
  km.kindAndFlags = static_cast<std::uint8_t>((km.kindAndFlags & ~kez_flags::usageCountMask) |
                                              count << kez_flags::usageCountShift);
}
inline void setStackCheckOffset(KezMethod& km, std::uint32_t offset) {
  km.checkWord = static_cast<std::uint16_t>((km.checkWord & ~kez_check_word::offsetMask) |
                                            offset << kez_check_word::offsetShift);
}
// Closed PICs keep their case count where methods keep the stack-check offset.
inline std::uint32_t numCasesOf(const KezMethod& pic) { return stackCheckOffsetOf(pic); }
inline void setNumCases(KezMethod& pic, std::uint32_t cases) { setStackCheckOffset(pic, cases); }
inline bool usesPenultimateLiteral(const KezMethod& km) {
  return (km.checkWord & kez_check_word::usesPenultimateLiteral) != 0;
}
inline bool isFree(const KezMethod& km) { return kindOf(km) == KezMethodKind::Free; }

inline KezMethod* kezMethodAt(Address address) {
  return reinterpret_cast<KezMethod*>(static_cast<std::uintptr_t>(address));
}
inline Address addressOfKezMethod(const KezMethod* km) {
  return static_cast<Address>(reinterpret_cast<std::uintptr_t>(km));
}
inline Address entryAfter(Address entry) { return (entry + kezMethodAt(entry)->entrySize + 7) & ~7u; }

// The kinds of point a method map marks (the map of a method or open PIC lies backwards from its
// last byte; each point is an instruction end, in increasing order, counted from the no-check entry).
namespace annotation {
inline constexpr std::uint32_t objectRef = 3, absolutePC = 4, bytecodePC = 5, runtimeCall = 6, sendCall = 7;
}
// What the compilers answer: the new entry's address, or a code from -8 to -1. Addresses may lie
// above 2 GB, so a result is an error by its range, not by its sign.
using CompileResult = Address;
namespace compile_result {
inline constexpr CompileResult NotYetCompilable = static_cast<Address>(-1);
inline constexpr CompileResult CodeZoneFull = static_cast<Address>(-2);
inline constexpr CompileResult MethodTooLarge = static_cast<Address>(-4);
inline constexpr CompileResult SelectorIsYoung = static_cast<Address>(-5);
inline constexpr CompileResult UnknownBytecode = static_cast<Address>(-6);
}  // namespace compile_result
constexpr bool isCompileError(CompileResult result) { return result >= static_cast<Address>(-8); }

// The zone's layout.
inline Address codeBase;        // the first run-time routine
inline Address methodZoneBase;  // the first entry, once the routines are generated
inline Address baseAddress;
inline Address mzFreeStart;
inline Address limitAddress;
inline Address youngReferrers;  // the lowest cell of the young-referrers list
inline std::uint32_t methodCount;
inline std::uint32_t methodBytesFreedSinceLastCompaction;
inline Address openPICList;

// The zone as the image reader and the heap set-up see it.
inline Address kezCodeZoneStart;
inline Address kezCodeZoneLimit;
inline bool isKezCodeAddress(Address address) {
  return address >= kezCodeZoneStart && address < kezCodeZoneLimit;
}

// Makes the zone executable, generates the run-time routines and measures the entry offsets and the
// PIC layouts.
void initializeCodeZoneFromupTo(Address start, Address limit);

// Bump allocation of n bytes (rounded up to 8); 0 when the zone is full.
Address allocate(std::uint32_t n);
void freeMethod(KezMethod* km);
void addToYoungReferrers(KezMethod* km);
void ensureInYoungReferrers(KezMethod* km);
void pruneYoungReferrers();
void compactKezCompiledCode();
void voidKezCompiledCode();
void setSelectorOfto(KezMethod* km, Oop selector);
// The entry whose extent holds address, or nullptr.
KezMethod* methodFor(Address address);
std::uint32_t numMethodsOfType(KezMethodKind kind);
inline Address kezCodeBase() { return codeBase; }
inline Address minKezMethodAddress() { return methodZoneBase; }
inline Address maxKezMethodAddress() { return mzFreeStart; }
inline bool isPCWithinMethodZone(Address address) {
  return methodZoneBase <= address && address <= mzFreeStart;
}
// Whether address lies in the entry's code, from just after its header to its end.
inline bool pcisWithinMethod(Address address, const KezMethod* km) {
  const Address entry = addressOfKezMethod(km);
  return entry + 32 <= address && address <= entry + km->entrySize;
}

// Calls visit for every entry from the first method to mzFreeStart, free ones included.
template <typename Visit>
void forEachKezEntry(Visit visit) {
  for (Address entry = methodZoneBase; entry < mzFreeStart; entry = entryAfter(entry))
    visit(kezMethodAt(entry));
}

// Compaction keeps the methods that frames run: the home of a method or block header gets the
// highest usage count, and the entries its linked sends reach a little more.
void markMethodAndReferents(Address methodOrBlockHeader);

// The compiler's entry points. kezselector compiles a method for a selector (nil: whatever selector
// the method is first sent by) and answers its KezMethod, or 0 when it did not compile; a full zone
// asks for a compaction.
Address kezselector(Oop aMethod, Oop selector);

// Methods with more literals stay interpreted.
inline std::uint32_t maxLiteralCountForCompile = 60;
inline std::uint32_t minBackwardJumpCountForCompile = 40;

}  // namespace jexlet
