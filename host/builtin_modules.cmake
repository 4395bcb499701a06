# The built-in modules, in the order in which they are searched and listed. A build links those of
# them that it holds: all on Windows, the portable ones elsewhere.
set(builtin_modules
  ADPCMCodecPlugin AsynchFilePlugin Q3DAcceleratorPlugin Q2DPlugin BitBltPlugin BMPReadWriterPlugin
  DravlinPlugin ZipPlugin DropPlugin DSAPrims FFTPlugin FilePlugin FloatArrayPlugin FloatMathPlugin
  HostWindowPlugin IA32ABI JoystickTabletPlugin JPEGReaderPlugin JPEGReadWriter2Plugin Klatt
  LargeIntegers LocalePlugin Matrix2x3Plugin MIDIPlugin MiscPrimitivePlugin Mpeg3Plugin RePlugin
  SecurityPlugin SerialPlugin SocketPlugin SoundCodecPrims SoundPlugin StarJexletPlugin SurfacePlugin
  UUIDPlugin Win32OSProcessPlugin)

foreach(module IN LISTS builtin_modules)
  if(TARGET ${module})
    string(APPEND declarations "extern const ExportTable ${module}_exports;\n")
    string(APPEND addresses "      &${module}_exports,\n")
  endif()
endforeach()
configure_file(builtin_modules.cpp.in builtin_modules.cpp @ONLY)

add_library(builtin_modules STATIC ${CMAKE_CURRENT_BINARY_DIR}/builtin_modules.cpp)
target_link_libraries(builtin_modules PUBLIC project_options)
set_property(GLOBAL APPEND PROPERTY JEXLET_LIBRARIES builtin_modules)
