// The plots' routes (plots.h): the page adds and removes plots; their
// samples come on the stream, and every kept sample of a plot from here
// (what the page fills a gap with, and what it exports).
#include <cmath>
#include <limits>

#include "serving.h"

namespace workbench::serving {

void AddPlotRoutes(httplib::Server& s, Plots& plots) {
  // {"add": KEY} or {"remove": KEY}; the answer lists the plots.
  s.Post("/api/plots", Guard([&plots](const httplib::Request& req, httplib::Response& res) {
           const json b = json::parse(req.body, nullptr, false);
           if (!b.is_object()) throw RequestError(400, "the body must be a JSON object");
           const bool add = b.contains("add");
           const json& key = add ? b["add"] : b.contains("remove") ? b["remove"] : json();
           if (!key.is_string()) throw RequestError(400, "the body is {\"add\": KEY} or {\"remove\": KEY}");
           add ? plots.Add(key.get<std::string>()) : plots.Remove(key.get<std::string>());
           SendJson(res, {{"keys", plots.Keys()}});
         }));
  // ?key=KEY[&from=N][&count=M]: the samples numbered from N on (all
  // that are kept by default).
  s.Get("/api/plots/samples", Guard([&plots](const httplib::Request& req, httplib::Response& res) {
          if (!req.has_param("key")) throw RequestError(400, "the query needs 'key'");
          auto whole = [&](const char* name, double fallback) {
            if (!req.has_param(name)) return fallback;
            const auto v = host::ParseNumber(req.get_param_value(name));
            if (!v || *v < 0 || *v != std::floor(*v) || *v > 1e15)
              throw RequestError(400, std::string("'") + name + "' must be a whole number of at least 0");
            return *v;
          };
          const double from = whole("from", 0);
          const double count = std::min(whole("count", static_cast<double>(plots.keep())), 1e15);
          const auto samples =
              plots.Samples(req.get_param_value("key"), static_cast<uint64_t>(from), static_cast<size_t>(count));
          if (!samples) throw RequestError(404, "no plot '" + req.get_param_value("key") + "'");
          res.set_header("Cache-Control", "no-store");
          res.set_content(*samples, "application/json");
        }));
}

}  // namespace workbench::serving
