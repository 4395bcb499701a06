// A GUI program has no console of its own, so what the VM prints also goes to the log file named
// by --log and to a pane at the bottom of the main window, unless standard output is a console.
// Every diagnostic printer formats once, into a text of its own, and hands that text on: no lock
// is held while the pane is written, and only the VM thread writes it.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "vm/host.h"

namespace jexlet {

inline bool fIsConsole = false;
inline bool fHeadlessImage = false;
inline bool fShowConsole = false;
inline bool fDynamicConsole = true;
inline std::string logName;

std::string formatText(const char* format, std::va_list arguments);
[[gnu::format(gnu_printf, 1, 2)]] std::string formatText(const char* format, ...);

int jxVfprintf(std::FILE* stream, const char* format, std::va_list arguments);
int jxPutchar(int character);

// What jxPrintf writes to: standard output, or the latest of at most four pushed redirections.
// A full or empty stack says so on standard error and changes nothing.
bool pushOutputStream(std::FILE* stream);  // stdout or stderr
bool pushOutputFile(const char* name);     // appended to, created when missing
void popOutputFile();
std::FILE* currentOutput();

// Appends text to the log file; a file that cannot be opened drops it.
void outputLogMessage(const std::string& text);
// On the VM thread, shows what other threads left for the pane.
void flushConsolePane();

// A message box on the main window. Headless, or when no box can be shown, the text goes to
// standard error and the answer is `unattended`.
int jxMessageBox(UINT flags, const char* caption, const std::string& text, int unattended = IDOK);
[[noreturn, gnu::format(gnu_printf, 1, 2)]] void abortMessage(const char* format, ...);
// "text (code) -- the system's message", with the calling thread's last error.
void printLastError(const char* text);
// "formatted text (code: the system's message)", with the calling thread's last error.
[[gnu::format(gnu_printf, 1, 2)]] void vprintLastError(const char* format, ...);
// For a debugger: the text also goes to the system's debugger output unless standard output is a
// console; then to standard output alone, not to the log or the pane.
[[gnu::format(gnu_printf, 1, 2)]] int DPRINTF(const char* format, ...);

// --timephases: 1 starts the timer, 2 prints the load time, 3 the run time.
void printPhaseTime(int kind);
// "s.mmm" from microseconds, rounded to whole milliseconds.
std::string secondsText(std::uint64_t microseconds);

// The directory that takes crash reports.
inline constexpr std::size_t maxPathBytes = 260;

}  // namespace jexlet
