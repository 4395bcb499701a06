// Holds the desktop of a Wine prefix until its standard input ends.
//
// Wine starts its desktop process from the first program that asks for the desktop window, and
// that process keeps the program's standard error for as long as any program uses the desktop. A
// test runner reading a test's output would then wait for the desktop as well. scripts/wine starts
// this program, with none of its callers' descriptors, before the programs it runs.
#include <windows.h>

int main() {
  if (GetDesktopWindow() == nullptr) return 1;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[64];
  DWORD count = 0;
  while (ReadFile(input, buffer, sizeof buffer, &count, nullptr) && count > 0) {
  }
  return 0;
}
