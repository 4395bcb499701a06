// What every printer writes through: the host's printf, so output reaches standard output, the
// console pane and the log file alike. Warnings report a state the system survives; with
// erroronwarn set they stop it instead, for chasing the first one in a debugger.
#pragma once

#include <cstdint>

namespace jexlet {

inline bool erroronwarn;
inline std::int32_t warnpid;  // appended to warnings when not 0

void print(const char* text);
void printChar(char c);
void printNum(std::int32_t n);
// In hex, right-aligned in a column of ten.
void printHex(std::uint32_t value);

void warning(const char* message);
void warningat(const char* message, std::int32_t n);

}  // namespace jexlet
