// gauge-workbench: the panel in a browser (see server.h and workbench.h).
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "files.h"
#include "panel_layout.h"
#include "remote_gauge.h"
#include "server.h"

#ifndef GAUGE_MODULE_DIR
#define GAUGE_MODULE_DIR "."
#endif

namespace {

// SIGINT and SIGTERM are taken by a thread of their own (sigwait), never
// inside whatever the other threads are doing: it stops the server, and the
// main thread then stops the loop and the seeker and cleans up. Should that
// not finish within a few seconds (a module stuck in a routine holds the
// host), or should a second signal come, the process ends at once; the
// module copies it leaves are removed by the next start. The grace is 5 s;
// GAUGE_WORKBENCH_STOP_GRACE (whole seconds, 1 to 3600) changes it, for a
// machine so loaded that a clean stop takes longer.
constexpr auto kShutdownGrace = std::chrono::seconds(5);
constexpr long kMaxShutdownGrace = 3600;
constexpr int kMallocArenas = 4;
std::mutex g_done_mutex;
bool g_done = false;

void Say(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

// Nothing when the setting is not a whole number of seconds in range.
std::optional<std::chrono::seconds> ShutdownGrace() {
  const char* text = std::getenv("GAUGE_WORKBENCH_STOP_GRACE");
  if (text == nullptr || *text == '\0') return kShutdownGrace;
  char* end = nullptr;
  errno = 0;
  const long seconds = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || seconds < 1 || seconds > kMaxShutdownGrace) return std::nullopt;
  return std::chrono::seconds(seconds);
}

void WatchSignals(sigset_t set, workbench::Server* server, std::chrono::seconds grace) {
  int sig = 0;
  if (sigwait(&set, &sig) != 0) return;
  {
    std::lock_guard lock(g_done_mutex);
    if (g_done) return;
  }
  Say("gauge-workbench: stopping\n");
  server->Stop();
  std::unique_lock lock(g_done_mutex);
  // A second signal while waiting also ends the wait (sigtimedwait polls).
  const auto until = std::chrono::steady_clock::now() + grace;
  while (!g_done && std::chrono::steady_clock::now() < until) {
    lock.unlock();
    timespec slice{0, 100 * 1000 * 1000};
    if (sigtimedwait(&set, nullptr, &slice) > 0) {
      Say("gauge-workbench: stopped at once\n");
      _exit(128 + sig);
    }
    lock.lock();
  }
  if (!g_done) {
    Say("gauge-workbench: did not stop in time (a module is busy); ending now\n");
    _exit(128 + sig);
  }
}

// Why the workbench does not start: each line of the message (a refused
// scenario lists every problem, one a line) as a line of its own.
void Refused(const std::string& message) {
  std::istringstream lines(message);
  std::string line;
  while (std::getline(lines, line)) std::cerr << "gauge-workbench: " << line << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  host::files::StartTool("gauge-workbench");
  workbench::CommandLine cl;
  try {
    cl = workbench::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& e) {
    std::cerr << "gauge-workbench: " << host::files::Printable(e.what()) << "\n(see gauge-workbench --help)\n";
    return 2;
  }
  if (cl.help) {
    std::cout << workbench::Usage();
    return host::files::FinishOutput(0);
  }

  const std::optional<std::chrono::seconds> grace = ShutdownGrace();
  if (!grace) {
    std::cerr << "gauge-workbench: GAUGE_WORKBENCH_STOP_GRACE must be a whole number of seconds from 1 to "
              << kMaxShutdownGrace << "\n";
    return 2;
  }

  workbench::Options options;
  options.module_dir = cl.module_dir.empty() ? (cl.isolation.gau ? GAUGE_GAU_DIR : GAUGE_MODULE_DIR) : cl.module_dir;
  options.isolation = cl.isolation.Options(GAUGE_MODULE_HOST, GAUGE_WINE_RUN, GAUGE_WINE_PREFIX, GAUGE_MODULE_HOST_EXE);
  if (cl.isolate) options.module_host = options.isolation.module_host;
  if (cl.isolation.gau) options.module_suffix = ".gau";
  options.answer_seconds = cl.isolation.answer_seconds;
  options.tick_rate = cl.rate;
  if (!cl.scenario_file.empty()) {
    options.scenario_name = cl.scenario_file.substr(cl.scenario_file.find_last_of('/') + 1);
    options.scenario_path = cl.scenario_file;
    try {
      // Read once (a regular file within the scenario limit); the workbench
      // refuses a bad one, with every problem, before serving.
      options.scenario_text = host::files::ReadFile(cl.scenario_file, host::files::SCENARIO_LIMIT, "scenario");
    } catch (const std::runtime_error& e) {
      Refused(e.what());
      return 2;
    }
  }

  if (cl.layout_file.empty() && workbench::PanelModules(options.module_dir, options.module_suffix).empty()) {
    std::cerr << "gauge-workbench: no module (NAME" << options.module_suffix << ") in '" << options.module_dir
              << "': give the folder with --modules\n";
    return 2;
  }
  if (!cl.layout_file.empty()) {
    // The layout names the modules, from the module folder only; one that
    // is not there refuses the start, as gauge-render refuses the picture.
    try {
      host::Layout layout = host::LoadLayout(cl.layout_file);
      if (layout.background) options.layout_background = host::render::LoadBackground(layout);
      host::render::LayoutModuleFiles(layout, options.module_dir, options.module_suffix);
      options.modules.clear();
      for (const host::LayoutGauge& g : layout.gauges) options.modules.push_back(g.module);
      options.layout = std::move(layout);
      options.layout_path = cl.layout_file;
    } catch (const host::LayoutError& e) {
      Refused(e.what());
      return 2;
    }
  }

  // Memory: every request thread would otherwise get a malloc arena of its
  // own that keeps what it once held (the process grew by 4 MB a minute
  // with a page open, pictures passing through ever more arenas); four
  // arenas are plenty for a server of one user.
  mallopt(M_ARENA_MAX, kMallocArenas);

  // Before any thread starts: every thread inherits the blocked signals,
  // so only the watcher receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::unique_ptr<workbench::Workbench> wb;
  try {
    wb = std::make_unique<workbench::Workbench>(options);
  } catch (const std::exception& e) {
    Refused(e.what());
    return 2;
  }
  if (options.layout) {
    try {
      wb->LayoutInfo();  // every loaded instrument can be placed
    } catch (const host::LayoutError& e) {
      std::cerr << "gauge-workbench: " << e.what() << "\n";
      return 2;
    }
  }
  workbench::Server server(*wb);
  try {
    server.Bind(cl.host, cl.port);
  } catch (const std::exception& e) {
    std::cerr << "gauge-workbench: " << e.what() << "\n";
    return 2;
  }
  if (!workbench::IsLoopback(cl.host))
    std::cerr << "gauge-workbench: warning: listening on " << cl.host
              << ", not a loopback address: other machines can reach the panel and drive it\n";
  const nlohmann::json info = wb->Info();  // kept: the loop walks inside it
  for (const auto& g : info["gauges"])
    if (!g["loaded"].get<bool>())
      std::cerr << "gauge-workbench: " << g["name"].get<std::string>()
                << " not loaded: " << g["error"].get<std::string>() << "\n";
  std::cout << "Workbench running at " << server.Url() << std::endl;

  std::thread watcher(WatchSignals, signals, &server, *grace);
  watcher.detach();
  wb->StartLoop();
  server.Listen();
  wb->Shutdown();
  wb.reset();  // removes the module copies
  {
    std::lock_guard lock(g_done_mutex);
    g_done = true;
  }
  return 0;
}
