// Files and pictures dragged onto the main window. The drop target turns the drag into drag-and-drop
// events; a drop keeps the names it brought, which the image then reads by index. A picture becomes
// a BMP file in the temporary directory, and its drop looks like a drop of that one file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>

namespace jexlet::drop {

// Registers the drop target for the main window; the first call also sets it up.
HRESULT SetupDragAndDrop(HWND mainWindow);
HRESULT ShutdownDragAndDrop();
// The target itself, for whoever plays the system's drag loop.
IDropTarget* dropTarget();

// The single-instance hand-over: the list becomes this one name and a drop event is queued.
void dropLaunchFile(const std::string& name);
// Null outside 1 to the number of names.
const char* dropRequestFileName(std::int32_t index);
std::int32_t numDropFiles();
void freeDropFiles();

// A BMP file of a device-independent bitmap as it is held in memory: false when the block is too
// short for its header or the file cannot be written.
bool WriteDIB(const std::wstring& name, std::span<const std::uint8_t> bitmap);
std::wstring temporaryPictureName();
// A bitmap as a device-independent one in a movable block of its own; null when it cannot be read.
// A bit count of 0 keeps the bitmap's depth, and 16 bits become 24; a null palette is the default one.
HGLOBAL DibFromBitmap(HBITMAP bitmap, DWORD compression, WORD bitCount, HPALETTE palette);

}  // namespace jexlet::drop
