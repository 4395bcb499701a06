// The command line is the VM's options, then the image, then the image's own words. Options are
// read against one table, in its order; the first word that is not an option ends them, and so does
// an unknown one, which is then taken for the image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
// `imageName` is the word; on TooLong too, for the message that names it.
ImageWord assignImageWords(CommandLine& commandLine, std::span<const std::string> words,
                           const std::string& iniImageName, bool (*isImageFile)(const std::string&),
                           std::string& imageName);

// A name of an image has the system's limit on paths, which counts UTF-16 units, not bytes: a name
// in a script of three bytes a letter fits as well as one in ASCII.
inline constexpr std::size_t maxImageNameUnits = 260;  // the terminator included
bool fitsImageName(std::string_view utf8);

// A second reader of VM options from one command-line text, against a table of descriptors. Nothing
// in start-up uses it. Words are split at blanks; a word that begins with a double quote runs to the
// next double quote not preceded by a backslash.
struct OptionDescriptor {
  enum Kind {
    SetFlag = 1,
    Text = 2,
    Signed = 3,
    UnsignedKiloMega = 4,
    TextFunction = 5,
    SignedFunction = 6,
    Stop = 7
  };
  Kind kind;
  const char* name;
  void* value;  // the variable (a std::string for kind 2), or the function for kinds 5 and 6
};
struct ParsedArguments {
  std::vector<std::string> vmWords;  // at most 1024
  std::vector<std::string> rest;     // the image word and what follows
  bool unknownOption = false;
};
std::vector<std::string> splitCommandLine(const std::string& line);
ParsedArguments parseArguments(const std::string& line, std::span<const OptionDescriptor> descriptors);

}  // namespace jexlet
