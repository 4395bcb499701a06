# Tests and benchmarks. A folder under tests/ or bench/ calls one or more of these functions.

enable_testing()

set(GOOGLETEST_SOURCE /usr/src/googletest/googletest CACHE PATH "GoogleTest's sources")
add_library(gtest STATIC ${GOOGLETEST_SOURCE}/src/gtest-all.cc)
target_include_directories(gtest SYSTEM PUBLIC ${GOOGLETEST_SOURCE}/include PRIVATE ${GOOGLETEST_SOURCE})
include(GoogleTest)

set(test_timeout 120)

# jexlet_test(name [WINDOWS_ONLY] [USES_SCREEN] [SOURCES file...] [LIBRARIES library...])
# A GoogleTest program of the folder's sources. Every case runs in a process of its own, since the
# VM's state is global. Those that use the screen, the focus or the clipboard run one at a time.
# Cases named DISABLED_ need a device that a script of their folder provides; that script runs
# them, so they are not registered here.
function(jexlet_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WINDOWS_ONLY;USES_SCREEN" "" "SOURCES;LIBRARIES")
  if(arg_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  if(NOT arg_SOURCES)
    folder_sources(arg_SOURCES)
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE test_main ${arg_LIBRARIES})
  jexlet_link_system(${name})
  if(arg_USES_SCREEN)
    set(lock RESOURCE_LOCK screen)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${test_timeout} NO_PRETTY_VALUES
                       TEST_FILTER -*DISABLED_* PROPERTIES TIMEOUT ${test_timeout} ${lock})
endfunction()

# jexlet_benchmark(name [SOURCES file...] [LIBRARIES library...])
# A Windows program that scripts/bench runs as `name`; it prints with bench/support/figure.h.
function(jexlet_benchmark name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  if(NOT arg_SOURCES)
    folder_sources(arg_SOURCES)
  endif()
  add_executable(bench_${name} ${arg_SOURCES})
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  target_link_libraries(bench_${name} PRIVATE ${arg_LIBRARIES})
  jexlet_link_system(bench_${name})
endfunction()

# jexlet_product_command(result [executable]): the command that runs the product (or a copy of it)
# under Wine on the words after it, as scripts/vm runs it for a user: the image is given to the VM by
# its Windows name, so that what the image sees of its own name is what a user's image sees.
function(jexlet_product_command result)
  set(executable $<TARGET_FILE:Vesk32KezVM>)
  if(ARGC GREATER 1)
    set(executable ${ARGV1})
  endif()
  set(${result} env JEXLET_VM_EXECUTABLE=${executable} ${PROJECT_SOURCE_DIR}/scripts/vm PARENT_SCOPE)
endfunction()

# jexlet_vm_command(result): the command that runs an image given after it, as a list: the
# JEXLET_VM_COMMAND cache variable when set, else the product under Wine (jexlet_product_command),
# headless (a windowed start takes the keyboard focus from the tests that use the screen, and a fatal
# error would wait on its message box), else the sanitize build's image_runner; empty when the build
# has neither. Call it once the VM's targets exist (deferred).
function(jexlet_vm_command result)
  if(DEFINED JEXLET_VM_COMMAND)
    set(command ${JEXLET_VM_COMMAND})
  elseif(TARGET Vesk32KezVM)
    jexlet_product_command(command)
    list(APPEND command --headless)
  elseif(TARGET image_runner)
    set(command $<TARGET_FILE:image_runner>)
  else()
    set(command)
  endif()
  set(${result} ${command} PARENT_SCOPE)
endfunction()
