// The records' byte layout on the 32-bit target, as the simulator reads
// them: the offset of every field and the size of every record.
//
// One list serves twice: gauge_records.h asserts each entry against the
// structs of the 32-bit build (offsetof, sizeof), and readers of .gau files
// that do not run them (gauge-inspect) read the fields at these constants,
// gauge::layout32::NeedleElement::nonlinearity and so on. An array field's
// entry is its first element; the others follow at the element's size
// (POINTER for pointers, layout32::ModuleVar::SIZE for variables, ...).
#pragma once

#include <stdint.h>

// FIELD(record, field, byte offset), SIZE(record, bytes).
#define GAUGE_RECORD_LAYOUT_32(FIELD, SIZE)        \
  FIELD(Linkage, module_id, 0)                     \
  FIELD(Linkage, module_init, 4)                   \
  FIELD(Linkage, module_deinit, 8)                 \
  FIELD(Linkage, reserved, 12)                     \
  FIELD(Linkage, gauge_headers, 24)                \
  SIZE(Linkage, 32)                                \
                                                   \
  FIELD(ImportEntry, import_id, 0)                 \
  FIELD(ImportEntry, services, 4)                  \
  SIZE(ImportEntry, 8)                             \
  FIELD(ImportTable, entries, 0)                   \
  SIZE(ImportTable, 16)                            \
                                                   \
  FIELD(GaugeHeader, header_version, 0)            \
  FIELD(GaugeHeader, gauge_name, 4)                \
  FIELD(GaugeHeader, element_list, 8)              \
  FIELD(GaugeHeader, query_routine, 12)            \
  FIELD(GaugeHeader, install_routine, 16)          \
  FIELD(GaugeHeader, initialize_routine, 20)       \
  FIELD(GaugeHeader, update_routine, 24)           \
  FIELD(GaugeHeader, generate_routine, 28)         \
  FIELD(GaugeHeader, draw_routine, 32)             \
  FIELD(GaugeHeader, kill_routine, 36)             \
  FIELD(GaugeHeader, reserved1, 40)                \
  FIELD(GaugeHeader, size_mm, 44)                  \
  FIELD(GaugeHeader, reserved2, 48)                \
  SIZE(GaugeHeader, 88)                            \
                                                   \
  FIELD(Point, x, 0)                               \
  FIELD(Point, y, 4)                               \
  SIZE(Point, 8)                                   \
                                                   \
  FIELD(ElementHeader, element_type, 0)            \
  FIELD(ElementHeader, resource_id, 4)             \
  FIELD(ElementHeader, position, 8)                \
  FIELD(ElementHeader, host_previous_position, 16) \
  FIELD(ElementHeader, offset, 24)                 \
  FIELD(ElementHeader, gauge_header, 32)           \
  FIELD(ElementHeader, host_previous_element, 36)  \
  FIELD(ElementHeader, child_list, 40)             \
  FIELD(ElementHeader, failure_list, 44)           \
  FIELD(ElementHeader, image_flags, 48)            \
  FIELD(ElementHeader, aspect, 52)                 \
  FIELD(ElementHeader, reserved, 56)               \
  SIZE(ElementHeader, 60)                          \
                                                   \
  FIELD(ModuleVar, token_id, 0)                    \
  FIELD(ModuleVar, host_value_ptr, 4)              \
  FIELD(ModuleVar, host_value_type, 8)             \
  FIELD(ModuleVar, value, 12)                      \
  FIELD(ModuleVar, host_previous_value, 20)        \
  SIZE(ModuleVar, 28)                              \
                                                   \
  FIELD(StaticImageElement, header, 0)             \
  FIELD(StaticImageElement, image, 60)             \
  FIELD(StaticImageElement, host_area, 64)         \
  SIZE(StaticImageElement, 80)                     \
                                                   \
  FIELD(NeedleElement, header, 0)                  \
  FIELD(NeedleElement, source_var, 60)             \
  FIELD(NeedleElement, update_callback, 88)        \
  FIELD(NeedleElement, host_area1, 92)             \
  FIELD(NeedleElement, aux_x, 104)                 \
  FIELD(NeedleElement, aux_y, 108)                 \
  FIELD(NeedleElement, nonlinearity, 112)          \
  FIELD(NeedleElement, nonlinearity_count, 116)    \
  FIELD(NeedleElement, aux_word, 120)              \
  FIELD(NeedleElement, host_area2, 124)            \
  SIZE(NeedleElement, 224)                         \
                                                   \
  FIELD(StringElement, header, 0)                  \
  FIELD(StringElement, source_vars, 60)            \
  FIELD(StringElement, host_area1, 144)            \
  FIELD(StringElement, var_callbacks, 168)         \
  FIELD(StringElement, update_callback, 180)       \
  FIELD(StringElement, text, 184)                  \
  FIELD(StringElement, host_area2, 188)            \
  FIELD(StringElement, text_width, 192)            \
  FIELD(StringElement, text_height, 196)           \
  FIELD(StringElement, host_area3, 200)            \
  FIELD(StringElement, text_color, 208)            \
  FIELD(StringElement, back_color, 212)            \
  FIELD(StringElement, accent_color, 216)          \
  FIELD(StringElement, host_area4, 220)            \
  FIELD(StringElement, font_name, 248)             \
  FIELD(StringElement, font_weight, 280)           \
  FIELD(StringElement, font_charset, 284)          \
  FIELD(StringElement, text_format, 288)           \
  FIELD(StringElement, char_count, 292)            \
  FIELD(StringElement, host_area5, 296)            \
  SIZE(StringElement, 312)                         \
                                                   \
  FIELD(IconElement, header, 0)                    \
  FIELD(IconElement, source_var, 60)               \
  FIELD(IconElement, update_callback, 88)          \
  FIELD(IconElement, host_area1, 92)               \
  FIELD(IconElement, image_count, 112)             \
  FIELD(IconElement, host_area2, 116)              \
  SIZE(IconElement, 132)                           \
                                                   \
  FIELD(SpriteElement, header, 0)                  \
  FIELD(SpriteElement, var_a, 60)                  \
  FIELD(SpriteElement, callback_a, 88)             \
  FIELD(SpriteElement, factor_a, 92)               \
  FIELD(SpriteElement, var_b, 100)                 \
  FIELD(SpriteElement, callback_b, 128)            \
  FIELD(SpriteElement, factor_b, 132)              \
  FIELD(SpriteElement, angle_var, 140)             \
  FIELD(SpriteElement, angle_callback, 168)        \
  FIELD(SpriteElement, angle_factor, 172)          \
  FIELD(SpriteElement, scale_x, 180)               \
  FIELD(SpriteElement, scale_y, 184)               \
  FIELD(SpriteElement, sprite_aux_x, 188)          \
  FIELD(SpriteElement, sprite_aux_y, 192)          \
  FIELD(SpriteElement, host_area, 196)             \
  SIZE(SpriteElement, 316)                         \
                                                   \
  FIELD(NonlinearityEntry, point, 0)               \
  FIELD(NonlinearityEntry, value, 8)               \
  FIELD(NonlinearityEntry, host_degrees, 16)       \
  SIZE(NonlinearityEntry, 24)                      \
                                                   \
  FIELD(FailureRecord, failure_key, 0)             \
  FIELD(FailureRecord, failure_action, 4)          \
  FIELD(FailureRecord, reserved, 8)                \
  SIZE(FailureRecord, 12)                          \
                                                   \
  FIELD(MouseRect, rect_type, 0)                   \
  FIELD(MouseRect, box, 4)                         \
  FIELD(MouseRect, cursor, 20)                     \
  FIELD(MouseRect, help_id, 24)                    \
  FIELD(MouseRect, mouse_flags, 28)                \
  FIELD(MouseRect, event_id, 32)                   \
  FIELD(MouseRect, mouse_function, 36)             \
  FIELD(MouseRect, api_data, 40)                   \
  SIZE(MouseRect, 44)

namespace gauge::layout32 {

// The stride between elements of a pointer array field, which is 4 on the 32-bit target whatever
// the width of the reading program's own pointers. For example, StringElement's var_callbacks
// start at 168, so its three entries sit at 168, 172 and 176, and update_callback follows at 180.
// Linkage's gauge_headers start at 24, so the second entry sits at 28 and the record ends at 32.
inline constexpr uint32_t POINTER = 4;  // an address, a function pointer

// Each FIELD entry opens a namespace named after the record and adds one constant named after the
// field, holding its byte offset. Namespaces reopen, so all entries of one record gather in the
// same place, as in layout32::NeedleElement::nonlinearity == 112. These namespaces live in
// gauge::layout32 and do not clash with the structs of the same names in gauge.
#define GAUGE_LAYOUT32_FIELD(record, field, off) \
  namespace record {                             \
  inline constexpr uint32_t field = off;         \
  }
// Each SIZE entry adds the record's byte count as layout32::<record>::SIZE, which also serves as
// the stride for arrays of that record. For example, StringElement's source_vars start at 60 and
// hold three ModuleVar of 28 bytes each, at 60, 88 and 116. They end at 144, where host_area1
// begins.
#define GAUGE_LAYOUT32_SIZE(record, n) \
  namespace record {                   \
  inline constexpr uint32_t SIZE = n;  \
  }
// The list is expanded here without a GAUGE_ABI_32 guard, so the constants exist on every build,
// including 64-bit tools that read 32-bit .gau files. Both helper macros are undefined right
// after, so their names do not leak into files that include this header.
GAUGE_RECORD_LAYOUT_32(GAUGE_LAYOUT32_FIELD, GAUGE_LAYOUT32_SIZE)
#undef GAUGE_LAYOUT32_FIELD
#undef GAUGE_LAYOUT32_SIZE

}  // namespace gauge::layout32
