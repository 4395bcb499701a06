/*
 * Converts the image header and the bridges between segments to and from their stored form, and
 * works out how much memory to reserve for the heap. Decoding can swap bytes for an image written
 * in the other byte order, while encoding writes the host's own order. The decoded header then
 * supplies planHeap with the sizes that the caller did not request.
 */
#include "vm/interpreter/image_header.h"

#include <algorithm>
#include <cstring>

#include "vm/interpreter/stack_pages.h"

namespace jexlet {

namespace {

// A cursor over the header: each read advances offset by the size of the field. Swapping is done
// per field, so two neighbouring halves keep their places. No bounds are checked, so the reads
// must add up to no more than imageHeaderBytes.
struct FieldReader {
  std::span<const std::uint8_t, imageHeaderBytes> bytes;
  bool swap;
  std::uint32_t offset = 0;

  std::uint32_t word() {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    offset += 4;
    return swap ? byteSwapped(value) : value;
  }
  std::uint16_t half() {
    std::uint16_t value;
    std::memcpy(&value, bytes.data() + offset, 2);
    offset += 2;
    return swap ? __builtin_bswap16(value) : value;
  }
};

struct FieldWriter {
  // Starts zeroed, so bytes after the last field written go out as zeros.
  std::array<std::uint8_t, imageHeaderBytes> bytes{};
  std::uint32_t offset = 0;

  void word(std::uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, 4);
    offset += 4;
  }
  void half(std::uint16_t value) {
    std::memcpy(bytes.data() + offset, &value, 2);
    offset += 2;
  }
};

// Works for any unit but zero, not just powers of two: 4097 with a unit of 4096 gives 8192.
constexpr std::uint64_t roundUp(std::uint64_t value, std::uint64_t unit) {
  return (value + unit - 1) / unit * unit;
}

}  // namespace

ImageHeader decodeImageHeader(std::span<const std::uint8_t, imageHeaderBytes> bytes, bool swap) {
  FieldReader in{bytes, swap};
  ImageHeader header;
  // The order of these reads is the file layout, 56 bytes in all. encodeImageHeader must list the
  // same fields in the same order and widths.
  header.format = in.word();
  header.headerSize = in.word();
  header.dataSize = in.word();
  header.oldBaseAddress = in.word();
  header.specialObjectsOop = in.word();
  header.lastHash = in.word();
  header.savedWindowSize = in.word();
  header.flags = in.word();
  header.extraVMMemory = in.word();
  header.numStackPages = in.half();
  header.codeZoneKBytes = in.half();
  header.edenBytes = in.word();
  header.maxExtSemTabSize = in.half();
  header.the2ndUnknownShort = in.half();
  header.firstSegmentSize = in.word();
  header.freeOldSpace = in.word();
  return header;
}

std::array<std::uint8_t, imageHeaderBytes> encodeImageHeader(const ImageHeader& header) {
  FieldWriter out;
  out.word(header.format);
  out.word(header.headerSize);
  out.word(header.dataSize);
  out.word(header.oldBaseAddress);
  out.word(header.specialObjectsOop);
  out.word(header.lastHash);
  out.word(header.savedWindowSize);
  out.word(header.flags);
  out.word(header.extraVMMemory);
  out.half(header.numStackPages);
  out.half(header.codeZoneKBytes);
  out.word(header.edenBytes);
  out.half(header.maxExtSemTabSize);
  out.half(header.the2ndUnknownShort);
  out.word(header.firstSegmentSize);
  out.word(header.freeOldSpace);
  return out.bytes;
}

SegmentBridge decodeBridge(std::span<const std::uint32_t, 4> words, bool swap) {
  auto word = [&](std::uint32_t i) { return swap ? byteSwapped(words[i]) : words[i]; };
  // A nonzero top byte in the second word marks a gap, whose length the first word gives in units
  // of four bytes: 4 means 16 bytes. The last two words are the next size, low half first.
  const std::uint32_t gap = (word(1) >> 24) != 0 ? word(0) * 4 : 0;
  return {gap, static_cast<std::uint64_t>(word(3)) << 32 | word(2)};
}

std::array<std::uint32_t, 4> encodeBridge(std::uint32_t gap, std::uint64_t nextSize) {
  // Gaps under four bytes are written as none: the top byte of 0x00800000 is zero, so decodeBridge
  // reads 0. A gap of 16 is written as 4 and read back as 16.
  const bool hasGap = gap > 3;
  return {hasGap ? gap / 4 : 0x4A000003u, hasGap ? 0xFF000000u : 0x00800000u,
          static_cast<std::uint32_t>(nextSize), static_cast<std::uint32_t>(nextSize >> 32)};
}

bool planHeap(const ImageHeader& header, const HeapRequests& requests, std::uint64_t heapSize,
              HeapPlan& plan) {
  // Here and for the code and eden sizes, zero means not given: a request wins over the header,
  // and the header over the default.
  std::uint32_t pages = requests.stackPages != 0    ? requests.stackPages
                        : header.numStackPages != 0 ? header.numStackPages
                                                    : defaultNumStackPages;
  pages = std::max(pages, minNumStackPages);
  // The cap comes after the minimum, so a maximum below minNumStackPages wins.
  if (requests.maxStackPages != 0) pages = std::min(pages, requests.maxStackPages);
  const std::uint64_t code = requests.codeBytes != 0      ? requests.codeBytes
                             : header.codeZoneKBytes != 0 ? std::uint64_t{header.codeZoneKBytes} * 1024
                                                          : defaultCodeBytes;
  const std::uint64_t codeBytes = std::max<std::uint64_t>(roundUp(code, pageSizeForCode), minimumCodeBytes);
  const std::uint64_t reserve = std::uint64_t{pages} * bytesPerStackPageReserve;
  const std::uint64_t eden = requests.edenBytes != 0 ? requests.edenBytes
                             : header.edenBytes != 0 ? header.edenBytes
                                                     : defaultEdenBytes;
  // Eden is never smaller than the stack page reserve, even when a smaller one was requested.
  const std::uint64_t edenBytes = std::max(roundUp(eden, 8), roundUp(reserve, 8));
  // The two sums differ only in their first term, so minimum > desired means that the image's data
  // does not fit the requested heap.
  const std::uint64_t minimum = std::uint64_t{header.dataSize} + codeBytes + edenBytes + reserve;
  const std::uint64_t desired = roundUp(heapSize, 8) + codeBytes + edenBytes + reserve;
  // The limit is 0xFFFF0000, 64 KB short of 4 GB. The sums are 64 bits wide so that a larger total
  // is refused here and not cut off by the casts below. On refusal plan is left untouched.
  constexpr std::uint64_t limit = 0xFFFFFFFFull - 0xFFFF;
  if (minimum > desired || desired > limit) return false;
  plan = {pages,
          static_cast<std::uint32_t>(codeBytes),
          static_cast<std::uint32_t>(edenBytes),
          static_cast<std::uint32_t>(reserve),
          static_cast<std::uint32_t>(minimum),
          static_cast<std::uint32_t>(desired)};
  return true;
}

}  // namespace jexlet
