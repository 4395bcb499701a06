// The image file, its discovery and its names. An image is known by its first header word, in either
// byte order, or by the same word 512 bytes in, behind a prefix that is not part of the image.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "vm/host.h"
#include "vm/interpreter/image_header.h"

namespace jexlet {

inline std::string imageName;  // full path once start-up has made it so
inline std::string imagePath;  // its directory, with one trailing backslash
inline std::string vmName;     // the executable's full path
inline std::string vmPath;     // its directory, with one trailing backslash

// The image data's length, 0 when the file holds no image or cannot be read. Never asks the user.
std::uint64_t imageLengthFromHandle(HANDLE file);
std::uint64_t JexletImageLength(const std::string& name);
bool isImageFile(const std::string& name);

// The only "*.image" of the current directory into imageName.
bool findImageFile();
// Asks with the open-file dialog, which cannot open in a headless run or with no display.
enum class ImageChoice { Chosen, Cancelled, NoDialog };
ImageChoice openImageFile();
// Makes imageName absolute and sets the two paths. False when the full name would not fit.
bool SetupFilesAndPath();

// Tells whether a header word names an image format this VM reads, in either byte order.
bool isImageHeaderWord(std::uint32_t word);

// The directory part of a path, up to and with its last backslash.
std::string directoryOf(const std::string& path);

}  // namespace jexlet
