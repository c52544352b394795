// Fuzz target for the workbench's request path: the input is the bytes one
// connection carries, fed in pieces into the server's own connection
// handling (Server::Serve on a memory transport), in-process, against a
// workbench with no instruments. Besides a crash or a sanitizer report, a
// finding is:
//   - any answer after one that refused the request or failed (4xx, 5xx,
//     or none): a refused message never dispatches another request;
//   - a change to the workbench (night, play, speed, trace, failures,
//     scenario, recording, resets) by an input that does not hold the
//     secret anywhere in its bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "server.h"
#include "workbench.h"

namespace {

// The seeds carry it (tests/fuzz/corpus/http).
constexpr std::string_view kSecret = "5ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7";

class Memory : public workbench::http::Transport {
 public:
  Memory(const uint8_t* data, size_t size) : data_(reinterpret_cast<const char*>(data)), size_(size) {}
  // Pieces of 1 to 97 bytes, as a socket may deliver them: a request
  // split anywhere must read as the same request.
  long Read(char* out, size_t n, workbench::http::Clock::time_point) override {
    if (at_ >= size_) return 0;
    const size_t piece = std::min({n, size_ - at_, 1 + (at_ * 7919 + size_) % 97});
    std::copy(data_ + at_, data_ + at_ + piece, out);
    at_ += piece;
    return static_cast<long>(piece);
  }
  bool Write(const char*, size_t) override { return true; }

 private:
  const char* data_;
  size_t size_;
  size_t at_ = 0;
};

struct Bench {
  workbench::Workbench* wb;
  workbench::Server* server;
};

Bench& Get() {
  static Bench bench = [] {
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("http-fuzz-modules-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    workbench::Options o;
    o.module_dir = dir;
    o.modules = {};
    o.playing = false;
    o.watch_modules = false;
    auto* wb = new workbench::Workbench(o);
    workbench::ServerLimits limits;
    limits.max_body = 64 << 10;
    return Bench{wb, new workbench::Server(*wb, limits, std::string(kSecret))};
  }();
  return bench;
}

nlohmann::json Fingerprint(workbench::Workbench& wb) {
  const nlohmann::json s = wb.State();
  return {s["night"],         s["playing"],          s["speed"],    s["trace_enabled"], s["run"],
          s["panel_version"], s["scenario"]["name"], s["failures"], s["recording"]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bench& bench = Get();
  const nlohmann::json before = Fingerprint(*bench.wb);
  bool ended = false;
  int last = 0;
  bench.server->OnAnswer([&](const workbench::http::Request& r, int status, bool handed_on) {
    if (ended) {
      std::fprintf(stderr, "FINDING: %s %s answered (%d) after an answer of %d that ends the connection\n",
                   r.method.c_str(), r.target.substr(0, 200).c_str(), status, last);
      std::abort();
    }
    ended = status == 0 || status >= 400 || !handed_on;
    last = status;
  });
  Memory connection(data, size);
  bench.server->Serve(connection);
  bench.server->OnAnswer(nullptr);

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.find(kSecret) != std::string_view::npos) {
    // A seek it started runs on in the background: let it end, so that the
    // next input starts from a workbench that stands still.
    while (bench.wb->seeking()) usleep(1000);
    return 0;
  }
  if (Fingerprint(*bench.wb) != before) {
    std::fprintf(stderr, "FINDING: the workbench changed without the secret: %s -> %s\n", before.dump().c_str(),
                 Fingerprint(*bench.wb).dump().c_str());
    std::abort();
  }
  return 0;
}
