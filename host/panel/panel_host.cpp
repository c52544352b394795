#include "panel_host.h"

#include <set>

#include "files.h"
#include "gauge.h"
#include "module_image.h"
#include "numbers.h"
#include "services.h"

namespace host {

PanelHost::PanelHost() = default;

PanelHost::~PanelHost() {
  while (!gauges_.empty()) Unload(*gauges_.back());
}

std::vector<int> PanelHost::FailureKeys() const {
  std::set<int> keys;
  for (const auto& g : gauges_)
    for (const ElementState* e : g->Elements())
      for (const auto& [key, action] : FailureEntries(*e->element)) keys.insert(key);
  return {keys.begin(), keys.end()};
}

Gauge& PanelHost::Load(const std::string& path) {
  // A second load of a module would hand the same library (the loader
  // shares it) a second service table: refuse it before it is touched.
  const std::string name = ModuleName(path);
  for (const auto& other : gauges_)
    if (other->name() == name) throw LoadError(name + ": already loaded (from " + other->path() + ")");
  const std::string problem = files::InputProblem(path, files::MODULE_LIMIT, "module");
  if (!problem.empty()) throw LoadError(files::Printable(path) + ": cannot load: " + problem);
  if (module_loader) {
    gauges_.push_back(module_loader(*this, path));
    return *gauges_.back();
  }
  auto image = LoadModuleImage(path);
  for (const auto& other : gauges_)
    if (other->image().linkage() == image->linkage())
      throw LoadError(name + ": already loaded, as " + other->name() + " (the same library)");
  std::unique_ptr<Gauge> g = Gauge::Open(*this, std::move(image), path);
  // The module reads the table's address from ImportTable at every call.
  g->image().import_table()->entries[0].services = ServiceTable();
  trace().Add(g->name() + ": loaded, gauge \"" + g->ModuleString(g->header().gauge_name, 64) + "\", " +
              std::to_string(g->header().size_mm) + " mm, " + std::to_string(g->Elements().size()) + " elements");
  gauges_.push_back(std::move(g));
  return *gauges_.back();
}

void PanelHost::Unload(Gauge& gauge) {
  // Withdraw what the module left registered, so that no one can reach its
  // storage after the library is gone.
  named_vars().UnregisterAll(gauge.name());
  trace().Add(gauge.name() + ": unloaded");
  std::erase_if(gauges_, [&](const std::unique_ptr<Gauge>& g) { return g.get() == &gauge; });
}

std::vector<Gauge*> PanelHost::gauges() const {
  std::vector<Gauge*> out;
  for (const auto& g : gauges_) out.push_back(g.get());
  return out;
}

Gauge* PanelHost::FindGauge(const std::string& name) const {
  for (const auto& g : gauges_)
    if (g->name() == name) return g.get();
  return nullptr;
}

void PanelHost::ReportFault(const Gauge* gauge, std::string message) {
  PanelShared::ReportFault(gauge ? gauge->name() : "host", std::move(message));
}

}  // namespace host
