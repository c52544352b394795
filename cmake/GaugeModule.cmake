# add_gauge(NAME <deliverable> SOURCES <files...> BITMAPS <resource ids...>
#           [ART <file>])
#
# Builds one instrument module from the sources of its folder under gauges/:
#  - native: <deliverable>.so, a shared library whose bitmaps are embedded in
#    the library itself and listed by its GaugeBitmapDirectory export;
#  - Windows: <deliverable>.gau, a 32-bit DLL whose bitmaps are BITMAP
#    resources and which carries the folder's version.rc.
# One list of resource ids feeds both: the bitmap program draws exactly these
# into ${GAUGE_ART_DIR}/<folder>/<id>.bmp. ART names the file that draws them
# (`art::Instrument <Folder>Art()`, built into the bitmap program, see
# cmake/GaugeArt.cmake): a new instrument is its folder and this one call.
include(${CMAKE_CURRENT_LIST_DIR}/GaugeArt.cmake)
set(GAUGE_MODULE_OUTPUT_DIR ${CMAKE_BINARY_DIR}/modules)

function(add_gauge)
  cmake_parse_arguments(G "" "NAME;ART" "SOURCES;BITMAPS" ${ARGN})
  get_filename_component(instrument ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(target gauge_${instrument})
  set(art_dir ${GAUGE_ART_DIR}/${instrument})
  set(bitmap_files)
  foreach(id IN LISTS G_BITMAPS)
    list(APPEND bitmap_files ${art_dir}/${id}.bmp)
  endforeach()

  add_library(${target} SHARED ${G_SOURCES})
  target_link_libraries(${target} PRIVATE gauge_framework)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${G_NAME}
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${GAUGE_MODULE_OUTPUT_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${GAUGE_MODULE_OUTPUT_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # Module code: static records and free functions, no exceptions, no RTTI.
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -Wno-missing-field-initializers)
  # The same sources give the same bytes in any folder: paths in the
  # objects (debug information, __FILE__) are written relative to the source
  # tree (./...), and the build folder, where the compiler runs and the
  # generated sources lie, as build/...; the later map wins in GCC.
  target_compile_options(${target} PRIVATE
                         -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                         -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)

  if(GAUGE_WINDOWS_BUILD)
    if(GAUGE_NATIVE_ART_PROGRAM)
      # The Windows build on its own: it draws the bitmaps itself.
      add_custom_command(
        OUTPUT ${bitmap_files}
        COMMAND ${GAUGE_NATIVE_ART_PROGRAM} ${instrument} ${art_dir} ${G_BITMAPS}
        DEPENDS gauge_art_native ${GAUGE_NATIVE_ART_PROGRAM}
        COMMENT "Drawing the bitmaps of ${G_NAME}"
        VERBATIM)
      add_custom_target(${target}_art DEPENDS ${bitmap_files})
      add_dependencies(${target} ${target}_art)
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_bitmaps.rc)
    set(lines "")
    foreach(id IN LISTS G_BITMAPS)
      string(APPEND lines "${id} BITMAP \"${art_dir}/${id}.bmp\"\n")
    endforeach()
    file(WRITE ${rc} "${lines}")
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${bitmap_files}")
    target_sources(${target} PRIVATE ${rc} ${CMAKE_CURRENT_SOURCE_DIR}/version.rc)
    set_target_properties(${target} PROPERTIES SUFFIX ".gau")
    # 64-bit IEEE arithmetic whatever the simulator leaves in the x87 unit,
    # and a stack the host may align to 4 bytes only. No C runtime, no
    # libstdc++: the entry is the module's own and libgcc is linked
    # statically for the few helpers the compiler calls.
    target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse -mstackrealign -Os
                           -fno-asynchronous-unwind-tables -fno-stack-protector)
    target_link_options(${target} PRIVATE -nostdlib -static-libgcc -s
                        -Wl,-e,_GaugeLibraryEntry@12 -Wl,--enable-stdcall-fixup)
    # Reproducible: no link time in the file header or the export directory
    # (both 0), so the checksum the linker writes covers only bytes that come
    # from the sources. The preferred base comes from the module's name, not
    # from the linker's hash of the output path: still one base per module,
    # so that modules loaded together rarely need relocating.
    string(SHA256 name_hash "${G_NAME}")
    string(SUBSTRING "${name_hash}" 0 3 base_step)
    math(EXPR image_base "0x61000000 + 0x${base_step} * 0x10000" OUTPUT_FORMAT HEXADECIMAL)
    target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp
                        -Wl,--disable-auto-image-base -Wl,--image-base,${image_base})
    target_link_libraries(${target} PRIVATE gcc)
  else()
    if(G_ART)
      gauge_art_register(${instrument} ${CMAKE_CURRENT_SOURCE_DIR}/${G_ART})
    endif()
    add_custom_command(
      OUTPUT ${bitmap_files}
      COMMAND gauge-art ${instrument} ${art_dir} ${G_BITMAPS}
      DEPENDS gauge-art
      COMMENT "Drawing the bitmaps of ${G_NAME}"
      VERBATIM)
    add_custom_target(${target}_art DEPENDS ${bitmap_files})
    set_property(GLOBAL APPEND PROPERTY GAUGE_ART_TARGETS ${target}_art)
    set_property(GLOBAL APPEND PROPERTY GAUGE_MODULE_TARGETS ${target})

    # The bitmaps go into the library's read-only data, each without its
    # 14-byte file header, and a directory {id, address, size} lists them
    # (gauge::EmbeddedBitmap in framework/embedded_bitmaps.h: 24 bytes each).
    set(embed ${CMAKE_CURRENT_BINARY_DIR}/${target}_bitmaps.cpp)
    set(asm "")
    set(table "")
    foreach(id IN LISTS G_BITMAPS)
      string(APPEND asm "  \".balign 4\\n\"\n  \"gauge_bitmap_${id}: .incbin \\\"${art_dir}/${id}.bmp\\\", 14\\n\"\n  \"gauge_bitmap_${id}_end:\\n\"\n")
      string(APPEND table "  \"  .long ${id}, 0\\n  .quad gauge_bitmap_${id}\\n  .quad gauge_bitmap_${id}_end - gauge_bitmap_${id}\\n\"\n")
    endforeach()
    file(WRITE ${embed}.in
"// Generated by add_gauge: the bitmaps of ${G_NAME}, embedded in the module.
__asm__(
  \".section .rodata\\n\"
${asm}  \".section .data.rel.ro,\\\"aw\\\"\\n\"
  \".balign 8\\n\"
  \".globl GaugeBitmapDirectory\\n\"
  \".type GaugeBitmapDirectory, @object\\n\"
  \"GaugeBitmapDirectory:\\n\"
${table}  \"  .long 0, 0\\n  .quad 0\\n  .quad 0\\n\"
  \".text\\n\");
")
    configure_file(${embed}.in ${embed} COPYONLY)
    set_source_files_properties(${embed} PROPERTIES OBJECT_DEPENDS "${bitmap_files}")
    target_sources(${target} PRIVATE ${embed})
    add_dependencies(${target} ${target}_art)
  endif()
endfunction()
