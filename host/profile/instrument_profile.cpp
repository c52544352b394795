/*
 * Looks up registered instrument profiles and turns their readouts into what a person sees.
 * Element results are scaled, wrapped and formatted, texts are taken as drawn, and icons are named
 * by label. ReadoutStates pairs each readout's element with the panel's active failures, choosing
 * the one the draw pass applies, and ReadoutText joins the states into lines by row.
 * FailureEffects walks every gauge's elements for one key and builds one phrase per instrument,
 * sorted by panel order. ApplySettings and DriveSettings turn profile settings into raw variable
 * values.
 */
#include "instrument_profile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "numbers.h"
#include "panel_host.h"

namespace host {

// Linear search; the first profile whose module matches wins, null when none does.
const InstrumentProfile* FindProfile(const std::string& module) {
  for (const RegisteredProfile& r : Profiles())
    if (module == r.profile->module) return r.profile;
  return nullptr;
}

std::optional<double> DefaultLayoutWidth(const std::string& module) {
  const InstrumentProfile* p = FindProfile(module);
  // Written as !(x > 0) so that zero, negative and NaN widths all give no width.
  if (!p || !(p->layout_width > 0)) return std::nullopt;
  return p->layout_width;
}

double DialPlace(const DialNeedle& dial, double value) {
  const auto& a = dial.anchors;
  if (a.empty()) return value;
  if (a.size() == 1) return a[0].second;
  size_t i = 0;
  while (i + 2 < a.size() && value > a[i + 1].first) ++i;
  const auto [v0, d0] = a[i];
  const auto [v1, d1] = a[i + 1];
  return d0 + (value - v0) / (v1 - v0) * (d1 - d0);
}

const Readout* ReadoutOf(const InstrumentProfile& profile, const char* element) {
  for (const Readout& r : profile.readouts)
    if (std::string(r.element) == element) return &r;
  return nullptr;
}

double ReadoutValue(const Readout& r, double result) {
  double v = result * r.scale + r.offset;
  if (r.wrap > 0 && std::isfinite(v)) {
    // fmod keeps the dividend's sign, so a negative value is brought up by one wrap: -30 with wrap
    // 360 becomes 330.
    v = std::fmod(v, r.wrap);
    if (v < 0) v += r.wrap;
    // A tiny negative such as -1e-17 plus 360 rounds to exactly 360, which is outside [0, wrap)
    // and is set to 0.
    if (v >= r.wrap) v = 0;
  }
  return v;
}

// Undoes scale and offset only; a wrapped value gives one of many possible results.
double ReadoutResult(const Readout& r, double value) { return (value - r.offset) / r.scale; }

void ApplySettings(PanelHost& panel, const ProfileSettings& settings) {
  for (const ProfileSetting& s : settings) {
    const VariableInfo* v = FindVariable(s.variable);
    if (!v) throw std::invalid_argument(std::string("no simulation value '") + s.variable + "'");
    // The panel's unit setting is read on each pass, so a unit setting placed earlier in the list
    // governs the conversions after it.
    const auto raw = ToRaw(*v, s.value, s.unit, panel.Var(TOKEN_UNITS));
    if (!raw)
      throw std::invalid_argument(std::string(s.variable) + " is not given in '" + s.unit + "' (" +
                                  UnitsOf(*v, panel.Var(TOKEN_UNITS)) + ")");
    panel.SetVar(v->token, *raw);
  }
}

ProfileSettings DriveSettings(const DialNeedle& dial, double value) {
  if (!dial.variable) return {};
  // One setting in the dial's unit, e.g. scale 2 and offset 10 drive value 5 as 20.
  return {{dial.variable, value * dial.scale + dial.offset, dial.unit}};
}

namespace {

// A number as a readout shows it: its digits, the unit after it (a degree
// sign without a blank), and a value that rounds to the end of a dial that
// goes round shown as its start.
std::string Format(const Readout& r, double v) {
  if (std::isnan(v)) return "not a number";
  if (std::isinf(v)) return v > 0 ? "infinite" : "-infinite";
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", r.digits, v);
  // Compared after rounding: 359.97 at one digit prints "360.0" and is shown as "0.0".
  if (r.wrap > 0 && std::fabs(std::strtod(b, nullptr) - r.wrap) < 1e-9)
    std::snprintf(b, sizeof b, "%.*f", r.digits, 0.0);
  std::string out = b;
  // Drops the sign of a rounded negative zero, so -0.04 at one digit shows "0.0", not "-0.0".
  if (out.starts_with("-0") && out.find_first_not_of("0.", 1) == std::string::npos) out.erase(0, 1);
  const std::string unit = r.unit;
  if (unit.empty()) return out;
  return out + (unit == "°" ? "" : " ") + unit;
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  // Only blanks are trimmed; tabs and other white space stay.
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// What failure action `action` does to an element of this kind: 0
// freezes, 1 darkens, 2 rests a needle, blanks a text and empties a
// sprite's window; "" where it does nothing.
const char* ActionWord(int action, int32_t element_type) {
  switch (action) {
    case 0: return "frozen";
    case 1: return "dark";
    case 2:
      return element_type == gauge::ELEMENT_NEEDLE   ? "parked"
             : element_type == gauge::ELEMENT_STRING ? "blank"
             : element_type == gauge::ELEMENT_SPRITE ? "empty"
                                                     : "";
    default: return "";
  }
}

// The failure acting on an element now, as the draw pass applies it:
// hiding before freezing before resting.
std::pair<int, int> ActingFailure(const ElementState& e, const PanelHost& panel) {
  std::pair<int, int> acting{0, -1};
  // Darkening outranks freezing, which outranks resting; the starting -1 ranks 0, so any
  // applicable failure replaces it, and among equal ranks the first entry found stays.
  auto rank = [](int action) { return action == 1 ? 3 : action == 0 ? 2 : action == 2 ? 1 : 0; };
  for (const auto& [key, action] : FailureEntries(*e.element))
    if (panel.FailureActive(key) && *ActionWord(action, e.element->element_type) && rank(action) > rank(acting.second))
      acting = {key, action};
  return acting;
}

const DrawItem* Drawn(const Gauge& gauge, const std::string& path) {
  for (const DrawItem& item : gauge.frame().items)
    if (item.element == path) return &item;
  return nullptr;
}

}  // namespace

std::vector<ReadoutState> ReadoutStates(const InstrumentProfile& profile, const Gauge& gauge, const PanelHost& panel) {
  std::vector<ReadoutState> out;
  for (const Readout& r : profile.readouts) {
    const ElementState* e = gauge.Element(r.element);
    if (!e) continue;
    ReadoutState s{&r, "", std::nullopt, 0, ""};
    const bool hidden = (e->element->image_flags & gauge::HIDDEN_FLAG) != 0;
    const auto [key, action] = ActingFailure(*e, panel);
    const DrawItem* drawn = Drawn(gauge, r.element);
    const std::string why = key ? " (failure " + std::to_string(key) + ": " + FailureName(key) + ")" : "";
    if (r.kind == ReadoutKind::Shown) {
      // A Shown readout reports only the hidden flag or darkening; freezes and rests leave it
      // "shown".
      s.text = hidden || action == 1 ? "hidden" : "shown";
    } else if (hidden) {
      s.text = "hidden";
    } else if (key && action != 0) {
      s.failure = key;
      s.failure_action = ActionWord(action, e->element->element_type);
      s.text = s.failure_action + why;
    } else if (r.kind == ReadoutKind::Text) {
      // As drawn: a frozen text shows what it showed when it froze.
      const std::string text = Trim(drawn ? drawn->text : e->text);
      // The unit is appended only when its first character is not the terminator, i.e. the unit is
      // non-empty.
      s.text = text.empty() ? "blank" : r.unit[0] ? text + " " + r.unit : text;
      if (key) {
        s.failure = key;
        s.failure_action = "frozen";
        s.text += " (frozen: failure " + std::to_string(key) + ": " + FailureName(key) + ")";
      }
    } else if (key) {  // frozen: the value it froze at is not kept
      s.failure = key;
      s.failure_action = "frozen";
      s.text = "frozen" + why;
    } else if (!e->updated) {
      // An element not yet updated has no reading to show, so it is shown as a dash.
      s.text = "–";
    } else if (r.kind == ReadoutKind::Image) {
      const double v = e->value;
      // Only a whole number that indexes a label is named: with three labels, 2 gives labels[2],
      // while 2.5 or 3 gives "image 2.5" or "image 3".
      const bool known = v >= 0 && v < static_cast<double>(r.labels.size()) && v == std::floor(v);
      s.text = known ? r.labels[static_cast<size_t>(v)] : "image " + FormatNumber(v);
      s.value = v;
    } else {
      s.value = ReadoutValue(r, e->value);
      s.text = Format(r, *s.value);
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::string ReadoutText(const std::vector<ReadoutState>& states) {
  std::string out;
  int row = -1;
  for (const ReadoutState& s : states) {
    // Only adjacent readouts share a line; a row number that comes back after another row starts a
    // new line.
    const bool same_row = row != -1 && s.readout->row == row;
    if (row != -1) out += same_row ? ", " : "\n";
    row = s.readout->row;
    std::string what = s.readout->what;
    // Only the first name on each line is capitalised.
    if (!same_row && !what.empty()) what[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(what[0])));
    out += what + ": " + s.text;
  }
  return out;
}

std::string FailureEffects(const PanelHost& panel, int key) {
  struct Effect {
    int order;
    std::string text;
  };
  std::vector<Effect> effects;
  for (const Gauge* g : panel.gauges()) {
    const InstrumentProfile* profile = FindProfile(g->name());
    // Each element the key acts on: its name (its readout's, else its
    // kind's) and what becomes of it.
    std::vector<std::pair<std::string, std::string>> acted;
    // Stays true only while every element that has a readout gets the same non-empty word, letting
    // the phrase collapse to "title word".
    bool everything = true;  // every readout's element, alike
    std::string first_word;
    for (const ElementState* e : g->Elements()) {
      const char* word = "";
      // When the key has several applicable entries for one element, the last one's word is kept.
      for (const auto& [k, action] : FailureEntries(*e->element))
        if (k == key && *ActionWord(action, e->element->element_type))
          word = ActionWord(action, e->element->element_type);
      const Readout* r = profile ? ReadoutOf(*profile, e->path.c_str()) : nullptr;
      if (profile && r) {
        if (!*word || (!first_word.empty() && first_word != word)) everything = false;
        if (*word && first_word.empty()) first_word = word;
      }
      if (!*word) continue;
      if (profile && !r) continue;  // the dial under the parts
      acted.emplace_back(r ? r->what : e->path, word);
    }
    if (acted.empty()) continue;
    const std::string title = profile ? profile->title : g->name();
    std::string text;
    if (profile && everything) {
      text = title + " " + first_word;
    } else {
      // "a, b parked, c blank": names with the same word together, in order.
      text = title + ":";
      for (size_t i = 0; i < acted.size(); ++i) {
        // A word is written only where it changes. [(pointer,parked),(card,empty),(window,blank)]
        // gives "title: pointer parked, card empty, window blank".
        text += (i ? (acted[i - 1].second == acted[i].second ? ", " : " " + acted[i - 1].second + ", ") : " ") +
                acted[i].first;
      }
      text += " " + acted.back().second;
    }
    // Gauges without a profile sort after every profiled one.
    effects.push_back({profile ? profile->panel_order : 1 << 30, text});
  }
  // The stable sort keeps panel gauge order among equal panel_order values.
  std::stable_sort(effects.begin(), effects.end(), [](const Effect& a, const Effect& b) { return a.order < b.order; });
  std::string out;
  for (const Effect& e : effects) out += (out.empty() ? "" : "; ") + e.text;
  return out;
}

}  // namespace host
