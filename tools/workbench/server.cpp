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

bool IsLoopback(const std::string& address) {
  if (address == "localhost" || address == "::1") return true;
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  return false;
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
