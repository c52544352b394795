# The Windows build includes this file when the native build asks for the
# loader probe of the Wine suite (GAUGE_WINDOWS_PROBE, set by
# cmake/Win32Build.cmake): gau_probe.exe is built there because it links the
# Windows host.
#
# The probe is also the Windows host: gauge-run's own source is compiled in
# with its main renamed, so that the probe and every scenario run in ONE
# Windows process (each process start under Wine costs seconds here) with
# exactly gauge-run's code.
add_executable(gau_probe ${CMAKE_SOURCE_DIR}/tests/wine/gau_probe_win32.cpp
                         ${CMAKE_SOURCE_DIR}/tools/gauge-run/gauge_run.cpp)
set_target_properties(gau_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/wine)
target_compile_definitions(gau_probe PRIVATE GAUGE_RUN_MAIN=GaugeRunMain)
target_link_libraries(gau_probe PRIVATE gauge_host version)
