// The server's stream to the page: one connection of server-sent events that
// carries everything that changes, each message typed by its event name:
//   (unnamed)  display lists: what changed since the last, or the cycle alone
//              as a heartbeat (display_list.h)
//   state      the workbench's state without its key events, when it changed
//              (its "change" names the page's requests it includes)
//   keys       the key events the instruments sent, when a new one came
//   trace      trace lines the page has not had: {first, next, lines,
//              enabled}; first > the last line had + 1 when lines were missed
//   plots      the plots and the samples the page has not had (plots.h),
//              when a plot or a sample came
//   fault      the stream ends: why
//
// The stream is bounded: each message is made when the page can take it,
// from what is current then, so a slow page gets fewer, newer messages and
// nothing queues on the server (display lists and state coalesce; the trace
// sends at most ServerLimits::trace_lines, the newest, and each plot at most
// ServerLimits::plot_samples). A page that stops
// reading is dropped after the write timeout.
#include <chrono>
#include <map>
#include <memory>

#include "display_list.h"
#include "serving.h"

namespace workbench {

using namespace serving;

namespace {

std::string Event(const char* type, const json& data) {
  return std::string("event: ") + type + "\ndata: " + data.dump(-1, ' ', false, json::error_handler_t::replace) +
         "\n\n";
}

}  // namespace

void Server::Stream(httplib::Response& res) {
  if (streams_.fetch_add(1) >= limits_.streams) {
    --streams_;
    SendError(res, 503,
              "the workbench already streams to " + std::to_string(limits_.streams) +
                  " pages: close one of them, then load this page again");
    return;
  }
  using clock = std::chrono::steady_clock;
  struct Stream {
    uint64_t cycle = 0;
    std::map<std::string, std::pair<std::string, std::string>> sent;
    std::string state;                        // the state last sent
    std::string keys;                         // the newest key event sent, with its run
    uint64_t trace = 0;                       // the last trace line sent
    bool trace_on = false;                    // as last sent
    Plots::Sent plots;                        // the plots' samples sent
    uint64_t changes = ~0ull;                 // the page's changes the last state included
    clock::time_point listed = clock::now();  // a display list or the cycle last sent
    clock::time_point checked{};              // state and trace last looked at
    bool started = false;
  };
  auto stream = std::make_shared<Stream>();
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, stream](size_t, httplib::DataSink& sink) {
        std::string out;
        if (!stream->started) {
          stream->started = true;
          out = "retry: 1000\n\n";  // how soon a page tries again after a break
        }
        try {
          // Wakes at least ten times a second: the server's stop is noticed
          // by httplib between two calls.
          const uint64_t cycle = wb_.WaitForCycle(stream->cycle, std::chrono::milliseconds(100));
          if (cycle > stream->cycle) {
            stream->cycle = cycle;
            const std::string message = StreamMessage(wb_.DisplayList(), stream->sent);
            if (!message.empty()) {
              out += "data: " + message + "\n\n";
              stream->listed = clock::now();
            }
          }
          // The state and the trace: at most every state_every, at once
          // after a change the page asked for.
          const uint64_t changes = changes_;
          const auto now = clock::now();
          if (changes != stream->changes || now - stream->checked >= limits_.state_every) {
            stream->checked = now;
            json state = wb_.State();
            json keys = state["events"];
            state.erase("events");
            state["change"] = changes;
            std::string text = state.dump(-1, ' ', false, json::error_handler_t::replace);
            if (text != stream->state || changes != stream->changes) {
              out += "event: state\ndata: " + text + "\n\n";
              stream->state = std::move(text);
              stream->changes = changes;
            }
            const std::string newest = state["run"].dump() + ":" + (keys.empty() ? "0" : keys.back()["seq"].dump());
            if (newest != stream->keys) {
              out += Event("keys", keys);
              stream->keys = newest;
            }
            json trace = wb_.TraceSince(stream->trace, limits_.trace_lines);
            const uint64_t next = trace["next"];
            const bool on = trace["enabled"];
            if (next != stream->trace || on != stream->trace_on) {
              out += Event("trace", trace);
              stream->trace = next;
              stream->trace_on = on;
            }
            const std::string plots = wb_.plots().Message(stream->plots, limits_.plot_samples);
            if (!plots.empty()) out += "event: plots\ndata: " + plots + "\n\n";
          }
        } catch (const std::exception& e) {
          out += Event("fault", std::string(e.what()));
          sink.write(out.data(), out.size());
          return false;
        }
        // Nothing new to draw for a while: the cycle alone, so that the page
        // knows its picture is current and a page gone away is noticed.
        if (clock::now() - stream->listed >= limits_.heartbeat) {
          out += "data: {\"cycle\":" + std::to_string(stream->cycle) + "}\n\n";
          stream->listed = clock::now();
        }
        if (out.empty()) return true;
        return sink.write(out.data(), out.size());  // false: the page went away or stopped reading
      },
      [this](bool) { --streams_; });
}

}  // namespace workbench
