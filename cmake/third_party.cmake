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

# c_sources(result folder name...): the C file of each name in the folder.
function(c_sources result folder)
  list(TRANSFORM ARGN PREPEND ${folder}/ OUTPUT_VARIABLE files)
  list(TRANSFORM files APPEND .c)
  set(${result} ${files} PARENT_SCOPE)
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
  c_sources(sources ${math} e_acos e_acosh e_asin e_atan2 e_atanh e_cosh e_exp e_fmod e_hypot e_log e_log10
            e_pow e_rem_pio2 e_sinh e_sqrt k_cos k_rem_pio2 k_sin k_tan s_asinh s_atan s_cos s_fabs s_floor
            s_ldexp s_sin s_tan s_tanh)
  c_sources(common_sources ${common} s_copysign s_expm1 s_finite s_log1p s_modf s_scalbn)
  add_library(fdlibm STATIC ${sources} ${common_sources} ${shims}/math_errors.c)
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
  c_sources(sources ${libgsm}/src add code decode gsm_create gsm_decode gsm_destroy gsm_encode long_term lpc
            preprocess rpe short_term table)
  add_library(gsm STATIC ${sources} ${checks})
  target_include_directories(gsm PRIVATE ${libgsm}/inc)
  target_compile_definitions(gsm PRIVATE SASR NDEBUG NeedFunctionPrototypes=1)
  set_target_properties(gsm PROPERTIES COMPILE_OPTIONS "-O2;-w")
endfunction()

# third_party_cmake_library(name package target [WITH_SOURCE_HEADERS] [OPTIONS option...]): the static
# library `target` of a package that builds with its own CMake, with our toolchain, imported as
# `name`. Callers see the headers of its build folder, and those of its sources with
# WITH_SOURCE_HEADERS.
function(third_party_cmake_library name package target)
  cmake_parse_arguments(PARSE_ARGV 3 arg "WITH_SOURCE_HEADERS" "" "OPTIONS")
  if(TARGET ${name})
    return()
  endif()
  include(ExternalProject)
  third_party_folder(source ${package})
  set(binary ${CMAKE_BINARY_DIR}/third_party/${name})
  set(library ${binary}/${CMAKE_STATIC_LIBRARY_PREFIX}${name}${CMAKE_STATIC_LIBRARY_SUFFIX})
  ExternalProject_Add(${name}_build
    SOURCE_DIR ${source}
    BINARY_DIR ${binary}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
               -DCMAKE_INSTALL_PREFIX=${binary}/installed ${arg_OPTIONS} -Wno-dev
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${binary} --target ${target}
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${library})
  set(includes ${binary})
  if(arg_WITH_SOURCE_HEADERS)
    list(APPEND includes ${source})
  endif()
  add_library(${name} STATIC IMPORTED GLOBAL)
  file(MAKE_DIRECTORY ${binary})
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${library} INTERFACE_INCLUDE_DIRECTORIES "${includes}")
  add_dependencies(${name} ${name}_build)
endfunction()

# PCRE, the library alone. Callers see `pcre.h` and PCRE_STATIC through the target `pcre`.
function(third_party_pcre)
  third_party_cmake_library(pcre pcre3 pcre
    OPTIONS -DBUILD_SHARED_LIBS=OFF -DPCRE_BUILD_PCRECPP=OFF -DPCRE_BUILD_PCREGREP=OFF -DPCRE_BUILD_TESTS=OFF
            -DPCRE_SUPPORT_JIT=OFF -DPCRE_NO_RECURSE=ON -DPCRE_SUPPORT_UTF=ON)
  set_target_properties(pcre PROPERTIES INTERFACE_COMPILE_DEFINITIONS PCRE_STATIC)
endfunction()

# libjpeg-turbo's static library, without SIMD, arithmetic coding or its memory source and
# destination (the module has its own). Callers see `jpeglib.h`.
function(third_party_jpeg)
  third_party_cmake_library(jpeg libjpeg-turbo jpeg-static WITH_SOURCE_HEADERS
    OPTIONS -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DWITH_ARITH_ENC=OFF -DWITH_ARITH_DEC=OFF
            -DWITH_MEM_SRCDST=OFF)
endfunction()

# The MPEG demultiplexers and decoders of libavformat and libavcodec, with their own configure script
# and our cross compiler: only what MPEG-1 and MPEG-2 playback needs, no threads, no protocols (every
# byte comes through the module's own reader), no programs, and none of our warnings. Callers see the
# `libav*` headers.
function(third_party_ffmpeg)
  if(TARGET ffmpeg)
    return()
  endif()
  include(ExternalProject)
  third_party_folder(source ffmpeg)
  set(binary ${CMAKE_BINARY_DIR}/third_party/ffmpeg)
  set(libraries)
  foreach(library avformat avcodec avutil)
    list(APPEND libraries ${binary}/lib${library}/lib${library}.a)
  endforeach()
  ExternalProject_Add(ffmpeg_build
    SOURCE_DIR ${source}
    BINARY_DIR ${binary}
    CONFIGURE_COMMAND ${source}/configure --enable-cross-compile --target-os=mingw32 --arch=x86
      --cross-prefix=i686-w64-mingw32- --cc=i686-w64-mingw32-gcc-posix --disable-everything --disable-programs
      --disable-doc --disable-autodetect --disable-asm --disable-network --disable-pthreads
      --disable-w32threads --disable-avdevice --disable-avfilter --disable-swscale --disable-swresample
      --disable-debug --extra-cflags=-w --enable-decoder=mpeg1video,mpeg2video,mp1,mp2,mp3,ac3,pcm_dvd
      --enable-parser=mpegvideo,mpegaudio,ac3 --enable-demuxer=mpegps,mpegts,mpegvideo,mp3,ac3
    BUILD_COMMAND make -j4 libavformat/libavformat.a libavcodec/libavcodec.a libavutil/libavutil.a
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${libraries})
  add_library(ffmpeg INTERFACE IMPORTED GLOBAL)
  set_target_properties(ffmpeg PROPERTIES INTERFACE_LINK_LIBRARIES "${libraries};bcrypt"
                                          INTERFACE_INCLUDE_DIRECTORIES "${binary};${source}")
  add_dependencies(ffmpeg ffmpeg_build)
endfunction()
