/*
 * Turns the annotations of a compilation into the map at the end of an entry, reads such maps
 * back, and uses them to translate between machine-code and bytecode pcs. Writing sorts the
 * annotations into points and encodes the distances between them; reading adds the distances up
 * again from the same start address. For translation, walkMappedBytecodes runs a MapReader and a
 * BytecodeWalk side by side and hands each pair to a visitor, so both must step over exactly the
 * same bytecodes. Finding a block by its start pc needs the map only for its lower end and decodes
 * the jumps below it instead.
 */
#include "vm/jit/method_map.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "vm/interpreter/method.h"
#include "vm/jit/bytecode_table.h"
#include "vm/jit/compiler.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/send_sites.h"

namespace jexlet {
namespace {

std::uint8_t* bytePointer(Address address) {
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

// Writes downwards from lastByte, or only counts when it is 0.
class MapWriter {
 public:
  explicit MapWriter(Address lastByte) : next_{lastByte} {}
  // Counts whether or not it writes, so a counting pass answers the same size as the writing pass
  // for equal points.
  void put(std::uint32_t byte) {
    if (next_ != 0) *bytePointer(next_--) = static_cast<std::uint8_t>(byte);
    ++count_;
  }
  std::uint32_t count() const { return count_; }

 private:
  Address next_;
  std::uint32_t count_ = 0;
};

// The points of the annotations in address order; generators sometimes annotate an instruction
// emitted before the last annotated one, and instructions lie in the array in address order.
std::vector<MapPoint>& annotatedPoints() {
  // Both vectors are reused by the next call, which overwrites the points that an earlier result
  // refers to.
  static std::vector<Annotation> sorted;
  static std::vector<MapPoint> points;
  sorted.clear();
  points.clear();
  for (std::int32_t i = 0; i < annotationCount(); ++i) sorted.push_back(annotationAt(i));
  // Stability matters when one instruction has several annotations: their points share an address
  // and keep the order in which they were annotated.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Annotation& a, const Annotation& b) { return a.instruction < b.instruction; });
  for (const Annotation& each : sorted) {
    // A point is the address after its instruction, which for a call is the return address.
    points.push_back({static_cast<std::uint32_t>(each.type),
                      each.instruction->address + each.instruction->machineCodeSize});
  }
  return points;
}

// Steps through a map from its last byte.
class MapReader {
 public:
  MapReader(const KezMethod* km, Address start)
      : position_{start}, byte_{addressOfKezMethod(km) + km->entrySize - 1u} {}
  // Answers false at the map's end.
  bool next(MapPoint& point) {
    for (;;) {
      const std::uint32_t b = *bytePointer(byte_--);
      if (b == 0) return false;
      if (b < 32) {
        position_ += b;
      } else if (b < 64) {
        position_ += (b - 32) * 32;
      } else {
        position_ += b & 31;
        point = {b >> 5, position_};
        return true;
      }
    }
  }

 private:
  Address position_;
  Address byte_;
};

bool isBlockHeader(Address methodOrBlock) {
  // Works for either kind of header only because both keep the kind bits in the byte at offset 9.
  return (*bytePointer(methodOrBlock + 9) & kez_flags::kindMask) ==
         static_cast<std::uint8_t>(KezMethodKind::Block);
}

// The bytecodes of a method or block in step with its map points (type 5 and 7).
class BytecodeWalk {
 public:
  BytecodeWalk(Oop aMethod, std::uint32_t startPC, bool inBlock)
      : method_{aMethod}, next_{startPC}, inBlock_{inBlock} {
    if (inBlock) {
      // The block-creation bytecode stands 4 bytes before the block's first bytecode.
      const std::int32_t creation = static_cast<std::int32_t>(startPC) - 4;
      // The creation bytecode is 4 bytes long, so the limit is startPC plus its span: a block
      // starting at 40 with span 10 ends before 50.
      limit_ = static_cast<std::uint32_t>(
          creation + 4 + spanOf(descriptorFor(byteAt(aMethod, creation)), creation, 0, aMethod));
    }
    latestContinuation_ = startPC;
  }
  // Advances to the next mapped bytecode; answers false when the method or block ends first.
  bool advance() {
    for (;;) {
      if (inBlock_ && next_ >= limit_) return false;
      const std::int32_t at = static_cast<std::int32_t>(next_);
      const BytecodeDescriptor* descriptor = descriptorFor(byteAt(method_, at));
      // A return ends the method only if no forward branch seen so far leads beyond it. A 2-byte
      // branch at 20 with span 6 sets latestContinuation_ to 28, so a return at 27 is passed over
      // and one at 28 ends the walk.
      if (!inBlock_ && descriptor->is(bytecode_flag::isReturn) && next_ >= latestContinuation_) return false;
      const std::int32_t span = spanOf(descriptor, at, 0, method_);
      std::uint32_t following = next_ + descriptor->numBytes;
      // Steps over the body of a nested block, whose bytecodes are walked separately with the
      // block's own header and start pc.
      if (descriptor->is(bytecode_flag::isBlockCreation)) following += static_cast<std::uint32_t>(span);
      if (span > 0) latestContinuation_ = std::max(latestContinuation_, next_ + descriptor->numBytes + span);
      pc_ = next_;
      descriptor_ = descriptor;
      span_ = span;
      next_ = following;
      if (descriptor->is(bytecode_flag::isMapped) ||
          (inBlock_ && descriptor->is(bytecode_flag::isMappedInBlock))) {
        return true;
      }
    }
  }
  std::uint32_t pc() const { return pc_; }
  const BytecodeDescriptor* descriptor() const { return descriptor_; }
  bool isBackwardBranch() const {
    return descriptor_->spanFunction != nullptr && !descriptor_->is(bytecode_flag::isBlockCreation) &&
           span_ < 0;
  }

 private:
  Oop method_;
  std::uint32_t next_;
  std::uint32_t pc_ = 0;
  std::uint32_t limit_ = 0;
  std::uint32_t latestContinuation_ = 0;
  const BytecodeDescriptor* descriptor_ = nullptr;
  std::int32_t span_ = 0;
  bool inBlock_;
};

// Walks the mapped bytecodes of a method or block together with their points; calls
// visit(walk, address) at each until it answers non-zero.
template <typename Visit>
Address walkMappedBytecodes(std::uint32_t startBcpc, Address methodOrBlock, Visit visit) {
  const bool block = isBlockHeader(methodOrBlock);
  KezMethod* home =
      block ? kezMethodAt(methodOrBlock -
                          reinterpret_cast<KezBlockHeader*>(bytePointer(methodOrBlock))->homeOffset)
            : kezMethodAt(methodOrBlock);
  const std::uint32_t checkOffset =
      block ? stackCheckOffsetOf(*reinterpret_cast<KezBlockHeader*>(bytePointer(methodOrBlock)))
            : stackCheckOffsetOf(*home);
  // The point at which pairing begins: after the stack check if there is one, otherwise the first
  // instruction behind the block header or the method's unchecked entry.
  const Address startPoint = methodOrBlock + (checkOffset != 0 ? checkOffset
                                              : block          ? blockHeaderSize
                                                               : kmNoCheckEntryOffset);
  // A block has no map of its own, so the home method's map is read from its beginning and points
  // are discarded until the block's start turns up.
  MapReader reader{home, addressOfKezMethod(home) + kmNoCheckEntryOffset};
  MapPoint point{};
  bool started = false;
  BytecodeWalk walk{home->methodObject, startBcpc, block};
  while (reader.next(point)) {
    if (!started) {
      started = point.type == annotation::bytecodePC && point.address == startPoint;
      continue;
    }
    // Literals, entry references and run-time calls have no bytecode; advancing the walk for them
    // would shift every later pair.
    if (point.type != annotation::bytecodePC && point.type != annotation::sendCall) continue;
    // Further points on the start itself belong to the prologue.
    if (point.address == startPoint && point.type == annotation::bytecodePC) continue;
    if (!walk.advance()) return 0;
    if (const Address answer = visit(walk, point.address); answer != 0) return answer;
  }
  return 0;
}

}  // namespace

std::uint32_t writeMapOfPoints(std::span<const MapPoint> points, Address start, Address lastByte) {
  MapWriter writer{lastByte};
  Address previous = start;
  for (const MapPoint& point : points) {
    // The subtraction is unsigned, so points out of address order would wrap to a huge distance.
    std::uint32_t distance = point.address - previous;
    while (distance >= 32) {
      // One advance byte covers at most 31 * 32 = 992 bytes. A distance of 1100 to a point of type
      // 7 gives 63 (992), 35 (96) and then 7 * 32 + 12 = 236.
      const std::uint32_t step = std::min<std::uint32_t>(distance & ~31u, 992);
      writer.put(32 + step / 32);
      distance -= step;
    }
    writer.put(point.type * 32 + distance);
    previous = point.address;
  }
  writer.put(0);
  return writer.count();
}

std::uint32_t generateMapAtstart(Address lastByte, Address start) {
  return writeMapOfPoints(annotatedPoints(), start, lastByte);
}

std::uint32_t mapForperformUntilarg(KezMethod* km, MapFunction function, std::uint32_t argument) {
  MapReader reader{km, addressOfKezMethod(km) + kmNoCheckEntryOffset};
  MapPoint point{};
  while (reader.next(point)) {
    if (const std::uint32_t answer = function(point.type, point.address, argument); answer != 0)
      return answer;
  }
  return 0;
}

std::uint32_t bytecodePCForstartBcpcin(Address mcpc, std::uint32_t startBcpc, Address methodOrBlock) {
  const bool block = isBlockHeader(methodOrBlock);
  const std::uint32_t checkOffset =
      block ? stackCheckOffsetOf(*reinterpret_cast<KezBlockHeader*>(bytePointer(methodOrBlock)))
            : stackCheckOffsetOf(*kezMethodAt(methodOrBlock));
  // The walk skips points on the start itself, so the stack check's pc has to be answered here.
  if (checkOffset != 0 && mcpc == methodOrBlock + checkOffset && startBcpc != 0) return startBcpc;
  return walkMappedBytecodes(
      startBcpc, methodOrBlock, [mcpc](const BytecodeWalk& walk, Address address) -> Address {
        if (address != mcpc) return 0;
        // Most points stand for the bytecode after theirs: a 2-byte send at 30 answers 32. A
        // backward branch answers its own pc, matching mcPCForBackwardBranchstartBcpcin.
        return walk.isBackwardBranch() ? walk.pc() : walk.pc() + walk.descriptor()->numBytes;
      });
}

Address mcPCForBackwardBranchstartBcpcin(std::uint32_t bcpc, std::uint32_t startBcpc, Address methodOrBlock) {
  return walkMappedBytecodes(startBcpc, methodOrBlock,
                             [bcpc](const BytecodeWalk& walk, Address address) -> Address {
                               return walk.isBackwardBranch() && walk.pc() == bcpc ? address : 0;
                             });
}

Address findMethodForStartBcpcinHomeMethod(std::uint32_t startBcpc, KezMethod* home) {
  if (startBcpc == startPCOfMethodHeader(home->methodHeader)) return addressOfKezMethod(home);
  if (home->blockEntryOffset == 0) return 0;
  const Address entry = addressOfKezMethod(home);
  // Moves down to the terminating 0, the lowest byte of the map; the encoded bytes above it are
  // all non-zero. This bounds the instruction scan below.
  Address mapStart = entry + home->entrySize - 1u;
  while (*bytePointer(mapStart) != 0) --mapStart;
  const Address blockEntry = entry + home->blockEntryOffset;
  // Decodes instruction by instruction from the block entry, looking for jumps back to block code,
  // which has its header directly before it.
  for (Address pc = blockEntry; pc < mapStart;) {
    const std::uint8_t* code = bytePointer(pc);
    const std::uint32_t size = instructionSizeAt(pc);
    Address target = 0;
    std::int32_t displacement = 0;
    if (code[0] == 0xEB || (code[0] >= 0x70 && code[0] <= 0x7F)) {
      // The sign-extended displacement counts from the end of the 2-byte jump, and unsigned
      // wrap-around makes backward jumps work: 0xF0 is -16, giving pc - 14.
      target = pc + 2 + static_cast<std::uint32_t>(static_cast<std::int8_t>(code[1]));
    } else if (code[0] == 0xE9) {
      std::memcpy(&displacement, code + 1, 4);
      target = pc + 5 + static_cast<std::uint32_t>(displacement);
    } else if (code[0] == 0x0F && code[1] >= 0x80 && code[1] <= 0x8F) {
      std::memcpy(&displacement, code + 2, 4);
      target = pc + 6 + static_cast<std::uint32_t>(displacement);
    }
    // Accepts only targets before the block entry, and far enough into the method that the header
    // read below stays inside it.
    if (target != 0 && target < blockEntry && target >= entry + blockHeaderSize) {
      const auto* header = reinterpret_cast<const KezBlockHeader*>(bytePointer(target - blockHeaderSize));
      if (header->startpc == startBcpc) return target - blockHeaderSize;
    }
    // A size of 0 would keep pc in place forever, so the search ends and answers 0.
    if (size == 0) break;
    pc += size;
  }
  return 0;
}

}  // namespace jexlet
