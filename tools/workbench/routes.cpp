// The server's routes: the page's files and the JSON interface over the
// Workbench. What reaches them has passed the request policy.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "serving.h"

namespace workbench {
namespace serving {

// Every JSON answer goes through here: compact output (indent -1), and error_handler_t::replace
// turns invalid UTF-8 in a string into replacement characters instead of throwing from dump, so a
// stray byte in a gauge's text cannot turn an answer into an error.
void SendJson(httplib::Response& res, const json& j, int status) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& message) {
  // All error answers share one shape, {"error": message}, with the given status.
  SendJson(res, {{"error", message}}, status);
}

// The headers of every answer: no frames, no sniffing, no use by other
// sites' pages, and no script but the page's own.
const httplib::Headers kSecurityHeaders = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; worker-src 'self'; connect-src 'self'; img-src 'self' blob: data:; "
     "style-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
};

namespace {

// Parses with exceptions off (the third argument), so malformed JSON comes back as a discarded
// value and becomes a 400 rather than a parse exception; an array, number or string body is
// refused as well, so the field readers below may call find on an object.
json Body(const httplib::Request& req) {
  json j = json::parse(req.body, nullptr, false);
  if (j.is_discarded()) throw RequestError(400, "the body is not valid JSON");
  if (!j.is_object()) throw RequestError(400, "the body must be a JSON object");
  return j;
}

// A missing field and one of another type (such as the string "3") are both a 400; integers and
// fractions alike come back as double.
double NumberField(const json& j, const char* field) {
  auto it = j.find(field);
  if (it == j.end() || !it->is_number()) throw RequestError(400, std::string("'") + field + "' must be a number");
  return it->get<double>();
}

// Checked before the cast so that the cast is defined: 3.0 gives 3, while 2.5 or 3e9 are refused
// with a 400.
int IntField(const json& j, const char* field) {
  double v = NumberField(j, field);
  if (v != std::floor(v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    throw RequestError(400, std::string("'") + field + "' must be a whole number");
  return static_cast<int>(v);
}

// Only a JSON true or false is accepted; 1, 0 or the string "true" are refused.
bool BoolField(const json& j, const char* field) {
  auto it = j.find(field);
  if (it == j.end() || !it->is_boolean()) throw RequestError(400, std::string("'") + field + "' must be true or false");
  return it->get<bool>();
}

std::string StringField(const json& j, const char* field) {
  auto it = j.find(field);
  if (it == j.end() || !it->is_string()) throw RequestError(400, std::string("'") + field + "' must be a string");
  return it->get<std::string>();
}

// Reads a query parameter as a number: a missing one yields `fallback` when there is one,
// otherwise a 400; text that ParseNumber rejects, or reads as infinite or NaN, is a 400 too, so
// callers always get a finite value.
double NumberParam(const httplib::Request& req, const char* name, std::optional<double> fallback = std::nullopt) {
  if (!req.has_param(name)) {
    if (fallback) return *fallback;
    throw RequestError(400, std::string("the query needs '") + name + "'");
  }
  auto v = host::ParseNumber(req.get_param_value(name));
  if (!v || !std::isfinite(*v)) throw RequestError(400, std::string("'") + name + "' must be a number");
  return *v;
}

int IntParam(const httplib::Request& req, const char* name) {
  double v = NumberParam(req, name);
  // The 1e9 bound keeps the value well inside int's range before the cast; 12.0 passes as 12, 12.5
  // is refused.
  if (v != std::floor(v) || std::fabs(v) > 1e9)
    throw RequestError(400, std::string("'") + name + "' must be a whole number");
  return static_cast<int>(v);
}

}  // namespace
}  // namespace serving

using namespace serving;

// What the page must know of the workbench's limits and formats; it writes
// none of them itself.
json Server::Facts() const {
  // Splits each draw kind's comma-separated field string into a list: "a,b,c" becomes
  // ["a","b","c"], an empty string an empty list, and a trailing comma adds no empty field.
  json kinds = json::array();
  for (const host::DrawKindInfo& k : host::kDrawKinds) {
    json fields = json::array();
    for (std::string_view rest = k.fields; !rest.empty();) {
      const size_t comma = rest.find(',');
      fields.push_back(std::string(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    // The letter goes out as a one-character string, since JSON has no character type.
    kinds.push_back({{"name", k.name}, {"letter", std::string(1, k.letter)}, {"fields", fields}});
  }
  // Each limit is read from its constant or from limits_ at the time of the call; the plots' keep
  // comes from the live Plots object, which may differ from kKeep.
  return {
      {"display_list", {{"kinds", kinds}}},
      {"trace", {{"keep", kTraceKeep}, {"per_message", limits_.trace_lines}}},
      {"plots", {{"keep", wb_.plots().keep()}, {"max", Plots::kMaxPlots}, {"per_message", limits_.plot_samples}}},
      {"rate", {{"default", kDefaultTickRate}, {"min", kMinTickRate}, {"max", kMaxTickRate}}},
      {"speed", {{"min", Workbench::kMinSpeed}, {"max", Workbench::kMaxSpeed}}},
      {"zoom_steps", Workbench::kZoomSteps},
      {"answer_seconds", wb_.answer_seconds()},
      {"scenario",
       {{"max_time", host::PAGE_MAX_TIME},
        {"max_rate", host::PAGE_MAX_RATE},
        {"max_cycles_per_command", host::PAGE_MAX_CYCLES_PER_COMMAND},
        {"max_cycles", host::PAGE_MAX_CYCLES},
        {"max_commands", host::PAGE_MAX_COMMANDS},
        {"max_bytes", limits_.max_body}}},
  };
}

// Registers every handler on http_. Most API handlers are wrapped in Guard; the page files, the
// built-in scenario, the stream and the listed images are registered bare. Routes with a pattern
// read their captures from req.matches, [1] being the instrument's name.
void Server::Routes() {
  httplib::Server& s = *http_;

  for (const PageFile& f : kPageFiles) {
    // index.html is the one page file served from page_ rather than from the embedded files, and
    // the only answer here that sets the secret's cookie.
    if (std::string_view(f.file) == "index.html") {
      s.Get(f.path, [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        // The secret again for what the page loads without a script; for
        // this port only, never sent by another site's page.
        res.set_header("Set-Cookie", cookie_ + "=" + secret_ + "; Path=/api/; SameSite=Strict; HttpOnly");
        res.set_content(page_, "text/html; charset=utf-8");
      });
      continue;
    }
    // Every other page file is served from its embedded copy with its own content type; f is
    // copied into the handler.
    s.Get(f.path, [f](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      res.set_content(std::string(EmbeddedFile(f.file)), f.type);
    });
  }

  s.Get("/api/info", Guard([this](const httplib::Request&, httplib::Response& res) {
          // The info answer carries Facts under "facts", so one request gives the page both.
          json info = wb_.Info();
          info["facts"] = Facts();
          SendJson(res, info);
        }));
  s.Get("/api/state", Guard([this](const httplib::Request&, httplib::Response& res) { SendJson(res, wb_.State()); }));
  s.Get("/api/trace", Guard([this](const httplib::Request& req, httplib::Response& res) {
          double since = NumberParam(req, "since", 0.0);
          double max = NumberParam(req, "max", 500.0);
          if (since < 0 || max < 1 || max > kTraceKeep)
            throw RequestError(400, "'since' must be >= 0 and 'max' 1 to " + std::to_string(kTraceKeep));
          SendJson(res, wb_.TraceSince(static_cast<uint64_t>(since), static_cast<size_t>(max)));
        }));
  // The built-in scenario's text as plain text, outside Guard like the page files.
  s.Get("/api/scenario/builtin", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(EmbeddedFile("flight.scn")), "text/plain; charset=utf-8");
  });

  // matches[2] picks PNG or BMP. have names the picture version the caller already holds (0 when
  // none, truncated like since); FramePicture reports the current version, and an empty result is
  // answered below with 204 and the headers alone.
  s.Get(R"(/api/gauges/([^/]+)/frame\.(png|bmp))", Guard([this](const httplib::Request& req, httplib::Response& res) {
          double scale = NumberParam(req, "scale", 1.0);
          bool overlay = req.has_param("overlay") && req.get_param_value("overlay") == "1";
          bool png = req.matches[2] == "png";
          double have = NumberParam(req, "have", 0.0);
          if (have < 0) throw RequestError(400, "'have' must be a picture version");
          uint64_t version = 0;
          const uint64_t cycle = wb_.cycles();  // the picture shows this cycle or a later one
          std::string picture =
              wb_.FramePicture(req.matches[1], scale, overlay, png ? Workbench::Format::Png : Workbench::Format::Bmp,
                               static_cast<uint64_t>(have), &version);
          res.set_header("Cache-Control", "no-store");
          // Both headers go out even with a 204, so a caller that is up to date still learns the
          // version and the cycle.
          res.set_header("X-Picture-Version", std::to_string(version));
          res.set_header("X-Cycle", std::to_string(cycle));
          if (picture.empty()) {
            res.status = 204;  // the caller has this picture already
            return;
          }
          res.set_content(picture, png ? "image/png" : "image/bmp");
        }));
  // The whole panel in one answer, so that a page needs one request per
  // frame: a 4-byte little-endian length, that many bytes of JSON (each
  // picture's gauge, version, type, offset and length in the data that
  // follows; with state=1 also the state), then the pictures. A picture
  // whose version the caller names in `have` (name:version,...) is left out.
  s.Get("/api/panel", Guard([this](const httplib::Request& req, httplib::Response& res) {
          double scale = NumberParam(req, "scale", 1.0);
          bool overlay = req.has_param("overlay") && req.get_param_value("overlay") == "1";
          // format defaults to png; rgba is offered here only, not by the single frame route
          // above.
          const std::string fmt = req.has_param("format") ? req.get_param_value("format") : "png";
          if (fmt != "png" && fmt != "bmp" && fmt != "rgba") throw RequestError(400, "'format' is png, bmp or rgba");
          const Workbench::Format format = fmt == "png"   ? Workbench::Format::Png
                                           : fmt == "bmp" ? Workbench::Format::Bmp
                                                          : Workbench::Format::Rgba;
          std::map<std::string, uint64_t> have;
          // Parses have as name:version pairs split at commas, each at its last colon, so "a:b:7"
          // names a:b at version 7. An item without a colon, with a version that is not a number,
          // or negative, is a 400, as is an empty item from ",,"; a trailing comma ends the list,
          // and a repeated name keeps its last version.
          if (req.has_param("have")) {
            std::string list = req.get_param_value("have");
            size_t at = 0;
            while (at < list.size()) {
              size_t end = list.find(',', at);
              if (end == std::string::npos) end = list.size();
              std::string item = list.substr(at, end - at);
              size_t colon = item.rfind(':');
              auto v = colon == std::string::npos ? std::nullopt : host::ParseNumber(item.substr(colon + 1));
              if (!v || *v < 0) throw RequestError(400, "'have' must list name:version pairs");
              have[item.substr(0, colon)] = static_cast<uint64_t>(*v);
              at = end + 1;
            }
          }
          // pictures=0: the state and trace alone (a page that draws the
          // panel from the display lists).
          const bool no_pictures = req.has_param("pictures") && req.get_param_value("pictures") == "0";
          // With pictures=0 names stays empty, Run returns at once and the index below is empty.
          std::vector<std::string> names = no_pictures ? std::vector<std::string>{} : wb_.GaugeNames();
          const uint64_t cycle = wb_.cycles();
          struct Picture {
            std::string bytes;
            uint64_t version = 0;
            std::pair<int, int> size;
          };
          // Drawn and encoded side by side on the server's workers.
          std::vector<Picture> pictures(names.size());
          // char rather than bool: vector<bool> packs flags into shared bits, and the workers
          // below write different elements at the same time.
          std::vector<char> gone(names.size(), 0);
          // Each call writes only pictures[i] and gone[i], so the workers need no lock of their
          // own here; an error other than RequestError escapes, and Run rethrows the first one to
          // the handler after every call has run.
          pool_->Run(names.size(), [&](size_t i) {
            const auto it = have.find(names[i]);
            Picture& p = pictures[i];
            try {
              p.bytes = wb_.FramePicture(names[i], scale, overlay, format, it == have.end() ? 0 : it->second,
                                         &p.version, &p.size);
            } catch (const RequestError&) {
              gone[i] = 1;  // unloaded meanwhile
            }
          });
          json index = json::array();
          std::string data;
          for (size_t i = 0; i < names.size(); ++i) {
            if (gone[i]) continue;
            Picture& picture = pictures[i];
            // Each entry names the gauge and the version it has; a picture left out because the
            // caller holds that version carries no type, size, offset or length.
            json entry = {{"gauge", names[i]}, {"version", picture.version}};
            if (!picture.bytes.empty()) {
              entry["type"] = fmt == "png" ? "image/png" : fmt == "bmp" ? "image/bmp" : "rgba";
              entry["width"] = picture.size.first;
              entry["height"] = picture.size.second;
              // Offsets count from the first byte after the JSON: pictures of 100 and 50 bytes get
              // offsets 0 and 100.
              entry["offset"] = data.size();
              entry["length"] = picture.bytes.size();
              data += picture.bytes;
            }
            index.push_back(entry);
          }
          json head = {{"pictures", index}, {"cycle", cycle}};
          // state=1 adds the full state; trace=N adds the trace from line N, at most
          // kTracePanelLines lines.
          if (req.has_param("state") && req.get_param_value("state") == "1") head["state"] = wb_.State();
          if (req.has_param("trace")) {
            double since = NumberParam(req, "trace");
            if (since < 0) throw RequestError(400, "'trace' must be a line number");
            head["trace"] = wb_.TraceSince(static_cast<uint64_t>(since), kTracePanelLines);
          }
          std::string text = head.dump(-1, ' ', false, json::error_handler_t::replace);
          // The length prefix is written byte by byte, least significant first: a 300-byte head is
          // 0x12C, sent as 2C 01 00 00.
          std::string body(4, '\0');
          for (int i = 0; i < 4; ++i) body[i] = static_cast<char>((text.size() >> (8 * i)) & 0xFF);
          body += text;
          body += data;
          res.set_header("Cache-Control", "no-store");
          res.set_content(body, "application/octet-stream");
        }));
  s.Get(R"(/api/gauges/([^/]+)/pick)", Guard([this](const httplib::Request& req, httplib::Response& res) {
          // x and y are whole query numbers; IntParam turns anything else into a 400 before Pick
          // runs.
          SendJson(res, wb_.Pick(req.matches[1], IntParam(req, "x"), IntParam(req, "y")));
        }));
  // Everything that changes, pushed as it changes (stream.cpp), and the
  // images the display lists name, each sent once (a name is a hash of the
  // pixels: the answer never changes).
  s.Get("/api/stream", [this](const httplib::Request&, httplib::Response& res) { Stream(res); });
  // The capture is 16 lowercase hex digits, so any other name falls through to the error handler's
  // 404; a name the workbench no longer lists gets its own 404 with a hint.
  s.Get(R"(/api/images/([0-9a-f]{16})\.png)", [this](const httplib::Request& req, httplib::Response& res) {
    const auto png = wb_.ListedImage(req.matches[1]);
    if (!png) {
      SendError(res, 404, "no image named " + std::string(req.matches[1]) + " (the page asks again for the panel)");
      return;
    }
    res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    res.set_content(*png, "image/png");
  });
  AddPlotRoutes(s, wb_.plots());
  // Hover takes the same whole-number x and y as pick.
  s.Get(R"(/api/gauges/([^/]+)/hover)", Guard([this](const httplib::Request& req, httplib::Response& res) {
          SendJson(res, wb_.Hover(req.matches[1], IntParam(req, "x"), IntParam(req, "y")));
        }));
  s.Post(R"(/api/gauges/([^/]+)/click)", Guard([this](const httplib::Request& req, httplib::Response& res) {
           // Unlike pick and hover, a click's x and y come from the JSON body.
           json b = Body(req);
           SendJson(res, wb_.Click(req.matches[1], IntField(b, "x"), IntField(b, "y")));
         }));

  s.Post("/api/var", Guard([this](const httplib::Request& req, httplib::Response& res) {
           json b = Body(req);
           int token;
           // A name, when present, decides over token: it must parse with ParseVariable and be
           // known to FindVariable, else 400; only without a name is token read. unit is optional
           // and passed as "" when absent.
           if (b.contains("name")) {
             auto t = host::ParseVariable(StringField(b, "name"));
             if (!t || !host::FindVariable(*t))
               throw RequestError(400, "no simulation value named '" + b["name"].get<std::string>() + "'");
             token = *t;
           } else {
             token = IntField(b, "token");
           }
           wb_.SetVariable(token, NumberField(b, "value"), b.contains("unit") ? StringField(b, "unit") : "");
           SendJson(res, {{"ok", true}});
         }));
  s.Post("/api/named", Guard([this](const httplib::Request& req, httplib::Response& res) {
           json b = Body(req);
           wb_.WriteNamed(StringField(b, "name"), NumberField(b, "value"));
           SendJson(res, {{"ok", true}});
         }));
  // key is a whole number and active a strict boolean; like night, trace, record and play below,
  // the answer is only {"ok": true}.
  s.Post("/api/failure", Guard([this](const httplib::Request& req, httplib::Response& res) {
           json b = Body(req);
           wb_.SetFailure(IntField(b, "key"), BoolField(b, "active"));
           SendJson(res, {{"ok", true}});
         }));
  s.Post("/api/night", Guard([this](const httplib::Request& req, httplib::Response& res) {
           wb_.SetNight(BoolField(Body(req), "on"));
           SendJson(res, {{"ok", true}});
         }));
  s.Post("/api/trace", Guard([this](const httplib::Request& req, httplib::Response& res) {
           wb_.SetTraceEnabled(BoolField(Body(req), "enabled"));
           SendJson(res, {{"ok", true}});
         }));
  s.Post("/api/record", Guard([this](const httplib::Request& req, httplib::Response& res) {
           wb_.SetRecording(BoolField(Body(req), "on"));
           SendJson(res, {{"ok", true}});
         }));
  // Replay reads no body; the request policy has already demanded the JSON content type of this
  // POST.
  s.Post("/api/replay", Guard([this](const httplib::Request&, httplib::Response& res) {
           wb_.Replay();
           SendJson(res, {{"ok", true}});
         }));
  s.Get("/api/recording", Guard([this](const httplib::Request&, httplib::Response& res) {
          res.set_header("Cache-Control", "no-store");
          // Sent as plain text, the scenario exactly as RecordingText builds it, not wrapped in
          // JSON.
          res.set_content(wb_.RecordingText(), "text/plain; charset=utf-8");
        }));
  s.Get("/api/expectations",
        Guard([this](const httplib::Request&, httplib::Response& res) { SendJson(res, wb_.Expectations()); }));
  s.Post("/api/play", Guard([this](const httplib::Request& req, httplib::Response& res) {
           wb_.SetPlaying(BoolField(Body(req), "playing"));
           SendJson(res, {{"ok", true}});
         }));
  s.Post("/api/speed", Guard([this](const httplib::Request& req, httplib::Response& res) {
           // The speed's range is left to SetSpeed; Facts gives the page kMinSpeed and kMaxSpeed.
           wb_.SetSpeed(NumberField(Body(req), "speed"));
           SendJson(res, {{"ok", true}});
         }));
  // A seek runs in the background (the state shows its progress): 202.
  s.Post("/api/seek", Guard([this](const httplib::Request& req, httplib::Response& res) {
           // The answer echoes the requested time under "seeking".
           double time = NumberField(Body(req), "time");
           wb_.Seek(time);
           SendJson(res, {{"seeking", time}}, 202);
         }));
  s.Post("/api/scenario", Guard([this](const httplib::Request& req, httplib::Response& res) {
           json b = Body(req);
           // The presence of builtin chooses the branch, even beside a text, and it must be true.
           // Otherwise text is required and the name defaults to uploaded.scn.
           if (b.contains("builtin")) {
             if (!BoolField(b, "builtin")) throw RequestError(400, "'builtin' may only be true");
             wb_.LoadBuiltinScenario();
           } else {
             std::string name = b.contains("name") ? StringField(b, "name") : "uploaded.scn";
             wb_.LoadScenario(name, StringField(b, "text"));
           }
           SendJson(res, {{"ok", true}});
         }));
  s.Post(R"(/api/gauges/([^/]+)/restart)", Guard([this](const httplib::Request& req, httplib::Response& res) {
           wb_.Restart(req.matches[1]);
           SendJson(res, {{"ok", true}});
         }));
  s.Post("/api/reload", Guard([this](const httplib::Request&, httplib::Response& res) {
           SendJson(res, {{"reloaded", wb_.CheckReloads()}});
         }));

  // The views beside the live panel (views.cpp): the layout and each
  // instrument's calibration. They read; nothing here changes the panel.
  s.Get("/api/layout", Guard([this](const httplib::Request&, httplib::Response& res) {
          // A LayoutError is turned into RequestError(500) carrying its message.
          try {
            SendJson(res, wb_.LayoutInfo());
          } catch (const host::LayoutError& e) {
            throw RequestError(500, e.what());
          }
        }));
  // The page's moved instruments, written into the layout file the
  // workbench was started with (never another): {"gauges": [{"name", "x",
  // "y", "width" when resized}]}.
  s.Post("/api/layout", Guard([this](const httplib::Request& req, httplib::Response& res) {
           const json b = Body(req);
           // Every entry is checked before SaveLayout runs, so one bad entry refuses the whole
           // request and nothing is written; more than 1000 entries are refused outright. width is
           // set only when given.
           const auto gauges = b.find("gauges");
           if (gauges == b.end() || !gauges->is_array() || gauges->size() > 1000)
             throw RequestError(400, "'gauges' must be a list of the moved instruments");
           std::vector<LayoutMove> moves;
           for (const json& g : *gauges) {
             if (!g.is_object()) throw RequestError(400, "each of 'gauges' must be an object");
             LayoutMove m;
             m.module = StringField(g, "name");
             m.x = IntField(g, "x");
             m.y = IntField(g, "y");
             if (g.contains("width")) m.width = IntField(g, "width");
             moves.push_back(std::move(m));
           }
           wb_.SaveLayout(moves);
           SendJson(res, {{"saved", moves.size()}});
         }));
  s.Get("/api/layout/background.png", Guard([this](const httplib::Request&, httplib::Response& res) {
          // An empty PNG string stands for no background and becomes a 404.
          std::string png = wb_.LayoutBackgroundPng();
          if (png.empty()) throw RequestError(404, "the layout has no background");
          res.set_header("Cache-Control", "no-store");
          res.set_content(std::move(png), "image/png");
        }));
  s.Get(R"(/api/gauges/([^/]+)/calibration)", Guard([this](const httplib::Request& req, httplib::Response& res) {
          // The same view serves both routes: ToJson of it here, its png field below.
          SendJson(res, ToJson(*wb_.Calibration(req.matches[1])));
        }));
  s.Get(R"(/api/gauges/([^/]+)/calibration\.png)", Guard([this](const httplib::Request& req, httplib::Response& res) {
          const auto view = wb_.Calibration(req.matches[1]);
          res.set_header("Cache-Control", "no-store");
          res.set_content(view->png, "image/png");
        }));

  // Each change the page asks for is counted once it is made: its answer
  // names its number, and the stream's states say up to which one they
  // include, so that the page knows when a state shows its change.
  s.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Only POSTs that did not fail (status below 400) take a number, so refused changes leave no
    // gap: three accepted changes are 1, 2 and 3.
    if (req.method == "POST" && res.status < 400) res.set_header("X-Change", std::to_string(++changes_));
  });

  // Everything else (unknown paths, wrong methods) gets a JSON error, and
  // nothing a handler throws reaches the server loop. Every error answer
  // closes its connection.
  s.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Connection", "close");  // and the loop closes it
    // A body a handler already set (such as a SendError answer) is kept; only an empty one gets a
    // generic message, naming method and path for a 404.
    if (!res.body.empty()) return;
    std::string message = res.status == 404 ? "no such path: " + req.method + " " + req.path
                                            : "request refused (" + std::to_string(res.status) + ")";
    res.set_content(json{{"error", message}}.dump(), "application/json");
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    // An std::exception gives its what() text; anything else, or no exception_ptr, leaves
    // "internal error"; either way the answer is a 500 in the usual error shape.
    std::string message = "internal error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
    SendError(res, 500, message);
  });
}

}  // namespace workbench
