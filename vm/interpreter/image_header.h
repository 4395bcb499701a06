// The image file's header and the arithmetic that turns it into a heap layout. These are plain
// functions of numbers and bytes, shared by the reader and the snapshot writer.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// The format version, imageFormatVersion, is the object memory's, which image segments carry too.
#include "vm/memory/image_segments.h"

namespace jexlet {

inline constexpr std::uint32_t imageHeaderBytes = 64;
inline constexpr std::uint32_t imagePrefixBytes = 512;

constexpr bool readableFormat(std::uint32_t word) { return word == imageFormatVersion; }
constexpr std::uint32_t byteSwapped(std::uint32_t word) { return __builtin_bswap32(word); }

struct ImageHeader {
  std::uint32_t format = imageFormatVersion;
  std::uint32_t headerSize = imageHeaderBytes;
  std::uint32_t dataSize = 0;
  std::uint32_t oldBaseAddress = 0;
  std::uint32_t specialObjectsOop = 0;
  std::uint32_t lastHash = 0;
  std::uint32_t savedWindowSize = 0;
  std::uint32_t flags = 0;
  std::uint32_t extraVMMemory = 0;
  std::uint16_t numStackPages = 0;
  std::uint16_t codeZoneKBytes = 0;
  std::uint32_t edenBytes = 0;
  std::uint16_t maxExtSemTabSize = 0;
  std::uint16_t the2ndUnknownShort = 0;
  std::uint32_t firstSegmentSize = 0;
  std::uint32_t freeOldSpace = 0;
};

// The flag bits; bits 1 and 4 say the opposite of their globals.
namespace image_flag {
inline constexpr std::uint32_t fullScreen = 1, floatsLowWordFirst = 2, processHasThreadId = 4,
                               flagInterpretedMethods = 8, preemptionDoesNotYield = 16,
                               noThreadingOfGUIThread = 32, known = 63;
}

// Fields in the writer's byte order; swap reverses every field.
ImageHeader decodeImageHeader(std::span<const std::uint8_t, imageHeaderBytes> bytes, bool swap);
std::array<std::uint8_t, imageHeaderBytes> encodeImageHeader(const ImageHeader& header);

// The 16 bytes that close every segment: the gap to the next segment in the writer's memory, then
// the size of the next segment in the file (0 after the last).
struct SegmentBridge {
  std::uint32_t gap;
  std::uint64_t nextSize;
};
SegmentBridge decodeBridge(std::span<const std::uint32_t, 4> words, bool swap);
std::array<std::uint32_t, 4> encodeBridge(std::uint32_t gap, std::uint64_t nextSize);

// A segment size that the reader may read: at least a bridge, whole allocation units, and no more
// than what remains of the data.
constexpr bool isPlausibleSegmentSize(std::uint64_t size, std::uint64_t remaining) {
  return size >= 16 && size % 8 == 0 && size <= remaining;
}

// What the reader reserves, all in bytes.
struct HeapPlan {
  std::uint32_t numStackPages;
  std::uint32_t codeBytes;
  std::uint32_t edenBytes;
  std::uint32_t reserveBytes;
  std::uint32_t minimumBytes;
  std::uint32_t desiredBytes;
};
struct HeapRequests {
  std::uint32_t stackPages = 0;  // 0: the header's, else the default
  std::uint32_t codeBytes = 0;
  std::uint32_t edenBytes = 0;
  std::uint32_t maxStackPages = 0;  // what the native stack holds; 0: no bound
};
inline constexpr std::uint32_t bytesPerStackPageReserve = 9672;
inline constexpr std::uint32_t pageSizeForCode = 4096;
inline constexpr std::uint32_t minimumCodeBytes = 16 * 1024;
// The code zone and eden reserved when neither the options nor the header ask for an amount
// (stack_pages.h has the number of pages).
inline constexpr std::uint32_t defaultCodeBytes = 1024 * 1024, defaultEdenBytes = 4 * 1024 * 1024;

// False when the heap cannot be addressed in 32 bits ("Insufficient memory for this image").
bool planHeap(const ImageHeader& header, const HeapRequests& requests, std::uint64_t heapSize,
              HeapPlan& plan);

}  // namespace jexlet
