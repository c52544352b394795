// The server's face: its command line, and starting and stopping it. The
// rest by concern: transport.cpp, request_policy.cpp, routes.cpp and
// stream.cpp (serving.h says what each holds).
#include "server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

#include "serving.h"

namespace workbench {

const char* const kUsage = R"(Usage: gauge-workbench [options]

Runs the instruments of the module folder (those with a profile in their
panel order, then the others by name) in the emulated panel host and serves
a page that shows them live: fly the built-in flight or a scenario of your
own, set the simulation values by hand, click the instruments, tune the
radios through the named variables, switch failures and night lighting, and
watch the key events, the faults and the host's trace. A module whose file is rebuilt is
reloaded while the simulation goes on.

It answers only requests addressed to it (Host) from its own page (Origin,
Sec-Fetch-Site; changes as JSON only) that carry the secret each start
draws and puts only into that page, lets the page's scenarios load
modules only from the module folder, and refuses scenarios beyond its limits: at most 1000 cycles in one
'cycle' command and 10000 in all, whole rates of 1 to 100 cycles a second,
36000 seconds of simulated time, 50000 commands, 1 MB of text.

Options:
  --port N          port to listen on (default 8080; 0 takes a free one)
  --host ADDR       address to listen on (default 127.0.0.1). Anything but
                    a loopback address lets other machines drive the panel.
  --modules DIR     folder of the module files NAME.so (default: the
                    build's modules folder); the only folder scenarios may
                    load modules from
  --scenario FILE   fly this scenario instead of the built-in flight (its
                    'load' lines may name any file)
  --layout FILE     show the panel as this layout file lays it out (see
                    host/layout.h): the instruments it names, from the
                    module folder, each at its place and width over its
                    background
  --rate HZ         simulation rate: panel cycles per second (default 60,
                    from 1 to 240)
  --isolate         run each module in a process of its own (the default):
                    a module that crashes, exits, throws or hangs stops
                    only its instrument, which shows the fault and can be
                    restarted (or is, when its file is rebuilt)
  --in-process      load the modules into the workbench's own process
  --gau             fly the shipped NAME.gau files (module folder: the
                    Windows build's), each in the Windows module host under
                    Wine (starting takes seconds per module)
  --answer-seconds S  a module process that has not answered a call after
                    S seconds hangs (default 20)
  -h, --help        this text
)";

bool IsLoopback(const std::string& address) {
  if (address == "localhost" || address == "::1") return true;
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  return false;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine c;
  auto value = [&](size_t& i) -> const std::string& {
    if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + " needs a value");
    return args[++i];
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      c.help = true;
    } else if (a == "--port") {
      const std::string& v = value(i);
      size_t used = 0;
      int port = -1;
      try {
        port = std::stoi(v, &used);
      } catch (const std::exception&) {
      }
      if (used != v.size() || port < 0 || port > 65535)
        throw std::invalid_argument("--port expects a number from 0 to 65535, not '" + v + "'");
      c.port = port;
    } else if (a == "--host") {
      c.host = value(i);
      if (c.host.empty()) throw std::invalid_argument("--host needs an address");
    } else if (a == "--modules") {
      c.module_dir = value(i);
    } else if (a == "--scenario") {
      c.scenario_file = value(i);
    } else if (a == "--layout") {
      c.layout_file = value(i);
    } else if (a == "--rate") {
      const std::string& v = value(i);
      const auto rate = host::ParseNumber(v);
      if (!rate || !(*rate >= kMinTickRate && *rate <= kMaxTickRate))
        throw std::invalid_argument("--rate expects a number of cycles per second from 1 to 240, not '" + v + "'");
      c.rate = *rate;
    } else if (a == "--isolate") {
      c.isolate = true;
    } else if (a == "--in-process") {
      c.isolate = false;
    } else if (a == "--gau") {
      c.gau = true;
    } else if (a == "--answer-seconds") {
      const std::string& v = value(i);
      size_t used = 0;
      double s = 0;
      try {
        s = std::stod(v, &used);
      } catch (const std::exception&) {
      }
      if (used != v.size() || !(s > 0 && s <= 86400))
        throw std::invalid_argument("--answer-seconds expects a number of seconds above 0, not '" + v + "'");
      c.answer_seconds = s;
    } else {
      throw std::invalid_argument("unknown argument '" + a + "'");
    }
  }
  if (c.gau && !c.isolate) throw std::invalid_argument("--gau runs the modules under Wine: not with --in-process");
  return c;
}

using namespace serving;

Server::Server(Workbench& workbench, ServerLimits limits, std::string secret)
    : wb_(workbench),
      limits_(limits),
      http_(std::make_unique<BoundedHttpServer>(limits_)),
      secret_(secret.empty() ? DrawSecret() : std::move(secret)) {
  static_cast<BoundedHttpServer&>(*http_).SetLoop([this](http::Transport& t) { Serve(t); });
  http_->set_payload_max_length(limits_.max_body);
  http_->set_tcp_nodelay(true);
  // Address reuse for a quick restart, but no port sharing: a second
  // workbench on a port in use must fail, not split the requests.
  http_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Each connection holds a worker while it lives (at most the request
  // deadline plus the idle time between requests): enough workers that a
  // few dozen slow or idle clients leave room for the page.
  const int workers = std::max(1, limits_.workers);
  http_->new_task_queue = [workers] { return new httplib::ThreadPool(static_cast<size_t>(workers)); };
  http_->set_default_headers(kSecurityHeaders);
  page_ = std::string(EmbeddedFile("index.html"));
  const size_t slot = page_.find(kSecretSlot);
  if (slot == std::string::npos) throw std::logic_error("the page has no place for its secret");
  page_.replace(slot, kSecretSlot.size(), std::string(kSecretSlot.substr(0, kSecretSlot.size() - 2)) + secret_ + "\">");
  pool_ = std::make_unique<Pool>(std::clamp(std::thread::hardware_concurrency(), 1u, 6u));
  // Until Bind: the loopback names with port 0 (what Serve answers when
  // fed from memory).
  host_ = kDefaultListenAddress;
  AllowHosts();
  Routes();
}

Server::~Server() { Stop(); }

int Server::Bind(const std::string& host, int port) {
  host_ = host;
  if (port == 0) {
    port_ = http_->bind_to_any_port(host);
    if (port_ < 0) throw std::runtime_error("cannot listen on " + host);
  } else {
    if (!http_->bind_to_port(host, port))
      throw std::runtime_error("cannot listen on " + host + " port " + std::to_string(port));
    port_ = port;
  }
  static_cast<BoundedHttpServer&>(*http_).RaiseBacklog();
  AllowHosts();
  // Cookies go to every port of a host: each workbench names its own.
  cookie_ = "workbench-" + std::to_string(port_);
  return port_;
}

void Server::Listen() { http_->listen_after_bind(); }

void Server::Start() {
  thread_ = std::thread([this] { Listen(); });
  // Serving starts once the listening loop runs.
  while (!http_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Server::Stop() {
  http_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string Server::Url() const {
  std::string h = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "http://" + h + ":" + std::to_string(port_) + "/";
}

}  // namespace workbench
