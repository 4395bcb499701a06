// The command line is the VM's options, then the image, then the image's own words. Options are
// read against one table, in its order; the first word that is not an option ends them, and so does
// an unknown one, which is then taken for the image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace jexlet {

// What the options asked for. Start-up hands each setting to its owner before the image is loaded.
struct VMSettings {
  std::optional<bool> headless;
  bool timePhases = false;
  bool lowRights = false;
  std::optional<std::string> serviceName;
  std::optional<std::string> logName;
  std::optional<std::int32_t> memorySize;
  std::optional<std::string> breakSelector;
  std::optional<std::int32_t> externalSemaphores;
  std::optional<std::int32_t> edenBytes;
  std::optional<std::int32_t> leakCheck;
  std::optional<std::int32_t> stackPages;
  bool noHeartbeat = false;
  std::optional<std::int32_t> codeSize;
  bool traceStores = false;
  std::optional<std::int32_t> traceFlags;
  std::optional<std::int32_t> primCallStackOffset;
  std::optional<std::int32_t> maxLiterals;
  std::optional<std::int32_t> minBackwardJumps;
  bool reportHeadroom = false;
  std::optional<std::int32_t> browserWindow;
  bool runService95 = false;
  bool broadcastService95 = false;
};

enum class StartAction { Run, ShowHelp, ShowVersion };

struct CommandLine {
  VMSettings settings;
  StartAction action = StartAction::Run;
  bool unknownOption = false;
  // The program path, each option with its value word, and the image word once it is known to be one.
  std::vector<std::string> vmOptions;
  // The image word (or the ini file's image) and every later word.
  std::vector<std::string> imageOptions;
  // Where the options ended: the image word, or the number of words.
  std::size_t firstImageWord = 0;
};

// A decimal number scaled by a following k or m (1024, 1048576), wrapping at 32 bits.
std::int32_t strtobkm(const char* text);

// Reads the options from words[1] on; words[0] is the program path.
CommandLine parseVMOptions(std::span<const std::string> words);

// What step 6 of start-up decides about the words after the options.
enum class ImageWord { None, Image, NotAnImage, TooLong };

// `iniImageName` is the ini file's image, or empty. `isImageFile` probes a word. On Image,
// `imageName` is the word.
ImageWord assignImageWords(CommandLine& commandLine, std::span<const std::string> words,
                           const std::string& iniImageName, bool (*isImageFile)(const std::string&),
                           std::string& imageName);

inline constexpr std::size_t maxImageNameBytes = 260;  // the terminator included

}  // namespace jexlet
