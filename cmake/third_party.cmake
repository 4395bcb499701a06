# Libraries built from third-party sources, which scripts/setup unpacks into build/third_party.
# A module that needs one includes this file and links the target.
include_guard(GLOBAL)

set(THIRD_PARTY_SOURCES ${PROJECT_SOURCE_DIR}/build/third_party/sources CACHE PATH
    "Where scripts/setup unpacks the third-party sources")

# third_party_folder(result name): the unpacked source folder of a package.
function(third_party_folder result name)
  file(GLOB folders LIST_DIRECTORIES true ${THIRD_PARTY_SOURCES}/${name}-*)
  list(FILTER folders EXCLUDE REGEX "\\.(tar\\..*|dsc)$")
  if(NOT folders)
    message(FATAL_ERROR "The sources of ${name} are missing: run scripts/setup")
  endif()
  list(GET folders 0 folder)
  set(${result} ${folder} PARENT_SCOPE)
endfunction()

# fdlibm, from the copy in newlib, compiled alone: its own names are private, and nothing of the C
# runtime's mathematics is called. The flags keep its results the same on every platform.
function(third_party_fdlibm shims)
  if(TARGET fdlibm)
    return()
  endif()
  third_party_folder(newlib newlib)
  set(math ${newlib}/newlib/libm/math)
  set(common ${newlib}/newlib/libm/common)
  set(sources)
  foreach(file e_acos e_acosh e_asin e_atan2 e_atanh e_cosh e_exp e_fmod e_hypot e_log e_log10 e_pow
               e_rem_pio2 e_sinh e_sqrt k_cos k_rem_pio2 k_sin k_tan s_asinh s_atan s_cos s_fabs s_floor
               s_ldexp s_sin s_tan s_tanh)
    list(APPEND sources ${math}/${file}.c)
  endforeach()
  foreach(file s_copysign s_expm1 s_finite s_log1p s_modf s_scalbn)
    list(APPEND sources ${common}/${file}.c)
  endforeach()
  add_library(fdlibm STATIC ${sources} ${shims}/math_errors.c)
  target_include_directories(fdlibm BEFORE PRIVATE ${shims} ${common})
  # Its own flags only: neither the sanitizers nor our warnings are for code we do not change.
  set_target_properties(fdlibm PROPERTIES COMPILE_OPTIONS
    "-O2;-msse2;-mfpmath=sse;-std=gnu99;-fno-builtin;-fno-strict-aliasing;-fwrapv;-ffp-contract=off;-w")
endfunction()

# libgsm's full-rate codec, from its own sources, with `checks` (a C file of ours) added.
function(third_party_gsm checks)
  if(TARGET gsm)
    return()
  endif()
  third_party_folder(libgsm libgsm)
  set(sources)
  foreach(file add code decode gsm_create gsm_decode gsm_destroy gsm_encode long_term lpc preprocess rpe
               short_term table)
    list(APPEND sources ${libgsm}/src/${file}.c)
  endforeach()
  add_library(gsm STATIC ${sources} ${checks})
  target_include_directories(gsm PRIVATE ${libgsm}/inc)
  target_compile_definitions(gsm PRIVATE SASR NDEBUG NeedFunctionPrototypes=1)
  set_target_properties(gsm PROPERTIES COMPILE_OPTIONS "-O2;-w")
endfunction()
