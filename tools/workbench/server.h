// The workbench's web server: one page and a small JSON interface over a
// Workbench, on a loopback address unless told otherwise.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "workbench.h"

namespace httplib {
class Server;
}

namespace workbench {

inline constexpr const char* kDefaultListenAddress = "127.0.0.1";
inline constexpr int kDefaultPort = 8080;

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopback(const std::string& address);

struct CommandLine {
  std::string host = kDefaultListenAddress;
  int port = kDefaultPort;
  std::string module_dir;     // empty: the build's modules folder
  std::string scenario_file;  // empty: the built-in flight
  bool isolate = true;        // each module in a process of its own
  bool gau = false;           // the shipped .gau files under Wine
  double answer_seconds = 20.0;
  bool help = false;
};
// Throws std::invalid_argument with a message for people.
CommandLine ParseCommandLine(const std::vector<std::string>& args);
extern const char* const kUsage;

class Server {
 public:
  explicit Server(Workbench& workbench);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the address; port 0 takes any free port. Returns the port, or
  // throws std::runtime_error.
  int Bind(const std::string& host = kDefaultListenAddress, int port = kDefaultPort);
  void Listen();  // serves until Stop()
  void Start();   // Listen() on a thread of its own
  void Stop();

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  std::string Url() const;

 private:
  void Routes();

  Workbench& wb_;
  std::unique_ptr<httplib::Server> http_;
  std::string host_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace workbench
