// gauge-workbench: the panel in a browser (see server.h and workbench.h).
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include "remote_gauge.h"
#include "server.h"

#ifndef GAUGE_DEFAULT_MODULE_DIR
#define GAUGE_DEFAULT_MODULE_DIR "."
#endif

namespace {
workbench::Server* g_server = nullptr;
void OnSignal(int) {
  if (g_server) g_server->Stop();
}
}  // namespace

int main(int argc, char** argv) {
  workbench::CommandLine cl;
  try {
    cl = workbench::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& e) {
    std::cerr << "gauge-workbench: " << e.what() << "\n(see gauge-workbench --help)\n";
    return 2;
  }
  if (cl.help) {
    std::cout << workbench::kUsage;
    return 0;
  }

  workbench::Options options;
  options.module_dir = cl.module_dir.empty() ? (cl.gau ? GAUGE_GAU_DIR : GAUGE_DEFAULT_MODULE_DIR) : cl.module_dir;
  if (cl.isolate) options.module_host = GAUGE_MODULE_HOST;
  if (cl.gau) {
    host::IsolationOptions wine = host::WineIsolation(GAUGE_WINE_RUN, GAUGE_WINE_PREFIX, GAUGE_MODULE_HOST_EXE);
    options.module_host = wine.module_host;
    options.module_launcher = wine.launcher;
    options.module_suffix = ".gau";
  }
  options.answer_seconds = cl.answer_seconds;
  if (!cl.scenario_file.empty()) {
    try {
      host::Scenario::Load(cl.scenario_file);  // refuse a bad file before serving
    } catch (const host::ScenarioError& e) {
      std::cerr << "gauge-workbench: " << e.what() << "\n";
      return 1;
    }
    std::ifstream in(cl.scenario_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    options.scenario_text = text.str();
    options.scenario_name = cl.scenario_file.substr(cl.scenario_file.find_last_of('/') + 1);
  }

  std::unique_ptr<workbench::Workbench> wb;
  try {
    wb = std::make_unique<workbench::Workbench>(options);
  } catch (const std::exception& e) {
    std::cerr << "gauge-workbench: " << e.what() << "\n";
    return 1;
  }
  workbench::Server server(*wb);
  try {
    server.Bind(cl.host, cl.port);
  } catch (const std::exception& e) {
    std::cerr << "gauge-workbench: " << e.what() << "\n";
    return 1;
  }
  if (!workbench::IsLoopback(cl.host))
    std::cerr << "gauge-workbench: warning: listening on " << cl.host
              << ", not a loopback address: other machines can reach the panel and drive it\n";
  for (const auto& g : wb->Info()["gauges"])
    if (!g["loaded"].get<bool>()) std::cerr << "gauge-workbench: " << g["name"].get<std::string>() << " not loaded: "
                                            << g["error"].get<std::string>() << "\n";
  std::cout << "Workbench running at " << server.Url() << std::endl;

  g_server = &server;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  wb->StartLoop();
  server.Listen();
  wb->StopLoop();
  return 0;
}
