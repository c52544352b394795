// The protocol between a panel and a module host process: the panel asks,
// the module process answers, one message at a time, over the process's
// standard input (requests) and standard output (answers).
//
// Every message is a 12-byte header and a payload:
//
//   offset 0  u32  magic 0x50484D47 ("GMHP" in memory order)
//          4  u16  protocol version (kProtocolVersion; both sides must agree)
//          6  u16  message type (MessageType)
//          8  u32  payload length in bytes, at most kMaxPayload
//
// All numbers little-endian. In the payload a field is one of
//
//   u8, u16, u32, i32  as such          f64   IEEE double, 8 bytes
//   bool               u8, 0 or 1       str   u32 length (at most kMaxString)
//                                             then that many bytes
//   list of T          u32 count (at most kMaxCount), then the T's
//
// and the payloads, by type:
//
//   Load   (panel)   str path of the module file
//   Loaded (module)  str name, str gauge_name, i32 size_mm,
//                    list of ElementInfo {str path, i32 type, i32 resource_id,
//                      i32 x, i32 y, i32 offset_x, i32 offset_y,
//                      u32 image_flags, i32 count (string: char_count,
//                      icon: image_count, else 0), list of {i32 key,
//                      i32 action} (its failure list without the end,
//                      fewer than Gauge::MAX_FAILURES)},
//                    Effects
//   Call   (panel)   u8 Op, u32 arg, i32 x, i32 y, PanelState
//   Result (module)  Effects
//   Error  (module)  str message; the module process ends after it
//   Quit   (panel)   empty; the module process unloads the module and ends
//                    with status 0
//
//   PanelState: bool tracing, list of {i32 token, f64 value} (simulation
//     values), f64 time, f64 clock_base, list of i32 (active failures),
//     bool night, f64 vor1, f64 vor2, f64 adf, bool adf_pending,
//     u32 adf_digits, list of {str name, f64 value} (named variables the
//     panel wrote since the last call)
//   Effects: list of str (trace lines), list of str (fault messages),
//     list of {u32 event, u32 value} (key events sent), list of {str name,
//     u32 type, f64 value} (the module's named variables now), bool
//     installed, bool killed, bool mouse_registered, list of ElementUpdate
//     {bool updated, f64 value, str text, bool drawable, u32 image_flags}
//     in tree order,
//     list of MouseArea {i32 index, type, x, y, width, height, depth,
//     cursor, help_id, u32 mouse_flags, bool clickable}, list of BitmapInfo
//     {u32 ref, i32 resource_id, bool resource (the module's bitmap of that
//     number, else a window the host derived), i32 width, i32 height,
//     list of {u8 r, u8 g, u8 b} (palette), str pixels (width * height
//     palette indices)} (bitmaps not sent before), Frame {i32 width,
//     i32 height, list of DrawItem {u8 kind (its place in kDrawKinds,
//     frame.h), str element, u32 image_flags,
//     u32 bitmap ref (0: none), i32 x, i32 y, i32 offset_x, i32 offset_y,
//     f64 angle, u32 window ref, f64 centre_x, f64 centre_y,
//     f64 sprite_angle, f64 scale_x, f64 scale_y, i32 width, i32 height,
//     str text, u32 text_color, str font_name}}, bool click_hit,
//     i32 click_area, i32 click_result
//
// Texts of elements and draw items are at most kMaxText bytes, font names
// kMaxFontName.
//
// What one answer can make the panel keep is capped (the kMaxLine and
// kMaxPer... values below): a longer trace line, fault or error text is cut
// and ends in a visible mark, and the entries of a list beyond its cap are
// dropped and counted (Effects::dropped). The module host cuts what its
// module did to the same caps before it answers, and says so in a fault.
//
// A message that is short, too long, of another version or type, or whose
// fields run past its end or hold values out of range is a ProtocolError
// naming the message and the field; neither side trusts the other's
// counts.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bitmap.h"
#include "frame.h"
#include "panel_host.h"

namespace host::remote {

inline constexpr uint32_t kMagic = 0x50484D47;
inline constexpr uint16_t kProtocolVersion = 2;
inline constexpr size_t kHeaderSize = 12;
inline constexpr uint32_t kMaxPayload = 32u << 20;
inline constexpr uint32_t kMaxString = 1u << 20;
inline constexpr uint32_t kMaxCount = 1u << 16;
inline constexpr int kMaxBitmapSide = 4096;
// What the host's records allow: a string element's text (char_count is at
// most 256) and a font face (32 bytes with its NUL).
inline constexpr size_t kMaxText = 256;
inline constexpr size_t kMaxFontName = 31;
inline constexpr size_t kMaxNamedVarName = 64;  // the host reads at most 64 characters
// A trace line, a fault or an error text, in bytes: the host's own lines
// quote at most a text field and its guard bytes (about 1.3 KB escaped).
inline constexpr size_t kMaxLine = 4096;
// Entries of one answer: a start of the largest instrument traces about
// 300 lines, a cycle fewer than 100; a module sends a few key events and
// has four named variables.
inline constexpr size_t kMaxTraceLinesPerAnswer = 10000;
inline constexpr size_t kMaxFaultsPerAnswer = 100;
inline constexpr size_t kMaxKeyEventsPerAnswer = 256;
inline constexpr size_t kMaxNamedVarsPerAnswer = 64;

// The page the native module host shares with the panel: from offset 0 the
// place it is in the module while the module runs (routine, callback), from
// kCauseOffset the limit it found itself past before it ended on it; each a
// NUL-terminated text. The panel reads both when the process ends or hangs.
inline constexpr size_t kPageSize = 4096;
inline constexpr size_t kCauseOffset = 2048;

// `text` cut to at most `max` bytes, its end replaced by a mark that says
// how long it was ("... [cut: 1048576 bytes]").
std::string CutText(std::string text, size_t max = kMaxLine);

enum class MessageType : uint16_t { Load = 1, Call = 2, Quit = 3, Loaded = 101, Result = 102, Error = 103 };
const char* MessageName(MessageType type);

// What a Call asks the module process to do.
enum class Op : uint8_t { Query, Install, Initialize, Update, Generate, Draw, Kill, Start, Cycle, Click };
inline constexpr uint8_t kOpCount = 10;
const char* OpName(Op op);

class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MessageHeader {
  MessageType type;
  uint32_t length;
};

// Checks the 12 header bytes. Throws ProtocolError.
MessageHeader ParseHeader(std::span<const uint8_t> bytes);

// Builds one message.
class Writer {
 public:
  explicit Writer(MessageType type);
  void U8(uint8_t v) { bytes_.push_back(v); }
  void Bool(bool v) { U8(v ? 1 : 0); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void F64(double v);
  void Str(const std::string& v);
  void Count(size_t n);
  // The whole message, header and payload. Throws ProtocolError when the
  // payload is longer than kMaxPayload.
  std::vector<uint8_t> Finish();

 private:
  std::vector<uint8_t> bytes_;
};

// Reads one payload; every read names the field it reads for the error.
class Reader {
 public:
  Reader(std::span<const uint8_t> payload, MessageType type) : data_(payload), type_(type) {}
  uint8_t U8(const char* field);
  bool Bool(const char* field);
  uint16_t U16(const char* field);
  uint32_t U32(const char* field);
  int32_t I32(const char* field) { return static_cast<int32_t>(U32(field)); }
  double F64(const char* field);
  std::string Str(const char* field);
  // A text of which at most `keep` bytes are kept (CutText); the rest is
  // read past.
  std::string Text(const char* field, size_t keep = kMaxLine);
  size_t Count(const char* field);
  // Throws if bytes are left over.
  void End();
  [[noreturn]] void Fail(const std::string& what) const;

 private:
  const uint8_t* Take(size_t n, const char* field);
  std::span<const uint8_t> data_;
  size_t at_ = 0;
  MessageType type_;
};

// ------------------------------------------------------------ the messages

struct ElementInfo {
  std::string path;
  int32_t type = 0;
  int32_t resource_id = 0;
  int32_t x = 0, y = 0, offset_x = 0, offset_y = 0;
  uint32_t image_flags = 0;
  int32_t count = 0;
  std::vector<std::pair<int32_t, int32_t>> failures;  // key, action
};

struct NamedValue {
  std::string name;
  uint32_t type = 0;
  double value = 0.0;
};

struct PanelState {
  bool tracing = true;
  std::vector<std::pair<int32_t, double>> vars;
  double time = 0.0;
  double clock_base = 0.0;
  std::vector<int32_t> failures;
  bool night = false;
  Receivers receivers;
  bool adf_pending = false;
  uint32_t adf_digits = 0;
  std::vector<std::pair<std::string, double>> named_writes;
};

struct ElementUpdate {
  bool updated = false;
  double value = 0.0;
  std::string text;
  bool drawable = true;
  uint32_t image_flags = 0;  // the module may hide and show an element
};

struct BitmapInfo {
  uint32_t ref = 0;
  bool resource = true;
  Bitmap bitmap;
};

// A frame as sent: bitmaps by reference.
struct WireItem {
  DrawItem item;  // bitmap and window left null
  uint32_t bitmap_ref = 0;
  uint32_t window_ref = 0;
};

struct Effects {
  std::vector<std::string> trace;
  std::vector<std::string> faults;
  std::vector<std::pair<uint32_t, uint32_t>> key_events;
  std::vector<NamedValue> named_vars;
  bool installed = false;
  bool killed = false;
  bool mouse_registered = false;
  std::vector<ElementUpdate> elements;
  std::vector<MouseArea> mouse_areas;
  std::vector<BitmapInfo> bitmaps;
  int32_t frame_width = 0;
  int32_t frame_height = 0;
  std::vector<WireItem> frame;
  ClickResult click;
  // Not sent: entries the reader dropped beyond the caps of one answer.
  struct Dropped {
    size_t trace = 0, faults = 0, key_events = 0, named_vars = 0;
    bool any() const { return trace || faults || key_events || named_vars; }
  } dropped;
};

struct Loaded {
  std::string name;
  std::string gauge_name;
  int32_t size_mm = 0;
  std::vector<ElementInfo> elements;
  Effects effects;
};

struct Call {
  Op op = Op::Query;
  uint32_t arg = 0;
  int32_t x = 0, y = 0;
  PanelState state;
};

std::vector<uint8_t> EncodeLoad(const std::string& path);
std::vector<uint8_t> EncodeLoaded(const Loaded& loaded);
std::vector<uint8_t> EncodeCall(const Call& call);
std::vector<uint8_t> EncodeResult(const Effects& effects);
std::vector<uint8_t> EncodeError(const std::string& message);
std::vector<uint8_t> EncodeQuit();

// Each takes a payload of its type and throws ProtocolError.
std::string DecodeLoad(std::span<const uint8_t> payload);
Loaded DecodeLoaded(std::span<const uint8_t> payload);
Call DecodeCall(std::span<const uint8_t> payload);
Effects DecodeResult(std::span<const uint8_t> payload);
std::string DecodeError(std::span<const uint8_t> payload);

// Decodes any whole message (header and payload), as the fuzzer drives it:
// returns its type or throws ProtocolError.
MessageType DecodeMessage(std::span<const uint8_t> message);

}  // namespace host::remote
