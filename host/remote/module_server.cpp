/*
 * The module process's request loop: it reads Load, Call and Quit messages, runs the one module
 * through PanelHost, and answers each with Loaded, Result or Error. The constructor installs a
 * call-site hook that keeps a stack of place texts and copies it, joined by ", ", into the shared
 * page, so the panel can read where the process was if it dies or hangs. The stack, the page and
 * the hook are file-level statics, so a second ModuleServer would overwrite them. A call applies
 * the panel's state, runs the op under the watchdog, then collects and clears what the module did,
 * so each answer carries only that call's effects.
 */
#include "module_server.h"

#include <unistd.h>

#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "channel.h"

namespace host {

using namespace remote;

namespace {

// The places the host is in, innermost last, as texts.
std::vector<std::string> places;
// Set only by the first scope exit during an unwinding, to the whole stack at that moment, so it
// keeps the innermost places while the outer ones pop; cleared before each call.
std::string unwound_from;  // the innermost place an exception left
char* where_page = nullptr;
size_t where_size = 0;

// Cuts the text to where_size - 1 bytes so the NUL always fits: with a 16-byte page,
// "update_routine, root/0 update_callback" keeps its first 15 bytes.
void Publish() {
  if (where_page == nullptr) return;
  std::string text;
  for (const auto& p : places) text += (text.empty() ? "" : ", ") + p;
  size_t n = std::min(text.size(), where_size - 1);
  std::memcpy(where_page, text.data(), n);
  where_page[n] = '\0';
}

// A site reads as routine, then element path and callback, then an index: "[i]" after an element,
// " of MouseRect[i]" without one, e.g. callback "mouse_cb" with index 2 and no element gives
// "mouse_cb of MouseRect[2]".
void NoteCallSite(const CallSite& site, bool enter) {
  if (enter) {
    std::string text;
    if (site.routine != nullptr) text = site.routine;
    if (site.callback != nullptr) {
      if (!text.empty()) text += " ";
      if (site.element != nullptr) text += site.element->path + " ";
      text += site.callback;
      if (site.index >= 0)
        text += site.element != nullptr ? "[" + std::to_string(site.index) + "]"
                                        : " of MouseRect[" + std::to_string(site.index) + "]";
    }
    places.push_back(std::move(text));
  } else {
    // Checked before the pop so the place being left is still in the text.
    if (std::uncaught_exceptions() > 0 && unwound_from.empty()) {
      for (const auto& p : places) unwound_from += (unwound_from.empty() ? "" : ", ") + p;
    }
    if (!places.empty()) places.pop_back();
  }
  Publish();
}

}  // namespace

// The same joining as Publish, without the page's cut; static, since it reads the file's stack
// rather than an object.
std::string ModuleServer::Place() {
  std::string text;
  for (const auto& p : places) text += (text.empty() ? "" : ", ") + p;
  return text;
}

ModuleServer::ModuleServer(char* where, size_t size) {
  // A zero size means no page, so Publish returns early and where_size - 1 never wraps.
  where_page = size > 0 ? where : nullptr;
  where_size = size;
  call_site_hook = &NoteCallSite;
}

ModuleServer::~ModuleServer() { call_site_hook = nullptr; }

// Numbers each distinct bitmap pointer from 1 in the order first sent; 0 stands for no bitmap.
// Only the first time sends its contents; sent_ lives as long as the server, so a ref holds in
// every later answer. `resource` is true when the bitmap is the one the gauge finds for its
// resource id.
uint32_t ModuleServer::Ref(const Bitmap* bitmap, Effects& effects) {
  if (bitmap == nullptr) return 0;
  auto it = sent_.find(bitmap);
  if (it != sent_.end()) return it->second;
  uint32_t ref = static_cast<uint32_t>(sent_.size() + 1);
  sent_[bitmap] = ref;
  BitmapInfo info;
  info.ref = ref;
  info.resource = gauge_->FindBitmap(bitmap->resource_id) == bitmap;
  info.bitmap = *bitmap;
  effects.bitmaps.push_back(std::move(info));
  return ref;
}

// Replaces the host's simulation values, failures, time and receivers with the panel's before
// every call; a pending ADF entry is set only when adf_pending.
void ModuleServer::Apply(const PanelState& s) {
  host_.trace().enabled = s.tracing;
  SimValues::State sim;
  for (auto [token, value] : s.vars) sim.vars[token] = value;
  sim.time = s.time;
  sim.clock_base = s.clock_base;
  for (int32_t key : s.failures) sim.failures.insert(key);
  sim.night = s.night;
  host_.sim().set_state(std::move(sim));
  KeyEvents::State radios;
  radios.receivers = s.receivers;
  if (s.adf_pending) radios.adf_pending = s.adf_digits;
  host_.key_event_state().set_state(radios);
  // The panel has already traced these writes.
  for (const auto& [name, value] : s.named_writes) host_.named_vars().Write(name, value);
}

Effects ModuleServer::Collect(bool click, const ClickResult& result) {
  Effects e;
  // An answer carries what the panel keeps of one (protocol.h), and one
  // entry more of a list that is longer, for the panel to see it was.
  for (const auto& line : host_.trace().lines()) {
    // The > lets one entry past the cap in: with a cap of 100 and 500 lines, copying stops when
    // the list holds 101.
    if (e.trace.size() > kMaxTraceLinesPerAnswer) break;
    e.trace.push_back(CutText(line));
  }
  // Cleared once copied, so the next answer carries only what happens after this one.
  host_.trace().Clear();
  for (const auto& f : host_.faults()) {
    if (e.faults.size() > kMaxFaultsPerAnswer) break;
    e.faults.push_back(CutText(f.message));
  }
  host_.ClearFaults();
  for (const auto& k : host_.key_events()) {
    if (e.key_events.size() > kMaxKeyEventsPerAnswer) break;
    e.key_events.emplace_back(k.event, k.value);
  }
  host_.key_event_state().Clear();
  for (const auto& nv : host_.named_vars().all()) {
    if (e.named_vars.size() > kMaxNamedVarsPerAnswer) break;
    e.named_vars.push_back({nv.name, nv.type, *nv.address});
  }
  // Without a gauge only the host-wide lists are sent.
  if (gauge_ == nullptr) return e;
  e.installed = gauge_->installed();
  e.killed = gauge_->killed();
  e.mouse_registered = gauge_->mouse_registered();
  for (const ElementState* s : gauge_->Elements())
    e.elements.push_back({s->updated, s->value, s->text, s->drawable, s->element->image_flags});
  e.mouse_areas = gauge_->MouseAreas();
  // The root image first: it gives the instrument its size.
  Ref(gauge_->FindBitmap(gauge_->Elements().front()->element->resource_id), e);
  const Frame& f = gauge_->frame();
  e.frame_width = f.width;
  e.frame_height = f.height;
  for (const DrawItem& d : f.items) {
    WireItem wi;
    wi.item = d;
    // Pointers mean nothing in the panel's process; the refs from Ref stand in for them.
    wi.item.bitmap = nullptr;
    wi.item.window = nullptr;
    wi.bitmap_ref = Ref(d.bitmap, e);
    wi.window_ref = Ref(d.window, e);
    e.frame.push_back(std::move(wi));
  }
  if (click) e.click = result;
  return e;
}

namespace {

// The watchdog runs while the module does.
struct Watched {
  // The end hook runs from the destructor, so the watchdog stops on every way out, a throw from
  // the module included; either hook may be null.
  Watched(void (*begin)(), void (*end)()) : end_(end) {
    if (begin) begin();
  }
  ~Watched() {
    if (end_) end_();
  }
  void (*end_)();
};

}  // namespace

// Returns 0 when the input ends, on Quit, or when an answer cannot be written; 1 after the module
// failed (load error, exception, too much to report); 2 after a malformed request. Errors are sent
// before returning.
int ModuleServer::Serve(int in, int out) {
  for (;;) {
    Message m;
    try {
      if (ReadMessage(in, -1, m) != ReadStatus::Ok) return 0;  // the panel is gone
    } catch (const ProtocolError& e) {
      WriteMessage(out, EncodeError(std::string("malformed request: ") + e.what()));
      return 2;
    }
    try {
      switch (m.type) {
        case MessageType::Quit: return 0;
        case MessageType::Load: {
          std::string path = DecodeLoad(m.payload);
          // The payload is decoded first, so a malformed one is reported as malformed even when a
          // module is loaded.
          if (gauge_ != nullptr) throw ProtocolError("Load: a module is loaded already");
          // A death during loading then reads "load" on the page.
          places = {"load"};
          Publish();
          try {
            Watched watched(watch_begin_, watch_end_);
            gauge_ = &host_.Load(path);
          } catch (const LoadError& e) {
            // Ends with 1: a process loads one module, so there is no second try.
            WriteMessage(out, EncodeError(e.what()));
            return 1;
          }
          places.clear();
          Publish();
          Loaded l;
          l.name = gauge_->name();
          l.gauge_name = gauge_->header().gauge_name;  // checked to be a string of the module
          l.size_mm = gauge_->header().size_mm;
          for (const ElementState* s : gauge_->Elements()) {
            const gauge::ElementHeader* e = s->element;
            ElementInfo info{s->path,
                             e->element_type,
                             e->resource_id,
                             e->position.x,
                             e->position.y,
                             e->offset.x,
                             e->offset.y,
                             e->image_flags,
                             0,
                             {}};
            // count is char_count for strings, image_count for icons, 0 otherwise.
            if (e->element_type == gauge::ELEMENT_STRING)
              info.count = reinterpret_cast<const gauge::StringElement*>(e)->char_count;
            if (e->element_type == gauge::ELEMENT_ICON)
              info.count = reinterpret_cast<const gauge::IconElement*>(e)->image_count;
            if (const gauge::FailureRecord* f = e->failure_list)  // checked at load: it ends in time
              for (int i = 0; f[i].failure_key != 0; ++i)
                info.failures.emplace_back(f[i].failure_key, f[i].failure_action);
            l.elements.push_back(std::move(info));
          }
          // The first effects are what loading itself did.
          l.effects = Collect(false, {});
          if (!WriteMessage(out, EncodeLoaded(l))) return 0;
          break;
        }
        case MessageType::Call: {
          Call c = DecodeCall(m.payload);
          if (gauge_ == nullptr) throw ProtocolError("Call: no module is loaded");
          Apply(c.state);
          unwound_from.clear();
          ClickResult click;
          // Its scope is the whole case, so the watchdog also covers collecting, encoding and
          // writing the answer.
          Watched watched(watch_begin_, watch_end_);
          switch (c.op) {
            case Op::Query: gauge_->Query(); break;
            case Op::Install: gauge_->Install(c.arg); break;
            case Op::Initialize: gauge_->Initialize(); break;
            case Op::Update: gauge_->Update(); break;
            case Op::Generate: gauge_->Generate(c.arg); break;
            case Op::Draw: gauge_->Draw(); break;
            case Op::Kill: gauge_->Kill(); break;
            case Op::Start: gauge_->Start(); break;
            case Op::Cycle: gauge_->Cycle(); break;
            case Op::Click: click = gauge_->Click(c.x, c.y); break;
          }
          std::vector<uint8_t> answer;
          // EncodeResult throws when a list is over kMaxCount or the message over kMaxPayload;
          // this is the module's doing, so it exits 1 rather than 2.
          try {
            answer = EncodeResult(Collect(c.op == Op::Click, click));
          } catch (const ProtocolError& e) {
            // A module that sent a million key events in one call.
            WriteMessage(out, EncodeError(std::string("the module did more in one ") + OpName(c.op) +
                                          " than can be reported (" + e.what() + ")"));
            return 1;
          }
          if (!WriteMessage(out, answer)) return 0;
          break;
        }
        // Loaded, Result and Error are answers, never requests.
        default: throw ProtocolError(std::string(MessageName(m.type)) + " is not a request");
      }
    } catch (const ProtocolError& e) {
      WriteMessage(out, EncodeError(std::string("malformed request: ") + e.what()));
      return 2;
    } catch (const std::bad_alloc&) {
      std::string where = unwound_from.empty() ? "" : " in " + unwound_from;
      WriteMessage(out, EncodeError(out_of_memory_ + " (std::bad_alloc thrown)" + where));
      return 1;
    } catch (const std::exception& e) {
      std::string where = unwound_from.empty() ? "" : " in " + unwound_from;
      WriteMessage(out, EncodeError("an exception (" + std::string(e.what()) + ") was thrown" + where));
      return 1;
    } catch (...) {
      std::string where = unwound_from.empty() ? "" : " in " + unwound_from;
      WriteMessage(out, EncodeError("an exception was thrown" + where));
      return 1;
    }
  }
}

}  // namespace host
