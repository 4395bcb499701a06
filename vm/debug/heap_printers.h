// Printers for a person at a debugger: instances, forwarders, stretches of memory, references to an
// object, the free chunks, lists and tree, the object stacks and the invalid class-table entries.
// Nothing in the system calls them; they take plain integers so that a debugger can, and they only
// read. Addresses print as 0x and eight hex digits.
#pragma once

#include <cstdint>

#include "vm/export.h"

JX_EXPORT void printInstancesWithClassIndex(std::uint32_t classIndex);
JX_EXPORT void printInstancesOf(std::uint32_t aClass);
JX_EXPORT void longPrintInstancesWithClassIndex(std::uint32_t classIndex);
JX_EXPORT void longPrintInstancesOf(std::uint32_t aClass);
JX_EXPORT void printForwarders();
JX_EXPORT void printObjectsFromto(std::uint32_t start, std::uint32_t end);
JX_EXPORT void shortPrintObjectsFromto(std::uint32_t start, std::uint32_t end);
JX_EXPORT void longPrintReferencesTo(std::uint32_t oop);
JX_EXPORT void printOopsFromto(std::uint32_t start, std::uint32_t end);
JX_EXPORT void printReferencesTo(std::uint32_t oop);
JX_EXPORT void printMethodReferencesTo(std::uint32_t oop);
JX_EXPORT void countMarkedAndUnmarkdObjects(std::uint32_t flags);
JX_EXPORT void printFreeChunks();
JX_EXPORT void printFreeChunkisNextChunk(std::uint32_t chunk, std::uint32_t isNextChunk);
JX_EXPORT void printFreeChunk(std::uint32_t chunk);
JX_EXPORT void printFreeList(std::uint32_t indexOrChunk);
JX_EXPORT void printFreeTreeChunk(std::uint32_t node);
JX_EXPORT void printFreeTree();
JX_EXPORT void inOrderPrintFreeTreeprintList(std::uint32_t node, std::uint32_t printList);
JX_EXPORT void printObjStack(std::uint32_t page);
// pageType 1 head, 2 free (a spare), 3 next.
JX_EXPORT void printObjStackPagemyIndexpageType(std::uint32_t page, std::uint32_t myIndex,
                                                std::uint32_t pageType);
JX_EXPORT void printInvalidClassTableEntries();
