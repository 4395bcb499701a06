#include "plugins/Q3DAcceleratorPlugin/log.h"

#include <cstdarg>
#include <cstdio>

namespace jexlet::q3d {

void writeLog(const char* format, ...) {
  std::FILE* file = std::fopen("Jexlet3D.log", "at");
  if (file == nullptr) return;
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(file, format, arguments);
  va_end(arguments);
  std::fflush(file);
  std::fclose(file);
}

}  // namespace jexlet::q3d
