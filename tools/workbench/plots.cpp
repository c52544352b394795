/*
 * Keeps a bounded list of plots, each following either a simulation value by token or an
 * instrument element by path, and adds a (time, value) sample to each on every Sample call. Texts
 * are stored as indexes into each plot's table of distinct strings. A plot's epoch changes
 * whenever its samples are thrown away, so readers that keep an (epoch, next) pair per key know
 * when to start over. Message and Samples copy what they need under the lock and write JSON
 * outside it; version_ rises on every change, so Message can answer "" when nothing changed.
 */
#include "plots.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "gauge.h"
#include "host_facts.h"
#include "panel_host.h"
#include "workbench.h"

namespace workbench {

namespace {

// NaN marks "no value", written out as null.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// NaN never equals itself, so two missing values are compared as equal here.
bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// A path as the host names elements: "root", "root/0", "root/0/1".
bool ElementPath(const std::string& path) {
  // Accepts "root", "root/0" and "root/0/12"; refuses "rootx", "root/", "root//1" and "root/a".
  if (path.rfind("root", 0) != 0) return false;
  for (size_t i = 4; i < path.size();) {
    if (path[i] != '/' || i + 1 >= path.size() || !std::isdigit(static_cast<unsigned char>(path[i + 1]))) return false;
    for (++i; i < path.size() && std::isdigit(static_cast<unsigned char>(path[i])); ++i) {
    }
  }
  return true;
}

void AppendNumber(std::string& out, double v) {
  // JSON has no NaN or infinity, so these become null; finite values use to_chars' shortest form
  // that reads back to the same double.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  out.append(text, ec == std::errc() ? end : text);
}

std::string Quoted(const std::string& text) {
  // The replace handler turns invalid UTF-8 into replacement characters instead of throwing.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void Plots::Add(const std::string& key) {
  if (key.size() > kMaxKey) throw RequestError(400, "a plot's key is at most " + std::to_string(kMaxKey) + " bytes");
  auto plot = std::make_unique<Plot>(keep_);
  plot->key = key;
  if (key.rfind("v:", 0) == 0) {
    const std::string digits = key.substr(2);
    // At most 9 digits, so stoi cannot overflow an int.
    const bool number = !digits.empty() && digits.size() <= 9 &&
                        std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); });
    if (!number || !host::FindVariable(std::stoi(digits)))
      throw RequestError(400, "plot '" + key + "': no simulation value with that token");
    plot->token = std::stoi(digits);
  } else if (key.rfind("e:", 0) == 0) {
    // The last colon splits the key: "e:ASI:root/0" gives gauge "ASI" and path "root/0"; colon < 3
    // means the only colon is the one in "e:" or the gauge name is empty.
    const size_t colon = key.rfind(':');
    plot->gauge = key.substr(2, colon - 2);
    plot->path = key.substr(colon + 1);
    if (colon < 3 || !ElementPath(plot->path))
      throw RequestError(400, "plot '" + key + "': an element's key is e:INSTRUMENT:root/N/...");
  } else {
    throw RequestError(400, "plot '" + key + "': a key is v:TOKEN (a simulation value) or e:INSTRUMENT:PATH");
  }
  std::lock_guard lock(mutex_);
  for (const auto& p : plots_)
    if (p->key == key) return;
  if (plots_.size() >= kMaxPlots)
    throw RequestError(
        400, "the workbench keeps at most " + std::to_string(kMaxPlots) + " plots: remove one before adding another");
  plot->epoch = ++epochs_;
  plots_.push_back(std::move(plot));
  ++version_;
}

void Plots::Remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(plots_.begin(), plots_.end(), [&](const auto& p) { return p->key == key; });
  if (it == plots_.end()) throw RequestError(404, "no plot '" + key + "'");
  plots_.erase(it);
  ++version_;
}

std::vector<std::string> Plots::Keys() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  for (const auto& p : plots_) keys.push_back(p->key);
  return keys;
}

double Plots::TextIndex(Plot& p, const std::string& text) {
  auto it = p.text_index.find(text);
  if (it != p.text_index.end()) return static_cast<double>(it->second);
  // Taking kMaxTexts as 4 for illustration: "a", "b" and "c" get 0, 1 and 2, the next new text
  // adds the notice at 3 and gets 3, and every new text after it gets 3 as well.
  if (p.texts.size() + 1 >= kMaxTexts) {  // the last slot: every further text
    if (p.texts.size() + 1 == kMaxTexts)
      p.texts.push_back("(more than " + std::to_string(kMaxTexts - 1) + " texts: not kept)");
    return static_cast<double>(kMaxTexts - 1);
  }
  p.text_index.emplace(text, p.texts.size());
  p.texts.push_back(text);
  return static_cast<double>(p.texts.size() - 1);
}

void Plots::Sample(const host::PanelHost& panel, uint64_t run) {
  std::lock_guard lock(mutex_);
  const double time = panel.time();
  for (const auto& pp : plots_) {
    Plot& p = *pp;
    const host::ElementState* e = nullptr;
    // A missing gauge or element leaves e null, and the plot keeps the kind it last had.
    if (!p.token)
      if (const host::Gauge* g = panel.FindGauge(p.gauge)) e = g->Element(p.path);
    const bool text = e ? e->element->element_type == gauge::ELEMENT_STRING : p.text;
    // The panel started afresh (its flight is flown again from the start),
    // or the element became another kind (a rebuilt module): a new epoch.
    if (p.run != run || text != p.text) {
      // An empty plot keeps its epoch, so readers have nothing to restart.
      if (p.samples.total() > 0) {
        p.samples.clear();
        p.texts.clear();
        p.text_index.clear();
        p.epoch = ++epochs_;
      }
      p.run = run;
      p.text = text;
    }
    // Stays NaN when the element is missing, or is numeric but not updated.
    double value = kNone;
    if (p.token)
      value = panel.Var(p.token);
    else if (e && text)
      value = TextIndex(p, e->text.substr(0, kMaxText));
    else if (e && e->updated)
      value = e->value;
    // While time stands, only a change is a sample (a step at that time).
    if (!p.samples.empty() && p.samples.back().time == time && Same(p.samples.back().value, value)) continue;
    p.samples.push_back({time, value});
    ++version_;
  }
}

void Plots::AppendSamples(std::string& out, const std::vector<Point>& points, const std::vector<std::string>* texts) {
  out += ",\"t\":[";
  for (size_t i = 0; i < points.size(); ++i) {
    if (i) out += ',';
    // Times are rounded to microseconds before they are written.
    AppendNumber(out, std::round(points[i].time * 1e6) / 1e6);
  }
  out += "],\"v\":[";
  for (size_t i = 0; i < points.size(); ++i) {
    if (i) out += ',';
    const double v = points[i].value;
    // Text plots store indexes: a valid index is written as its quoted string, anything else as
    // null.
    if (texts && std::isfinite(v) && v >= 0 && v < static_cast<double>(texts->size()))
      out += Quoted((*texts)[static_cast<size_t>(v)]);
    else if (texts)
      out += "null";
    else
      AppendNumber(out, v);
  }
  out += "]";
}

// Samples are numbered from the last clear; dropped() is the number of the oldest still kept. With
// oldest 100, total 250, from 0 and count 50, first is 100 and the copy holds samples 100 to 149.
Plots::Copy Plots::CopyOf(const Plot& p, uint64_t from, size_t count) {
  Copy c;
  c.epoch = p.epoch;
  c.text = p.text;
  c.oldest = p.samples.dropped();
  c.total = p.samples.total();
  c.first = std::clamp(from, c.oldest, c.total);
  const uint64_t to = c.total - c.first > count ? c.first + count : c.total;
  c.points.reserve(static_cast<size_t>(to - c.first));
  for (uint64_t n = c.first; n < to; ++n) c.points.push_back(*p.samples.Numbered(n));
  if (p.text) c.texts = p.texts;
  return c;
}

void Plots::AppendCopy(std::string& out, const Copy& c) {
  // next is the number the reader should ask for next: first plus the points sent.
  out += "{\"epoch\":" + std::to_string(c.epoch) + ",\"first\":" + std::to_string(c.first) +
         ",\"next\":" + std::to_string(c.first + c.points.size()) + ",\"total\":" + std::to_string(c.total) +
         ",\"oldest\":" + std::to_string(c.oldest) + ",\"text\":" + (c.text ? "true" : "false");
  AppendSamples(out, c.points, c.text ? &c.texts : nullptr);
  out += "}";
}

std::string Plots::Message(Sent& sent, size_t max_samples) {
  std::vector<std::string> keys;
  std::vector<std::pair<std::string, Copy>> copies;
  {
    std::lock_guard lock(mutex_);
    // Set before anything is copied, so a later change raises version_ above this and the next
    // call answers again.
    if (sent.version == version_) return "";
    sent.version = version_;
    std::map<std::string, Sent::Cursor> cursors;
    for (const auto& pp : plots_) {
      const Plot& p = *pp;
      keys.push_back(p.key);
      const auto it = sent.plots.find(p.key);
      // A key the reader has not seen, or one with a new epoch, is sent from its oldest kept
      // sample.
      const bool fresh = it == sent.plots.end() || it->second.epoch != p.epoch;
      const uint64_t next = p.samples.total();
      cursors[p.key] = {p.epoch, next};
      uint64_t from = fresh ? 0 : it->second.next;
      // Nothing new: left out of "plots", but still listed in "keys" and its cursor is kept.
      if (!fresh && from >= next) continue;
      // The newest when more have come than a message takes.
      from = std::max(from, p.samples.dropped());
      // If next is 1000 and from is 0 with max_samples 200, sending starts at 800, the newest 200.
      if (next - from > max_samples) from = next - max_samples;
      copies.emplace_back(p.key, CopyOf(p, from, max_samples));
    }
    // Rebuilt from the current plots, so removed keys drop out of the reader's state.
    sent.plots = std::move(cursors);
  }
  // Written out without the lock: the panel's cycles go on meanwhile.
  std::string out = "{\"keys\":[";
  for (size_t i = 0; i < keys.size(); ++i) out += (i ? "," : "") + Quoted(keys[i]);
  out += "],\"plots\":{";
  for (size_t i = 0; i < copies.size(); ++i) {
    out += (i ? "," : "") + Quoted(copies[i].first) + ":";
    AppendCopy(out, copies[i].second);
  }
  out += "}}";
  return out;
}

// nullopt means no such key; from and count are handed to CopyOf unchanged, which clamps them to
// the samples kept.
std::optional<std::string> Plots::Samples(const std::string& key, uint64_t from, size_t count) {
  Copy copy;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(plots_.begin(), plots_.end(), [&](const auto& p) { return p->key == key; });
    if (it == plots_.end()) return std::nullopt;
    copy = CopyOf(**it, from, count);
  }
  std::string out;
  AppendCopy(out, copy);
  return out;
}

}  // namespace workbench
