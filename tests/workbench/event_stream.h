// The workbench stream's server-sent events, as the tests read them: each
// message's type ("message" for a display list, else its event name) and
// its data as JSON.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace workbench_test {

using EventHandler = std::function<bool(const std::string& type, const nlohmann::json& data)>;

// Takes the whole messages off the front of `buffer` and hands each to
// `enough`; false as soon as `enough` says stop (true: read on).
inline bool TakeEvents(std::string& buffer, const EventHandler& enough) {
  for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
    std::string event = buffer.substr(0, end);
    buffer.erase(0, end + 2);
    std::string type = "message";
    if (event.rfind("event: ", 0) == 0) {
      const size_t line = event.find('\n');
      type = event.substr(7, line - 7);
      event.erase(0, line + 1);
    }
    if (event.rfind("data: ", 0) == 0 && enough(type, nlohmann::json::parse(event.substr(6)))) return false;
  }
  return true;
}

}  // namespace workbench_test
