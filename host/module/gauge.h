// One loaded module and the host's state for it: its element tree and the
// passes over it, its mouse list, its text buffers, its bound variables.
// A module run in a process of its own (host/remote) is a Gauge too, whose
// routines, clicks and mouse areas are served by that process.
//
// Where each part lives: the routines and addresses (gauge.cpp), the checks
// before anything runs (load_checks.cpp), the element-list services' work
// and the install pass (element_list.cpp), the update pass (update_pass.cpp),
// the draw pass and failure actions (draw_pass.cpp), the mouse (mouse.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bound_vars.h"
#include "frame.h"
#include "gauge_records.h"
#include "module_image.h"
#include "mouse.h"
#include "sprite_windows.h"
#include "text_buffers.h"

namespace host {

class PanelShared;
class ModuleImage;

// What the host knows about one element after the last update.
struct ElementState {
  std::string path;  // "root", "root/0", "root/0/1": indices in child arrays
  gauge::ElementHeader* element = nullptr;
  std::vector<ElementState*> children;
  bool updated = false;  // a callback result exists
  // The element's callback result as the module returned it: a needle's
  // and a string's update_callback, an icon's image number (kept only when
  // it is one), a sprite's angle_callback. What it means on the dial the
  // draw pass works out (needle_angle.h).
  double value = 0.0;
  std::string text;                    // string: what the callbacks left in the text buffer
  bool drawable = true;                // false after a fault in its callback (icon range)
  std::optional<DrawItem> last_drawn;  // for failure action 0 (freeze)
};

// A module's name, the one rule for every tool, scenario and view: the file
// name without its folder (a Windows path's too) and without the module
// extension (.so or .gau, in any case). Dots of the name stay:
// "Qx.Morvane.Rpm" and "C:\Gauges\Qx.Morvane.Rpm.GAU" are both
// "Qx.Morvane.Rpm".
std::string ModuleName(const std::string& path);

// An element's failure list as the module gives it: (key, action) pairs in
// list order, without the record that ends it.
std::vector<std::pair<int, int>> FailureEntries(const gauge::ElementHeader& element);

class Gauge {
 public:
  // The longest failure list the host reads.
  static constexpr int MAX_FAILURES = 64;

  // Opens a loaded module image: checks its records (throws LoadError
  // naming the record and field) and builds its element tree.
  static std::unique_ptr<Gauge> Open(PanelShared& host, std::unique_ptr<ModuleImage> image, std::string path);
  virtual ~Gauge();
  Gauge(const Gauge&) = delete;
  Gauge& operator=(const Gauge&) = delete;

  const std::string& name() const { return name_; }  // file name stem
  const std::string& path() const { return path_; }
  const gauge::GaugeHeader& header() const { return *header_; }
  gauge::Linkage& linkage() const;
  gauge::ImportTable& import_table() const;
  int width() const;  // size of the root image (after install)
  int height() const;

  // The module's routines, called through its GaugeHeader.
  virtual void Query();
  virtual void Install(uint32_t arg = 0);
  virtual void Initialize();
  virtual void Update();
  virtual void Generate(uint32_t arg = 0);
  virtual void Draw();
  virtual void Kill();
  virtual void Start();  // query, install, initialize
  virtual void Cycle();  // update, generate, draw
  // A cycle in two halves, for a panel that cycles its modules together
  // (CycleAll): BeginCycle sets a module that runs elsewhere working on its
  // cycle; FinishCycle waits for what it did and applies it, or says false
  // when no cycle was begun (a module run in the panel's process is cycled
  // in turn with Cycle()).
  virtual void BeginCycle() {}
  virtual bool FinishCycle() { return false; }

  bool installed() const { return installed_; }
  bool killed() const { return killed_; }

  virtual ClickResult Click(int x, int y);
  HoverInfo Hover(int x, int y) const;
  virtual std::vector<MouseArea> MouseAreas() const;  // of the registered list
  bool mouse_registered() const { return mouse_.registered(); }

  const Frame& frame() const { return frame_; }  // the last DrawElementList
  const ElementState* Element(const std::string& path) const;
  std::vector<const ElementState*> Elements() const;  // tree order
  const Bitmap* FindBitmap(int resource_id) const;
  ModuleImage& image() const { return *image_; }

  // The work behind the host's services (services.cpp logs each call and
  // hands it here). Misuse is reported as a fault of this module.
  // Faults and returns false unless `root` is the live root element.
  bool CheckRoot(const char* service, gauge::ElementHeader* root) {
    return (root == root_ && !killed_) || RootFault(service, root);
  }
  void InstallElementList(gauge::ElementHeader* root);
  void UpdateElementList(gauge::ElementHeader* root);
  void DrawElementList(gauge::ElementHeader* root);
  void KillElementList(gauge::ElementHeader* root);
  void OfferMouseRects(gauge::MouseRect* list) { mouse_.Offer(list); }
  void InstallMouseRects(gauge::MouseRect* list, gauge::GaugeHeader* header, void* image_plus_4);
  void RegisterMouseRects(gauge::MouseRect* list, gauge::GaugeHeader* header);
  void UnregisterMouseRects(gauge::MouseRect* list, gauge::GaugeHeader* header);
  // InitVar: binds `var` to its token and reads it; false (a fault) if it
  // does not lie in the module.
  bool BindVar(gauge::ModuleVar* var);
  // ReadVar: false (a fault) if `var` was not bound.
  bool ReadBoundVar(gauge::ModuleVar* var);
  // Names an address of the module for the trace, by what it points to, so
  // that traces of two builds of one module compare equal.
  std::string Describe(const void* p) const;
  // The module's NUL-terminated text at `text`, at most `max` characters;
  // "" if it is not one that lies in the module.
  std::string ModuleString(const char* text, size_t max) const;

 protected:
  Gauge(PanelShared& host, std::unique_ptr<ModuleImage> image, std::string path);
  void Fault(std::string message) const;

  PanelShared& host_;
  std::unique_ptr<ModuleImage> image_;
  std::string path_;
  std::string name_;
  gauge::GaugeHeader* header_ = nullptr;
  gauge::ElementHeader* root_ = nullptr;
  std::vector<std::unique_ptr<ElementState>> elements_;  // tree order
  std::map<const gauge::ElementHeader*, ElementState*> by_element_;
  std::map<int, std::shared_ptr<const Bitmap>> bitmaps_;
  MouseList mouse_;
  bool installed_ = false;
  bool killed_ = false;
  Frame frame_;

 private:
  void Validate();  // load_checks.cpp
  bool RootFault(const char* service, gauge::ElementHeader* root);
  void CallRoutine(const char* routine, void (*call)(Gauge&), bool needs_live_tree);
  const Bitmap* LoadBitmap(int resource_id, const std::string& path);
  void InstallTree();
  void UpdateTree();
  void DrawTree();
  void Refresh(gauge::ModuleVar& var);
  double CallValue(gauge::ValueCallback fn, gauge::ModuleVar* var, const ElementState& s, const char* callback,
                   int index = -1);
  void CheckText(ElementState& state);

  TextBuffers texts_;
  SpriteWindows windows_;
  BoundVars bound_vars_;         // by InitVar, to their tokens
  bool install_called_ = false;  // install_routine has run at least once
  uint32_t install_arg_ = 0;
};

// One cycle of the panel: Cycle() of every gauge, in order. The modules that
// run in processes of their own all start at once, given the panel's state
// as the cycle begins, and what each did is applied in the gauges' order:
// trace lines, faults and frames come as from cycling them one by one. What
// a module's cycle changes of that state (a key event that tunes a receiver
// or steps the barometric setting) reaches the others at their next cycle.
void CycleAll(const std::vector<Gauge*>& gauges);

}  // namespace host
