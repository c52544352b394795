# The Windows build on its own (no native build hands it GAUGE_ART_DIR): the
# bitmap program is a Linux program, so it is built here from the drawing
# library's folder (art/, which brings the program of tools/art along) with
# the machine's own compiler, in a build folder of its own, and add_gauge()
# runs it to draw each module's bitmaps into <build>/art.
include(ExternalProject)
set(GAUGE_ART_DIR ${CMAKE_BINARY_DIR}/art)
set(GAUGE_NATIVE_ART_PROGRAM ${CMAKE_BINARY_DIR}/art-program/tools-art/gauge-art)
ExternalProject_Add(gauge_art_native
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/art
  BINARY_DIR ${CMAKE_BINARY_DIR}/art-program
  # Not the cross toolchain: CMake picks the machine's compiler.
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DGAUGE_WERROR=${GAUGE_WERROR}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target gauge-art
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${GAUGE_NATIVE_ART_PROGRAM}
  INSTALL_COMMAND "")
