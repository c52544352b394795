/*
 * Encodes and decodes the messages between the panel and a module process. Each message is a
 * 12-byte header (magic, protocol version, type, payload length) and then a payload of
 * little-endian fields that Writer puts and Reader takes back in the same order. Decoders check
 * every count, length and value range against the protocol's limits and throw ProtocolError naming
 * the message and field. GetEffects also caps what the panel keeps of one answer, counting the
 * rest in `dropped`. Writer patches the length only in Finish, so a header always matches its
 * payload.
 */
#include "protocol.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "little_endian.h"
#include "record_names.h"

namespace host::remote {

const char* MessageName(MessageType type) {
  switch (type) {
    case MessageType::Load: return "Load";
    case MessageType::Call: return "Call";
    case MessageType::Quit: return "Quit";
    case MessageType::Loaded: return "Loaded";
    case MessageType::Result: return "Result";
    case MessageType::Error: return "Error";
  }
  return "unknown";
}

const char* OpName(Op op) {
  switch (op) {
    case Op::Query: return "query";
    case Op::Install: return "install";
    case Op::Initialize: return "initialize";
    case Op::Update: return "update";
    case Op::Generate: return "generate";
    case Op::Draw: return "draw";
    case Op::Kill: return "kill";
    case Op::Start: return "start";
    case Op::Cycle: return "cycle";
    case Op::Click: return "click";
  }
  return "unknown";
}

namespace {
// Six values in two ranges; checked before ParseHeader casts, so a MessageType is only made from
// one of them.
bool KnownType(uint16_t t) { return (t >= 1 && t <= 3) || (t >= 101 && t <= 103); }
}  // namespace

// Checks in order size, magic (bytes 0-3), version (4-5), type (6-7) and length (8-11); whether
// the payload is there is left to the caller.
MessageHeader ParseHeader(std::span<const uint8_t> b) {
  if (b.size() < kHeaderSize) throw ProtocolError("message header: " + std::to_string(b.size()) + " of 12 bytes");
  if (Le32(b.data()) != kMagic) throw ProtocolError("message header: wrong magic (not a module host message)");
  uint16_t version = Le16(b.data() + 4);
  if (version != kProtocolVersion)
    throw ProtocolError("message header: protocol version " + std::to_string(version) + ", expected " +
                        std::to_string(kProtocolVersion));
  uint16_t type = Le16(b.data() + 6);
  if (!KnownType(type)) throw ProtocolError("message header: unknown message type " + std::to_string(type));
  uint32_t length = Le32(b.data() + 8);
  // A length over kMaxPayload is refused from the header alone, before any payload is taken.
  if (length > kMaxPayload)
    throw ProtocolError(std::string(MessageName(static_cast<MessageType>(type))) + ": payload of " +
                        std::to_string(length) + " bytes is over the limit");
  return {static_cast<MessageType>(type), length};
}

// ----------------------------------------------------------------- writer

Writer::Writer(MessageType type) {
  // Bytes 8-11, the length, stay zero until Finish.
  bytes_.resize(kHeaderSize);
  uint32_t magic = kMagic;
  // Lowest byte first, as Le32 reads it.
  for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<uint8_t>(magic >> (8 * i));
  bytes_[4] = kProtocolVersion & 0xFF;
  bytes_[5] = kProtocolVersion >> 8;
  bytes_[6] = static_cast<uint8_t>(static_cast<uint16_t>(type) & 0xFF);
  bytes_[7] = static_cast<uint8_t>(static_cast<uint16_t>(type) >> 8);
}

void Writer::U16(uint16_t v) {
  U8(static_cast<uint8_t>(v));
  U8(static_cast<uint8_t>(v >> 8));
}

void Writer::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
}

// The double's bits are copied as they are, so NaN and infinities pass through unchanged.
void Writer::F64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(bits >> (8 * i)));
}

void Writer::Str(const std::string& v) {
  // A longer text (a module's runaway trace line) is cut, not refused.
  size_t n = std::min<size_t>(v.size(), kMaxString);
  // The length written is the cut one, so the reader sees a well-formed shorter text, without
  // Cut's mark.
  U32(static_cast<uint32_t>(n));
  bytes_.insert(bytes_.end(), v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
}

// A list over kMaxCount throws rather than being cut; Serve reports this as a module that did too
// much.
void Writer::Count(size_t n) {
  if (n > kMaxCount) throw ProtocolError("a list of " + std::to_string(n) + " entries is over the limit");
  U32(static_cast<uint32_t>(n));
}

// bytes_ is moved out, so a Writer is finished once.
std::vector<uint8_t> Writer::Finish() {
  size_t length = bytes_.size() - kHeaderSize;
  if (length > kMaxPayload) throw ProtocolError("a message of " + std::to_string(length) + " bytes is over the limit");
  for (int i = 0; i < 4; ++i) bytes_[8 + i] = static_cast<uint8_t>(length >> (8 * i));
  return std::move(bytes_);
}

// ----------------------------------------------------------------- reader

void Reader::Fail(const std::string& what) const { throw ProtocolError(std::string(MessageName(type_)) + ": " + what); }

const uint8_t* Reader::Take(size_t n, const char* field) {
  // Compares what is left with n rather than adding n to at_, so a huge n cannot overflow the sum.
  if (data_.size() - at_ < n)
    Fail(std::string(field) + " runs past the end (" + std::to_string(data_.size() - at_) + " bytes left, " +
         std::to_string(n) + " needed)");
  const uint8_t* p = data_.data() + at_;
  at_ += n;
  return p;
}

uint8_t Reader::U8(const char* field) { return *Take(1, field); }

bool Reader::Bool(const char* field) {
  uint8_t v = U8(field);
  // Any byte but 0 or 1 fails, so one value has one encoding.
  if (v > 1) Fail(std::string(field) + " is " + std::to_string(v) + ", not 0 or 1");
  return v == 1;
}

uint16_t Reader::U16(const char* field) { return Le16(Take(2, field)); }

uint32_t Reader::U32(const char* field) { return Le32(Take(4, field)); }

double Reader::F64(const char* field) { return LeF64(Take(8, field)); }

namespace {

// The first bytes of a text of `n` bytes at `p`, and a mark of its length,
// in at most `keep` bytes.
std::string Cut(const char* p, size_t n, size_t keep) {
  // With n = 1000 and keep = 100 the mark " ... [cut: 1000 bytes]" is 22 bytes, so 78 bytes of
  // text come before it; when keep is not above the mark's size only the mark's first keep bytes
  // remain, and keep 0 gives "".
  if (n <= keep) return std::string(p, n);
  std::string mark = " ... [cut: " + std::to_string(n) + " bytes]";
  if (mark.size() >= keep) return mark.substr(0, keep);
  return std::string(p, keep - mark.size()) + mark;
}

}  // namespace

std::string CutText(std::string text, size_t max) {
  if (text.size() <= max) return text;
  return Cut(text.data(), text.size(), max);
}

// Take moves past all n bytes whatever `keep` is, so a keep of 0 skips a field without copying it.
std::string Reader::Text(const char* field, size_t keep) {
  uint32_t n = U32(field);
  if (n > kMaxString) Fail(std::string(field) + ": a text of " + std::to_string(n) + " bytes is over the limit");
  // Only what is kept is copied.
  return Cut(reinterpret_cast<const char*>(Take(n, field)), n, keep);
}

std::string Reader::Str(const char* field) {
  uint32_t n = U32(field);
  if (n > kMaxString) Fail(std::string(field) + ": a text of " + std::to_string(n) + " bytes is over the limit");
  const uint8_t* p = Take(n, field);
  return std::string(reinterpret_cast<const char*>(p), n);
}

size_t Reader::Count(const char* field) {
  uint32_t n = U32(field);
  if (n > kMaxCount) Fail(std::string(field) + ": a list of " + std::to_string(n) + " entries is over the limit");
  // Every entry takes at least one byte: a count beyond what is left is a lie.
  if (n > data_.size() - at_)
    Fail(std::string(field) + ": " + std::to_string(n) + " entries cannot fit in what is left");
  return n;
}

// Every decoder ends with this, so trailing bytes make a message malformed.
void Reader::End() {
  if (at_ != data_.size()) Fail(std::to_string(data_.size() - at_) + " bytes left over after the last field");
}

// -------------------------------------------------------------- messages

namespace {

// The field order must match GetEffects and DecodeLoaded exactly; a difference shifts every field
// after it.
void PutEffects(Writer& w, const Effects& e) {
  w.Count(e.trace.size());
  for (const auto& l : e.trace) w.Str(l);
  w.Count(e.faults.size());
  for (const auto& f : e.faults) w.Str(f);
  w.Count(e.key_events.size());
  for (auto [ev, v] : e.key_events) {
    w.U32(ev);
    w.U32(v);
  }
  w.Count(e.named_vars.size());
  for (const auto& nv : e.named_vars) {
    w.Str(nv.name);
    w.U32(nv.type);
    w.F64(nv.value);
  }
  w.Bool(e.installed);
  w.Bool(e.killed);
  w.Bool(e.mouse_registered);
  w.Count(e.elements.size());
  for (const auto& u : e.elements) {
    w.Bool(u.updated);
    w.F64(u.value);
    w.Str(u.text);
    w.Bool(u.drawable);
    w.U32(u.image_flags);
  }
  w.Count(e.mouse_areas.size());
  for (const auto& a : e.mouse_areas) {
    // Nine signed fields, then the flags and clickable.
    for (int v : {a.index, a.type, a.x, a.y, a.width, a.height, a.depth, a.cursor, a.help_id}) w.I32(v);
    w.U32(a.mouse_flags);
    w.Bool(a.clickable);
  }
  w.Count(e.bitmaps.size());
  for (const auto& b : e.bitmaps) {
    w.U32(b.ref);
    w.I32(b.bitmap.resource_id);
    w.Bool(b.resource);
    w.I32(b.bitmap.width);
    w.I32(b.bitmap.height);
    // Written through Count; GetEffects takes only 1 to 256 colours.
    w.Count(static_cast<size_t>(b.bitmap.palette_size));
    for (int i = 0; i < b.bitmap.palette_size; ++i) {
      w.U8(b.bitmap.palette[i].r);
      w.U8(b.bitmap.palette[i].g);
      w.U8(b.bitmap.palette[i].b);
    }
    // One byte per pixel, a palette index, width * height bytes in all.
    w.Str(std::string(b.bitmap.pixels.begin(), b.bitmap.pixels.end()));
  }
  w.I32(e.frame_width);
  w.I32(e.frame_height);
  w.Count(e.frame.size());
  for (const auto& wi : e.frame) {
    const DrawItem& d = wi.item;
    w.U8(static_cast<uint8_t>(d.kind));
    w.Str(d.element);
    w.U32(d.image_flags);
    w.U32(wi.bitmap_ref);
    w.I32(d.x);
    w.I32(d.y);
    w.I32(d.offset_x);
    w.I32(d.offset_y);
    w.F64(d.angle);
    w.U32(wi.window_ref);
    w.F64(d.centre_x);
    w.F64(d.centre_y);
    w.F64(d.sprite_angle);
    w.F64(d.scale_x);
    w.F64(d.scale_y);
    w.I32(d.width);
    w.I32(d.height);
    w.Str(d.text);
    w.U32(d.text_color);
    w.Str(d.font_name);
  }
  w.Bool(e.click.hit);
  w.I32(e.click.area);
  w.I32(e.click.result);
}

// What a module process may make the panel keep of one answer: every entry
// is read (the message must be whole), those beyond a cap are counted only.
Effects GetEffects(Reader& r) {
  Effects e;
  for (size_t n = r.Count("trace"); n > 0; --n) {
    if (e.trace.size() < kMaxTraceLinesPerAnswer) {
      e.trace.push_back(r.Text("trace line"));
    } else {
      // Read in full even when dropped, so the fields after it stay aligned.
      r.Text("trace line", 0);
      ++e.dropped.trace;
    }
  }
  for (size_t n = r.Count("faults"); n > 0; --n) {
    if (e.faults.size() < kMaxFaultsPerAnswer) {
      e.faults.push_back(r.Text("fault"));
    } else {
      r.Text("fault", 0);
      ++e.dropped.faults;
    }
  }
  for (size_t n = r.Count("key events"); n > 0; --n) {
    uint32_t ev = r.U32("key event");
    uint32_t value = r.U32("key event value");
    if (e.key_events.size() < kMaxKeyEventsPerAnswer)
      e.key_events.emplace_back(ev, value);
    else
      ++e.dropped.key_events;
  }
  for (size_t n = r.Count("named variables"); n > 0; --n) {
    NamedValue nv;
    nv.name = r.Str("named variable name");
    // Unlike a count over the cap, a name longer than kMaxNamedVarName fails the whole message.
    if (nv.name.size() > kMaxNamedVarName) r.Fail("named variable name is longer than the host reads");
    nv.type = r.U32("named variable type");
    nv.value = r.F64("named variable value");
    if (e.named_vars.size() < kMaxNamedVarsPerAnswer)
      e.named_vars.push_back(std::move(nv));
    else
      ++e.dropped.named_vars;
  }
  e.installed = r.Bool("installed");
  e.killed = r.Bool("killed");
  e.mouse_registered = r.Bool("mouse_registered");
  // Elements, mouse areas, bitmaps and frame items have no per-answer cap here: Count's limit and
  // the payload limit bound them.
  for (size_t n = r.Count("elements"); n > 0; --n) {
    ElementUpdate u;
    u.updated = r.Bool("element updated");
    u.value = r.F64("element value");
    u.text = r.Str("element text");
    if (u.text.size() > kMaxText)
      r.Fail("element text of " + std::to_string(u.text.size()) + " bytes is over the limit");
    u.drawable = r.Bool("element drawable");
    u.image_flags = r.U32("element image_flags");
    e.elements.push_back(std::move(u));
  }
  for (size_t n = r.Count("mouse areas"); n > 0; --n) {
    MouseArea a;
    for (int* v : {&a.index, &a.type, &a.x, &a.y, &a.width, &a.height, &a.depth, &a.cursor, &a.help_id})
      *v = r.I32("mouse area");
    a.mouse_flags = r.U32("mouse area flags");
    a.clickable = r.Bool("mouse area clickable");
    e.mouse_areas.push_back(a);
  }
  for (size_t n = r.Count("bitmaps"); n > 0; --n) {
    BitmapInfo b;
    b.ref = r.U32("bitmap ref");
    // 0 stands for no bitmap in a frame item (Ref returns it for null), so no bitmap may carry it.
    if (b.ref == 0) r.Fail("bitmap ref is 0");
    b.bitmap.resource_id = r.I32("bitmap resource_id");
    b.resource = r.Bool("bitmap resource");
    b.bitmap.width = r.I32("bitmap width");
    b.bitmap.height = r.I32("bitmap height");
    if (b.bitmap.width < 1 || b.bitmap.height < 1 || b.bitmap.width > kMaxBitmapSide ||
        b.bitmap.height > kMaxBitmapSide)
      r.Fail("bitmap size " + std::to_string(b.bitmap.width) + " x " + std::to_string(b.bitmap.height) +
             " out of range");
    size_t colours = r.Count("bitmap palette");
    if (colours < 1 || colours > 256) r.Fail("bitmap palette of " + std::to_string(colours) + " colours");
    b.bitmap.palette_size = static_cast<int>(colours);
    for (size_t i = 0; i < colours; ++i) {
      b.bitmap.palette[i].r = r.U8("palette");
      b.bitmap.palette[i].g = r.U8("palette");
      b.bitmap.palette[i].b = r.U8("palette");
    }
    std::string pixels = r.Str("bitmap pixels");
    // Both sides as size_t before multiplying: a 4 x 3 bitmap needs exactly 12 bytes.
    if (pixels.size() != static_cast<size_t>(b.bitmap.width) * static_cast<size_t>(b.bitmap.height))
      r.Fail("bitmap pixels: " + std::to_string(pixels.size()) + " bytes for " + std::to_string(b.bitmap.width) +
             " x " + std::to_string(b.bitmap.height));
    // Every pixel must be below the colour count, so looking up the palette with any pixel stays
    // within the colours read.
    for (char c : pixels)
      if (static_cast<uint8_t>(c) >= colours) r.Fail("bitmap pixels: a pixel names colour outside the palette");
    b.bitmap.pixels.assign(pixels.begin(), pixels.end());
    e.bitmaps.push_back(std::move(b));
  }
  e.frame_width = r.I32("frame width");
  e.frame_height = r.I32("frame height");
  for (size_t n = r.Count("frame items"); n > 0; --n) {
    WireItem wi;
    DrawItem& d = wi.item;
    uint8_t kind = r.U8("draw item kind");
    // Checked against the kDrawKinds table before the cast, so d.kind is one of its kinds.
    if (kind >= std::size(kDrawKinds)) r.Fail("draw item kind " + std::to_string(kind) + " unknown");
    d.kind = static_cast<DrawKind>(kind);
    d.element = r.Str("draw item element");
    d.image_flags = r.U32("draw item image_flags");
    wi.bitmap_ref = r.U32("draw item bitmap");
    d.x = r.I32("draw item x");
    d.y = r.I32("draw item y");
    d.offset_x = r.I32("draw item offset_x");
    d.offset_y = r.I32("draw item offset_y");
    d.angle = r.F64("draw item angle");
    wi.window_ref = r.U32("draw item window");
    d.centre_x = r.F64("draw item centre_x");
    d.centre_y = r.F64("draw item centre_y");
    d.sprite_angle = r.F64("draw item sprite_angle");
    d.scale_x = r.F64("draw item scale_x");
    d.scale_y = r.F64("draw item scale_y");
    d.width = r.I32("draw item width");
    d.height = r.I32("draw item height");
    d.text = r.Str("draw item text");
    if (d.text.size() > kMaxText)
      r.Fail("draw item text of " + std::to_string(d.text.size()) + " bytes is over the limit");
    d.text_color = r.U32("draw item text_color");
    d.font_name = r.Str("draw item font_name");
    if (d.font_name.size() > kMaxFontName) r.Fail("draw item font_name is longer than a font name may be");
    e.frame.push_back(std::move(wi));
  }
  e.click.hit = r.Bool("click hit");
  e.click.area = r.I32("click area");
  e.click.result = r.I32("click result");
  return e;
}

}  // namespace

std::vector<uint8_t> EncodeLoad(const std::string& path) {
  Writer w(MessageType::Load);
  w.Str(path);
  return w.Finish();
}

std::vector<uint8_t> EncodeLoaded(const Loaded& l) {
  Writer w(MessageType::Loaded);
  w.Str(l.name);
  w.Str(l.gauge_name);
  w.I32(l.size_mm);
  w.Count(l.elements.size());
  for (const auto& e : l.elements) {
    w.Str(e.path);
    for (int32_t v : {e.type, e.resource_id, e.x, e.y, e.offset_x, e.offset_y}) w.I32(v);
    w.U32(e.image_flags);
    w.I32(e.count);
    w.Count(e.failures.size());
    for (const auto& [key, action] : e.failures) {
      w.I32(key);
      w.I32(action);
    }
  }
  PutEffects(w, l.effects);
  return w.Finish();
}

// Field order here must match DecodeCall.
std::vector<uint8_t> EncodeCall(const Call& c) {
  Writer w(MessageType::Call);
  w.U8(static_cast<uint8_t>(c.op));
  w.U32(c.arg);
  w.I32(c.x);
  w.I32(c.y);
  const PanelState& s = c.state;
  w.Bool(s.tracing);
  w.Count(s.vars.size());
  for (auto [t, v] : s.vars) {
    w.I32(t);
    w.F64(v);
  }
  w.F64(s.time);
  w.F64(s.clock_base);
  w.Count(s.failures.size());
  for (int32_t f : s.failures) w.I32(f);
  w.Bool(s.night);
  w.F64(s.receivers.vor1_mhz);
  w.F64(s.receivers.vor2_mhz);
  w.F64(s.receivers.adf_khz);
  w.Bool(s.adf_pending);
  w.U32(s.adf_digits);
  w.Count(s.named_writes.size());
  for (const auto& [n, v] : s.named_writes) {
    w.Str(n);
    w.F64(v);
  }
  return w.Finish();
}

std::vector<uint8_t> EncodeResult(const Effects& e) {
  Writer w(MessageType::Result);
  PutEffects(w, e);
  return w.Finish();
}

std::vector<uint8_t> EncodeError(const std::string& message) {
  Writer w(MessageType::Error);
  w.Str(message);
  return w.Finish();
}

std::vector<uint8_t> EncodeQuit() { return Writer(MessageType::Quit).Finish(); }

// Checks the path is not empty and has no NUL, which would end it early once used as a C string.
std::string DecodeLoad(std::span<const uint8_t> payload) {
  Reader r(payload, MessageType::Load);
  std::string path = r.Str("path");
  if (path.empty()) r.Fail("path is empty");
  if (path.find('\0') != std::string::npos) r.Fail("path holds a NUL byte");
  r.End();
  return path;
}

Loaded DecodeLoaded(std::span<const uint8_t> payload) {
  Reader r(payload, MessageType::Loaded);
  Loaded l;
  l.name = r.Str("name");
  l.gauge_name = r.Str("gauge_name");
  l.size_mm = r.I32("size_mm");
  size_t n = r.Count("elements");
  // Collect reads Elements().front() as the root, so a module with no elements is refused.
  if (n == 0) r.Fail("elements: a module has at least its root");
  for (; n > 0; --n) {
    ElementInfo e;
    e.path = r.Str("element path");
    e.type = r.I32("element type");
    if (gauge::FindElementKind(e.type) == nullptr) r.Fail("element type " + std::to_string(e.type) + " unknown");
    e.resource_id = r.I32("element resource_id");
    e.x = r.I32("element x");
    e.y = r.I32("element y");
    e.offset_x = r.I32("element offset_x");
    e.offset_y = r.I32("element offset_y");
    e.image_flags = r.U32("element image_flags");
    e.count = r.I32("element count");
    size_t failures = r.Count("element failures");
    // At most MAX_FAILURES - 1 entries pass, and key 0, which ends a list, can be none of them.
    if (failures >= static_cast<size_t>(Gauge::MAX_FAILURES))
      r.Fail("element failures: " + std::to_string(failures) + ", more than a failure list holds");
    for (; failures > 0; --failures) {
      // Read in its own statement: argument order in emplace_back is unspecified, and the key must
      // be taken before the action.
      const int32_t key = r.I32("failure key");
      if (key == 0) r.Fail("failure key 0 ends a list: it is no entry");
      e.failures.emplace_back(key, r.I32("failure action"));
    }
    l.elements.push_back(std::move(e));
  }
  l.effects = GetEffects(r);
  r.End();
  return l;
}

Call DecodeCall(std::span<const uint8_t> payload) {
  Reader r(payload, MessageType::Call);
  Call c;
  uint8_t op = r.U8("op");
  // Checked against kOpCount before the cast, so the switch in Serve gets a known op.
  if (op >= kOpCount) r.Fail("op " + std::to_string(op) + " unknown");
  c.op = static_cast<Op>(op);
  c.arg = r.U32("arg");
  c.x = r.I32("x");
  c.y = r.I32("y");
  PanelState& s = c.state;
  s.tracing = r.Bool("tracing");
  for (size_t n = r.Count("simulation values"); n > 0; --n) {
    // Read before the value for the same reason as the failure key: the order of function
    // arguments is unspecified.
    int32_t t = r.I32("token");
    s.vars.emplace_back(t, r.F64("value"));
  }
  s.time = r.F64("time");
  s.clock_base = r.F64("clock_base");
  for (size_t n = r.Count("failures"); n > 0; --n) s.failures.push_back(r.I32("failure"));
  s.night = r.Bool("night");
  s.receivers.vor1_mhz = r.F64("vor1");
  s.receivers.vor2_mhz = r.F64("vor2");
  s.receivers.adf_khz = r.F64("adf");
  s.adf_pending = r.Bool("adf_pending");
  s.adf_digits = r.U32("adf_digits");
  for (size_t n = r.Count("named writes"); n > 0; --n) {
    std::string name = r.Str("named write name");
    s.named_writes.emplace_back(std::move(name), r.F64("named write value"));
  }
  r.End();
  return c;
}

Effects DecodeResult(std::span<const uint8_t> payload) {
  Reader r(payload, MessageType::Result);
  Effects e = GetEffects(r);
  r.End();
  return e;
}

std::string DecodeError(std::span<const uint8_t> payload) {
  Reader r(payload, MessageType::Error);
  std::string m = r.Text("message");
  r.End();
  return m;
}

// Decodes a whole message only to check it; the decoded value is dropped and the type returned,
// and any fault throws ProtocolError.
MessageType DecodeMessage(std::span<const uint8_t> message) {
  MessageHeader h = ParseHeader(message);
  auto payload = message.subspan(kHeaderSize);
  // The payload must be exactly the header's length: bytes beyond it are refused too.
  if (payload.size() != h.length)
    throw ProtocolError(std::string(MessageName(h.type)) + ": payload of " + std::to_string(payload.size()) +
                        " bytes, the header says " + std::to_string(h.length));
  switch (h.type) {
    case MessageType::Load: DecodeLoad(payload); break;
    case MessageType::Call: DecodeCall(payload); break;
    // Quit has no payload: End fails on any byte.
    case MessageType::Quit: Reader(payload, h.type).End(); break;
    case MessageType::Loaded: DecodeLoaded(payload); break;
    case MessageType::Result: DecodeResult(payload); break;
    case MessageType::Error: DecodeError(payload); break;
  }
  return h.type;
}

}  // namespace host::remote
