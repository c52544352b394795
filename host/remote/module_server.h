// The module process's side: one module in a panel of its own, driven by
// the protocol's messages (protocol.h) from the panel that started it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "panel_host.h"
#include "protocol.h"

namespace host {

class ModuleServer {
 public:
  // `where`, if given, is a shared page where the place the host is in the
  // module (routine, callback) is kept as a NUL-terminated text while the
  // module runs: the panel reads it when the process dies or hangs.
  explicit ModuleServer(char* where = nullptr, size_t where_size = 0);
  ~ModuleServer();

  // Serves messages from `in` and answers on `out` until Quit or the end of
  // input. Returns the process's exit status.
  int Serve(int in, int out);

  // Where the host is in the module now ("update_routine, root/0
  // update_callback"), for a report of the process's own death.
  static std::string Place();

  // Told before and after each call into the module (its loading, a
  // routine, a click): the CPU-time watchdog.
  void SetWatch(void (*begin)(), void (*end)()) {
    watch_begin_ = begin;
    watch_end_ = end;
  }
  // What the module running out of memory (std::bad_alloc) means here:
  // "exceeded its memory limit of 512 MiB".
  void SetOutOfMemory(std::string text) { out_of_memory_ = std::move(text); }

 private:
  remote::Effects Collect(bool click, const ClickResult& result);
  void Apply(const remote::PanelState& state);
  uint32_t Ref(const Bitmap* bitmap, remote::Effects& effects);

  PanelHost host_;
  Gauge* gauge_ = nullptr;
  void (*watch_begin_)() = nullptr;
  void (*watch_end_)() = nullptr;
  std::string out_of_memory_ = "ran out of memory";
  std::map<const Bitmap*, uint32_t> sent_;
};

}  // namespace host
