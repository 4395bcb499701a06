/*
 * Answers numbered questions about the VM and its host, and holds the command line words behind
 * some of the answers. setCommandLineAttributes stores the words and publishes them as argv-like
 * global arrays; GetAttributeString chooses by id among those words and the host's texts.
 * imageNamePutLength changes the image's name and the window title with it. The state is global,
 * and pointers handed out for words and names last only until those strings are replaced.
 */
#include "host/attributes.h"

#include <cstring>

#include "host/command_line.h"
#include "host/image_file.h"
#include "host/window.h"
#include "vm/host.h"

int clargc = 0;
char** clargv = nullptr;
char* initialCmdLine = nullptr;
char** vmOptions = nullptr;
int numOptionsVM = 0;
char** imageOptions = nullptr;
int numOptionsImage = 0;

namespace jexlet {
namespace {

// These strings own the characters that the pointer vectors refer to; changing them means
// rebuilding the pointers.
std::vector<std::string> vmOptionWords;
std::vector<std::string> imageOptionWords;
std::vector<char*> vmOptionPointers;
std::vector<char*> imageOptionPointers;

// Takes the stored vector by reference, as pointers into a copy would dangle. Two words give three
// pointers, the last one null.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

void setCommandLineAttributes(std::vector<std::string> vmWords, std::vector<std::string> imageWords) {
  vmOptionWords = std::move(vmWords);
  imageOptionWords = std::move(imageWords);
  // Only after the moves: a short string keeps its characters inside the object, so earlier
  // pointers would not follow it.
  vmOptionPointers = pointersTo(vmOptionWords);
  imageOptionPointers = pointersTo(imageOptionWords);
  ::vmOptions = vmOptionPointers.data();
  ::imageOptions = imageOptionPointers.data();
  numOptionsVM = static_cast<int>(vmOptionWords.size());
  numOptionsImage = static_cast<int>(imageOptionWords.size());
}

const char* GetVMOption(std::int32_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < vmOptionWords.size() ? vmOptionWords[index].c_str()
                                                                              : nullptr;
}

const char* GetImageOption(std::int32_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < imageOptionWords.size()
             ? imageOptionWords[index].c_str()
             : nullptr;
}

// Id 1 is image word 0 and id 1000 is word 999, while -1 is VM word 1. An id without an answer
// gives null.
const char* GetAttributeString(std::int32_t id) {
  if (id == 0) return vmName.c_str();
  if (id >= 1 && id <= 1000) return GetImageOption(id - 1);
  if (id < 0) return GetVMOption(-id);
  switch (id) {
    case 1001:
    case 1005: return "Win32";
    case 1002: return win32VersionName.c_str();
    case 1003: return "IX86";
    case 1004: return "Kez[Vesk]";
    case 1006: return buildText();
    case 1007: return interpreterBuildText();
    case 1008: return kezBuildText();
    case 1009: return sourceVersionString();
    case 10001: return hwInfoString.c_str();
    case 10002: return osInfoString.c_str();
    case 10003: return gdInfoString.c_str();
    default: return nullptr;
  }
}

// The bytes need no terminator. With C:\work\old.image as the current name, new.image becomes
// C:\work\new.image.
bool imageNamePutLength(const char* bytes, std::uint32_t length) {
  const std::string name(bytes, length);
  if (!fitsImageName(name)) return false;
  std::string newName;
  // Windows takes either slash as a separator: only a bare file name keeps the old folder.
  if (name.find_first_of("\\/") != std::string::npos || imageName.find('\\') == std::string::npos)
    newName = name;
  else
    newName = directoryOf(imageName) + name;
  // Checked again because the folder adds length. Both checks come before the assignment, so a
  // refused name leaves the old name and title in place.
  if (!fitsImageName(newName)) return false;
  imageName = newName;
  SetWindowTitle();
  return true;
}

}  // namespace jexlet
