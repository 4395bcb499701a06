#include "host/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace jexlet {
namespace {

// Exact: the word is the name. TwoWords: the name, then its value as the next word, or the name, a
// colon and the value in one word. NextWord: the name and always the next word. Prefix: "--trace".
enum class Form { Exact, TwoWords, NextWord, Prefix };
enum class Value { None, Text, KiloMega, Decimal };

using Setter = void (*)(CommandLine&, const char* value);

struct Option {
  std::string_view name;
  Form form;
  Value value;
  Setter set;
};

std::int32_t number(Value kind, const char* text) {
  return kind == Value::KiloMega ? strtobkm(text) : std::atoi(text);
}

#define SET(field) [](CommandLine& line, const char* value) { line.settings.field = value; }
#define SET_NUMBER(field, kind) \
  [](CommandLine& line, const char* value) { line.settings.field = number(kind, value); }
#define SET_FLAG(field, flag) [](CommandLine& line, const char*) { line.settings.field = flag; }

constexpr Option options[] = {
    {"--", Form::Exact, Value::None, nullptr},
    {"--help", Form::Exact, Value::None,
     [](CommandLine& line, const char*) { line.action = StartAction::ShowHelp; }},
    {"--version", Form::Exact, Value::None,
     [](CommandLine& line, const char*) { line.action = StartAction::ShowVersion; }},
    {"--headless", Form::Exact, Value::None, SET_FLAG(headless, true)},
    {"--headfull", Form::Exact, Value::None, SET_FLAG(headless, false)},
    {"--timephases", Form::Exact, Value::None, SET_FLAG(timePhases, true)},
    {"--lowRights", Form::Exact, Value::None, SET_FLAG(lowRights, true)},
    {"--service", Form::TwoWords, Value::Text, SET(serviceName)},
    {"--log", Form::TwoWords, Value::Text, SET(logName)},
    {"--memory", Form::TwoWords, Value::KiloMega, SET_NUMBER(memorySize, Value::KiloMega)},
    {"--breaksel", Form::TwoWords, Value::Text, SET(breakSelector)},
    {"--numextsems", Form::TwoWords, Value::Decimal, SET_NUMBER(externalSemaphores, Value::Decimal)},
    {"--eden", Form::TwoWords, Value::KiloMega, SET_NUMBER(edenBytes, Value::KiloMega)},
    {"--leakcheck", Form::TwoWords, Value::Decimal, SET_NUMBER(leakCheck, Value::Decimal)},
    {"--stackpages", Form::TwoWords, Value::Decimal, SET_NUMBER(stackPages, Value::Decimal)},
    {"--noheartbeat", Form::Exact, Value::None, SET_FLAG(noHeartbeat, true)},
    {"--codesize", Form::NextWord, Value::KiloMega, SET_NUMBER(codeSize, Value::KiloMega)},
    {"--tracestores", Form::Exact, Value::None, SET_FLAG(traceStores, true)},
    {"--trace", Form::Prefix, Value::Decimal, nullptr},
    {"--dpcso", Form::NextWord, Value::KiloMega, SET_NUMBER(primCallStackOffset, Value::KiloMega)},
    {"--kezmaxlits", Form::TwoWords, Value::KiloMega, SET_NUMBER(maxLiterals, Value::KiloMega)},
    {"--kezminjumps", Form::TwoWords, Value::KiloMega, SET_NUMBER(minBackwardJumps, Value::KiloMega)},
    {"--reportheadroom", Form::Exact, Value::None, SET_FLAG(reportHeadroom, true)},
    {"--rh", Form::Exact, Value::None, SET_FLAG(reportHeadroom, true)},
    {"--browserWindow", Form::TwoWords, Value::Decimal, SET_NUMBER(browserWindow, Value::Decimal)},
    {"--service95", Form::Exact, Value::None, SET_FLAG(runService95, true)},
    {"--broadcast95", Form::Exact, Value::None, SET_FLAG(broadcastService95, true)},
};

#undef SET
#undef SET_NUMBER
#undef SET_FLAG

// "--trace" alone or followed by anything but "=" sets 1; "--trace=" needs a number after it.
bool readTrace(CommandLine& line, std::string_view word) {
  const std::string_view rest = word.substr(std::strlen("--trace"));
  const auto equals = word.find('=');
  if (equals == std::string_view::npos) {
    line.settings.traceFlags = 1;
    return true;
  }
  if (rest.size() < 2 || rest[0] != '=' || !(rest[1] == '-' || (rest[1] >= '0' && rest[1] <= '9')))
    return false;
  line.settings.traceFlags = std::atoi(word.data() + std::strlen("--trace="));
  return true;
}

// The number of words the option takes at words[index], or 0 when it does not match.
std::size_t match(const Option& option, CommandLine& line, std::span<const std::string> words,
                  std::size_t index) {
  const std::string& word = words[index];
  const bool hasNext = index + 1 < words.size();
  switch (option.form) {
    case Form::Exact:
      if (word != option.name) return 0;
      if (option.set) option.set(line, nullptr);
      return 1;
    case Form::NextWord:
      if (word != option.name || !hasNext) return 0;
      option.set(line, words[index + 1].c_str());
      return 2;
    case Form::TwoWords:
      if (word == option.name && hasNext) {
        option.set(line, words[index + 1].c_str());
        return 2;
      }
      if (word.size() > option.name.size() && word.starts_with(option.name) &&
          word[option.name.size()] == ':') {
        option.set(line, word.c_str() + option.name.size() + 1);
        return 1;
      }
      return 0;
    case Form::Prefix: return word.starts_with(option.name) && readTrace(line, word) ? 1 : 0;
  }
  return 0;
}

}  // namespace

std::int32_t strtobkm(const char* text) {
  char* end = nullptr;
  const auto value = static_cast<std::uint32_t>(std::strtol(text, &end, 10));
  switch (*end) {
    case 'k':
    case 'K': return static_cast<std::int32_t>(value * 1024u);
    case 'm':
    case 'M': return static_cast<std::int32_t>(value * 1048576u);
    default: return static_cast<std::int32_t>(value);
  }
}

CommandLine parseVMOptions(std::span<const std::string> words) {
  CommandLine line;
  if (words.empty()) return line;
  line.vmOptions.push_back(words[0]);
  std::size_t index = 1;
  while (index < words.size() && words[index].starts_with("-")) {
    if (words[index] == "--") break;
    std::size_t taken = 0;
    for (const Option& option : options) {
      if ((taken = match(option, line, words, index)) != 0) break;
    }
    if (taken == 0) {
      line.unknownOption = true;
      break;
    }
    for (std::size_t k = 0; k < taken; ++k) line.vmOptions.push_back(words[index + k]);
    index += taken;
    if (line.action != StartAction::Run) break;
  }
  line.firstImageWord = index;
  return line;
}

ImageWord assignImageWords(CommandLine& line, std::span<const std::string> words,
                           const std::string& iniImageName, bool (*isImageFile)(const std::string&),
                           std::string& imageName) {
  std::size_t index = line.firstImageWord;
  if (index >= words.size()) return ImageWord::None;
  ImageWord result = ImageWord::NotAnImage;
  if (!iniImageName.empty()) {
    line.imageOptions.push_back(iniImageName);
    result = ImageWord::Image;
  } else {
    const std::string& word = words[index++];
    if (!word.empty() && isImageFile(word)) {
      imageName = word;
      if (!fitsImageName(word)) return ImageWord::TooLong;
      line.vmOptions.push_back(word);
      result = ImageWord::Image;
    }
    line.imageOptions.push_back(word);
  }
  for (; index < words.size(); ++index) line.imageOptions.push_back(words[index]);
  return result;
}

bool fitsImageName(std::string_view utf8) {
  std::size_t units = 1;  // the terminator
  for (const unsigned char byte : utf8) {
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;  // a sequence of four bytes is a pair
  }
  return units <= maxImageNameUnits;
}

std::vector<std::string> splitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at == line.size()) break;
    std::string word;
    if (line[at] == '"') {
      ++at;
      while (at < line.size() && !(line[at] == '"' && line[at - 1] != '\\')) word += line[at++];
      if (at < line.size()) ++at;
    } else {
      while (at < line.size() && line[at] != ' ') word += line[at++];
    }
    words.push_back(std::move(word));
  }
  return words;
}

ParsedArguments parseArguments(const std::string& line, std::span<const OptionDescriptor> descriptors) {
  constexpr std::size_t maxVMWords = 1024;
  const std::vector<std::string> words = splitCommandLine(line);
  ParsedArguments parsed;
  std::size_t index = 0;
  bool stopped = false;
  while (!stopped && index < words.size() && words[index].starts_with("-") &&
         parsed.vmWords.size() < maxVMWords) {
    const std::string& word = words[index];
    const OptionDescriptor* found = nullptr;
    for (const OptionDescriptor& descriptor : descriptors) {
      if (word == descriptor.name) found = &descriptor;
    }
    if (!found) {
      std::fprintf(stderr, "Unknown option encountered!\n");
      parsed.unknownOption = true;
      break;
    }
    parsed.vmWords.push_back(word);
    ++index;
    const bool takesValue = found->kind != OptionDescriptor::SetFlag && found->kind != OptionDescriptor::Stop;
    if (takesValue && index == words.size()) break;
    const char* value = takesValue ? words[index].c_str() : nullptr;
    if (takesValue) parsed.vmWords.push_back(words[index++]);
    switch (found->kind) {
      case OptionDescriptor::SetFlag: *static_cast<std::int32_t*>(found->value) = 1; break;
      case OptionDescriptor::Text: *static_cast<std::string*>(found->value) = value; break;
      case OptionDescriptor::Signed: *static_cast<std::int32_t*>(found->value) = std::atoi(value); break;
      case OptionDescriptor::UnsignedKiloMega:
        *static_cast<std::uint32_t*>(found->value) = static_cast<std::uint32_t>(strtobkm(value));
        break;
      case OptionDescriptor::TextFunction:
        reinterpret_cast<void (*)(const char*)>(found->value)(value);
        break;
      case OptionDescriptor::SignedFunction:
        reinterpret_cast<void (*)(std::int32_t)>(found->value)(std::atoi(value));
        break;
      case OptionDescriptor::Stop: stopped = true; break;
    }
  }
  parsed.rest.assign(words.begin() + static_cast<std::ptrdiff_t>(index), words.end());
  return parsed;
}

}  // namespace jexlet
