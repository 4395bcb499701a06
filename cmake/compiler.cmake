# What the two builds compile with.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

# SSE2 without contraction makes both builds, and generated code, round alike. Machine code and
# external modules call in on a stack that is only 4-byte aligned. Backtraces follow frame pointers.
add_compile_options(
  -msse2 -mfpmath=sse -ffp-contract=off -mstackrealign -fno-strict-aliasing -fno-omit-frame-pointer
  "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti>")

if(WIN32)
  add_compile_options(-O2)
  add_compile_definitions(NDEBUG NOMINMAX _WIN32_WINNT=0x0601)
  add_link_options(-static)
else()
  set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_options(-O1 -g -fno-pie ${sanitizers})
  add_compile_definitions(_GLIBCXX_ASSERTIONS _FILE_OFFSET_BITS=64)
  add_link_options(-no-pie -pthread ${sanitizers})
endif()

# Our own code links this; third-party code does not.
add_library(project_options INTERFACE)
target_include_directories(project_options INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_compile_options(project_options INTERFACE -Wall -Wextra -Werror)
