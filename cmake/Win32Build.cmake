# The native build drives the 32-bit Windows build of the same tree, once the
# bitmaps are drawn: build/<preset>/win32/modules/*.gau and the Windows host.
include(ExternalProject)
if(GAUGE_BUILD_WIN32)
  find_program(MINGW_CXX i686-w64-mingw32-g++)
  if(NOT MINGW_CXX)
    message(WARNING "i686-w64-mingw32-g++ not found: the .gau modules are not built (run scripts/setup.sh)")
  else()
    get_property(art_targets GLOBAL PROPERTY GAUGE_ART_TARGETS)
    set(GAUGE_WIN32_DIR ${CMAKE_BINARY_DIR}/win32 CACHE INTERNAL "")
    ExternalProject_Add(win32
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${GAUGE_WIN32_DIR}
      CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-i686.cmake
                 -DCMAKE_BUILD_TYPE=Release
                 # As the toolchain's defaults, given here as well so that a
                 # tree configured before they were set takes them too.
                 "-DCMAKE_C_FLAGS=-msse2 -mfpmath=sse"
                 "-DCMAKE_CXX_FLAGS=-msse2 -mfpmath=sse"
                 -DGAUGE_ART_DIR=${GAUGE_ART_DIR}
                 # The loader probe of the Wine suite, built there because it
                 # links the Windows host (tests/wine/win32-probe.cmake).
                 -DGAUGE_WINDOWS_PROBE=ON
                 # (Trees configured when the probe came in another way.)
                 -UCMAKE_PROJECT_INCLUDE
                 -DGAUGE_WERROR=${GAUGE_WERROR}
      BUILD_ALWAYS ON
      INSTALL_COMMAND ""
      DEPENDS ${art_targets})
  endif()
endif()
