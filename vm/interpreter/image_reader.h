// An image file is a 64-byte header and then the heap's segments, back to back, each closed by a
// 16-byte bridge that gives the size of the next. The reader checks every size and every pointer
// before it trusts it: a damaged or truncated file ends in a stated fatal error, never in a wild
// access or a loop.
#pragma once

#include "vm/host.h"
#include "vm/interpreter/image_header.h"

namespace jexlet {

// Answers the data size. Every failure is fatal.
std::uint32_t readImageFromFileHeapSizeStartingAt(jxImageFile file, std::uint64_t heapSize,
                                                  std::uint64_t offset);
// Makes the active process's context the running frame; the first interpret calls it.
void loadInitialContext();

inline std::uint32_t desiredKezCodeSize;
inline std::uint32_t desiredEdenBytes;
inline ImageHeader loadedHeader;

// Settings the header carries from one run to the next: read at load, changed through VM
// parameters, written back by the snapshot.
inline std::int32_t extraVMMemory;
inline std::int32_t processHasThreadId;
inline std::int32_t noThreadingOfGUIThread;
inline std::int32_t maxExtSemTabSizeSet;

// The shape of classes, found at load from the Array class and its metaclass: a metaclass has
// metaclassNumSlots slots and holds its sole instance in slot thisClassIndex; a class holds its
// name in slot classNameIndex.
inline std::uint32_t metaclassNumSlots = 6;
inline std::uint32_t thisClassIndex = 5;
inline std::uint32_t classNameIndex = 6;
inline std::uint32_t classByteArrayCompactIndex;

}  // namespace jexlet
