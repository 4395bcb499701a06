# A target is a folder: its sources are the files in it.

# The .cpp files of the current folder. Those named win32_* belong to the Windows build alone, and
# those named posix_* to the other.
function(folder_sources result)
  file(GLOB sources CONFIGURE_DEPENDS *.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "/posix_[^/]*$")
  else()
    list(FILTER sources EXCLUDE REGEX "/win32_[^/]*$")
  endif()
  set(${result} ${sources} PARENT_SCOPE)
endfunction()

function(add_every_subdirectory)
  file(GLOB lists CONFIGURE_DEPENDS */CMakeLists.txt)
  foreach(list IN LISTS lists)
    cmake_path(GET list PARENT_PATH folder)
    add_subdirectory(${folder})
  endforeach()
endfunction()

# jexlet_library(name [EXCLUDE file...] [LIBRARIES third-party-or-system...])
# One layer or module of the system.
function(jexlet_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXCLUDE;LIBRARIES")
  folder_sources(sources)
  list(TRANSFORM arg_EXCLUDE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  list(REMOVE_ITEM sources "" ${arg_EXCLUDE})
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC project_options ${arg_LIBRARIES})
  set_property(GLOBAL APPEND PROPERTY JEXLET_LIBRARIES ${name})
endfunction()

# jexlet_module(name [WINDOWS_ONLY] [LIBRARIES third-party-or-system...])
# A built-in module. It defines the table `name`_exports, and host/builtin_modules.cmake lists it.
function(jexlet_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WINDOWS_ONLY" "" "LIBRARIES")
  if(WIN32 OR NOT arg_WINDOWS_ONLY)
    jexlet_library(${name} LIBRARIES ${arg_LIBRARIES})
  endif()
endfunction()

# Links a program with the whole system. A lower layer's needs are defined by a higher one, so the
# libraries are searched as one group.
function(jexlet_link_system target)
  get_property(libraries GLOBAL PROPERTY JEXLET_LIBRARIES)
  list(JOIN libraries "," group)
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:everything,${group}>")
endfunction()
set(CMAKE_LINK_GROUP_USING_everything "LINKER:--start-group" "LINKER:--end-group")
set(CMAKE_LINK_GROUP_USING_everything_SUPPORTED TRUE)
