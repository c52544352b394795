// The emulated panel host: loads instrument modules, drives their life
// cycle, serves their calls through the service table, keeps the simulation
// values they read, and records every call in a trace.
//
// One thread, one call at a time, as the simulator does it. A PanelHost may
// hold several modules at once (a panel); they meet only through it (named
// variables, key events, the simulation values).
//
// The host checks what it loads and refuses a malformed module with a
// LoadError naming the record and the field. Misuse at run time (a service
// called out of order, a text written past its field or before it, an icon
// number out of range, ...) is a fault: recorded in faults() and in the
// trace, and the offending operation is skipped; the host keeps running.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame.h"
#include "gauge_records.h"
#include "ring.h"

namespace host {

class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Fault {
  std::string gauge;    // the module's name
  std::string message;  // names the record, the field or the element
};

struct KeyEvent {
  std::string gauge;
  uint32_t event = 0;
  uint32_t value = 0;
  std::string meaning;  // decoded for a person, e.g. "VOR 1 tuned to 113.45"
  double time = 0.0;    // the host's simulated time when it was sent
};

// The simulator's receivers as the key events leave them.
struct Receivers {
  double vor1_mhz = 108.00;
  double vor2_mhz = 108.00;
  double adf_khz = 200.0;
};

// The trace: one line per routine, service call and callback, in order.
// It keeps at most MAX_LINES lines: past that the older half is dropped (and
// counted), so a long run that nobody drains stays within a few tens of MB.
class Trace {
 public:
  static constexpr size_t MAX_LINES = 200000;
  void Add(std::string line);
  const std::vector<std::string>& lines() const { return lines_; }
  std::string Text() const;  // the lines kept, each ending in '\n'
  void Clear() { lines_.clear(); }
  uint64_t dropped() const { return dropped_; }
  // Also hand every line to this function as it is added (e.g. to stdout).
  std::function<void(const std::string&)> echo;
  bool enabled = true;

 private:
  std::vector<std::string> lines_;
  uint64_t dropped_ = 0;
};

// What the host knows about one element after the last update.
struct ElementState {
  std::string path;  // "root", "root/0", "root/0/1": indices in child arrays
  gauge::ElementHeader* element = nullptr;
  std::vector<ElementState*> children;
  bool updated = false;  // a callback result exists
  double value = 0.0;    // needle: callback result; sprite: angle; icon: image
  std::string text;      // string: what the callbacks left in the text buffer
  bool drawable = true;  // false after a fault in its callback (icon range)
  std::optional<DrawItem> last_drawn;  // for failure action 0 (freeze)
  // Sprite: the static images below it (bitmap, position, transparency) and
  // the window they gave, so that an unchanged frame finds it again without
  // building its cache key.
  struct Below {
    const Bitmap* bitmap;
    int x, y;
    uint32_t transparent;
    bool operator==(const Below&) const = default;
  };
  std::vector<Below> window_below;
  const Bitmap* window = nullptr;
};

struct MouseArea {
  int index = 0;  // record number in the mouse list, from 0
  int type = 0;   // gauge::MouseRectType
  int x = 0, y = 0, width = 0, height = 0;  // absolute, in root image pixels
  int depth = 0;  // group nesting
  int cursor = -1;
  int help_id = 0;
  uint32_t mouse_flags = 0;
  bool clickable = false;  // an area with a function and a click flag
};

struct ClickResult {
  bool hit = false;      // an area took the click
  int area = -1;         // its record number
  int32_t result = 0;    // what the mouse function returned
};

struct HoverInfo {
  int cursor = -1;       // of the area under the point, -1 for none
  int help_id = 0;       // of the innermost area or group with a help number
  std::string help_text;
};

class PanelHost;
class ModuleImage;
class Gauge;

// The angle a needle is drawn at for its callback's result: degrees
// clockwise from the direction its bitmap shows. Without a scale table the
// result itself; with one, interpolated between the directions of the
// table's points from the needle's position (see panel_host.cpp).
double NeedleAngle(const gauge::NeedleElement& needle, double value);

// One loaded module and the host's state for it.
// Where the host is inside a module: the routine it called and, within it,
// the element callback or the mouse function it is calling now.
struct CallSite {
  const Gauge* gauge = nullptr;
  const char* routine = nullptr;  // "update_routine", "install_routine(0)", "click"
  const ElementState* element = nullptr;
  const char* callback = nullptr;  // "update_callback", "var_callbacks", "mouse_function"
  int index = -1;                  // of var_callbacks, or the MouseRect record
};
// When set, told on entering (enter true) and leaving every routine, element
// callback and mouse function the host calls: a module host process keeps
// the place, to name it when its module never returns or dies there.
extern void (*call_site_hook)(const CallSite& site, bool enter);

// One loaded module and the host's state for it. A module run in a process
// of its own (host/remote) is a Gauge too, whose routines, clicks and mouse
// areas are served by that process.
class Gauge {
 public:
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

  bool installed() const { return installed_; }
  bool killed() const { return killed_; }

  virtual ClickResult Click(int x, int y);
  HoverInfo Hover(int x, int y) const;
  virtual std::vector<MouseArea> MouseAreas() const;  // of the registered list
  bool mouse_registered() const { return mouse_registered_; }

  const Frame& frame() const { return frame_; }  // the last DrawElementList
  const ElementState* Element(const std::string& path) const;
  std::vector<const ElementState*> Elements() const;  // tree order
  const Bitmap* FindBitmap(int resource_id) const;
  ModuleImage& image() const { return *image_; }

 protected:
  friend class PanelHost;
  friend struct Services;
  Gauge(PanelHost& host, std::unique_ptr<ModuleImage> image, std::string path);
  void Validate();
  void CallRoutine(const char* routine, void (*call)(Gauge&), bool needs_live_tree);
  std::string ModuleString(const char* text, size_t max) const;  // "" if not a string of the module
  const Bitmap* LoadBitmap(int resource_id, const std::string& path);
  void InstallTree();
  void UpdateTree();
  void DrawTree();
  void Refresh(gauge::ModuleVar& var);
  double CallValue(gauge::ValueCallback fn, gauge::ModuleVar* var, const std::string& what);
  void CheckText(ElementState& state);
  std::string CheckMouseList(gauge::MouseRect* list) const;  // "" when sound
  const Bitmap* EffectiveWindow(ElementState& state, const DrawItem& sprite, const std::vector<DrawItem>& below);
  const Bitmap* EffectiveWindowOf(const DrawItem& sprite, const std::vector<DrawItem>& below);

  PanelHost& host_;
  std::unique_ptr<ModuleImage> image_;
  std::string path_;
  std::string name_;
  gauge::GaugeHeader* header_ = nullptr;
  gauge::ElementHeader* root_ = nullptr;
  std::vector<std::unique_ptr<ElementState>> elements_;  // tree order
  std::map<const gauge::ElementHeader*, ElementState*> by_element_;
  std::map<int, std::shared_ptr<const Bitmap>> bitmaps_;
  // A sprite's second bitmap laid over the static images below it, by the
  // sprite's element path and what lay below. Kept for the module's life, so
  // that each stays at one address (renderers cache by address).
  std::map<std::string, std::shared_ptr<const Bitmap>> effective_windows_;
  std::map<const gauge::ElementHeader*, std::vector<char>> text_buffers_;
  std::map<const gauge::ModuleVar*, int> standalone_vars_;  // bound by InitVar
  gauge::MouseRect* mouse_list_ = nullptr;
  gauge::MouseRect* mouse_installed_ = nullptr;
  bool mouse_registered_ = false;
  bool installed_ = false;
  bool killed_ = false;
  bool install_called_ = false;  // install_routine has run at least once
  uint32_t install_arg_ = 0;
  Frame frame_;
};

class PanelHost {
 public:
  PanelHost();
  ~PanelHost();
  PanelHost(const PanelHost&) = delete;
  PanelHost& operator=(const PanelHost&) = delete;

  // Loads a module file (native: .so; Windows host: .gau), checks its
  // records, and hands it the service table. Throws LoadError.
  Gauge& Load(const std::string& path);
  // When set, Load hands the path to this instead (host/remote: the module
  // in a process of its own). It throws LoadError as Load does.
  std::function<std::unique_ptr<Gauge>(PanelHost&, const std::string& path)> module_loader;
  void Unload(Gauge& gauge);
  std::vector<Gauge*> gauges() const;
  Gauge* FindGauge(const std::string& name) const;

  // Tokens and events the host itself acts on.
  static constexpr int TOKEN_CLOCK = 1;
  static constexpr int TOKEN_BARO = 75;
  static constexpr double BARO_STEP = 1.0;
  static constexpr uint32_t EVENT_BARO_RAISE = 65883;  // 0x1015B
  static constexpr uint32_t EVENT_BARO_LOWER = 65884;  // 0x1015C
  static constexpr uint32_t EVENT_VOR1_SET = 0x100AC;
  static constexpr uint32_t EVENT_VOR2_SET = 0x100AD;
  static constexpr uint32_t EVENT_ADF_SET = 0x100B2;       // hundreds, tens, units
  static constexpr uint32_t EVENT_ADF_SET_HIGH = 0x101FF;  // thousands, tenths

  // Simulation values by token. Unset tokens read as their default
  // (the barometric setting 1013.25, everything else 0).
  void SetVar(int token, double value);
  static double DefaultVar(int token);
  double Var(int token) const;
  // Simulated time in seconds; the clock (token 1) counts CLOCK_RATE ticks
  // per second from it.
  static constexpr double CLOCK_RATE = 18.2;
  void AdvanceTime(double seconds);
  double time() const { return time_; }

  void SetFailure(int key, bool active);
  bool FailureActive(int key) const;
  std::vector<int> ActiveFailures() const;
  void SetNight(bool night) { night_ = night; }
  bool night() const { return night_; }

  // Named variables, as another panel instrument sees them.
  struct NamedVar {
    std::string name;
    std::string gauge;
    uint32_t type = 0;
    double* address = nullptr;
  };
  std::vector<NamedVar> NamedVars() const;
  std::optional<double> ReadNamedVar(const std::string& name) const;
  bool WriteNamedVar(const std::string& name, double value);

  const Receivers& receivers() const { return receivers_; }
  // The newest key events and faults, at most KEEP_EVENTS and KEEP_FAULTS
  // of them; total() counts every one since the start (or ClearFaults).
  static constexpr size_t KEEP_EVENTS = 10000;
  static constexpr size_t KEEP_FAULTS = 10000;
  const Ring<KeyEvent>& key_events() const { return key_events_; }
  const Ring<Fault>& faults() const { return faults_; }
  void ClearFaults() { faults_.clear(); }
  Trace& trace() { return trace_; }

  // Help texts the host shows for help numbers.
  static std::string HelpText(int help_id);

  // Decoded bitmaps shared across hosts (see BitmapCache); null: none.
  void UseBitmapCache(BitmapCache* cache) { bitmap_cache_ = cache; }

 private:
  friend class Gauge;
  friend struct Services;
  friend class RemoteGauge;   // mirrors a module process's effects here
  friend class ModuleServer;  // sets a module process's panel to this one's state
  void ReportFault(const Gauge* gauge, std::string message);
  void ApplyKeyEvent(KeyEvent& event);

  std::vector<std::unique_ptr<Gauge>> gauges_;
  std::map<int, double> vars_;
  double time_ = 0.0;
  double clock_base_ = 0.0;  // token 1 value at time 0
  std::map<int, bool> failures_;
  bool night_ = false;
  std::vector<NamedVar> named_vars_;
  Receivers receivers_;
  std::optional<uint32_t> adf_pending_;  // digits of 0x100B2 awaiting 0x101FF
  Ring<KeyEvent> key_events_{KEEP_EVENTS};
  Ring<Fault> faults_{KEEP_FAULTS};
  BitmapCache* bitmap_cache_ = nullptr;
  Trace trace_;
};

}  // namespace host
