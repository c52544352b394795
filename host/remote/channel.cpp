#include "channel.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace host::remote {
namespace {

using Clock = std::chrono::steady_clock;

// Reads exactly n bytes before the deadline (none: no deadline).
ReadStatus ReadExactly(int fd, uint8_t* p, size_t n, std::optional<Clock::time_point> deadline) {
  while (n > 0) {
    if (!deadline) {
      // No deadline (the module host waiting for its next request): a
      // plain blocking read, one system call where poll and read were two.
      ssize_t got = read(fd, p, n);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return ReadStatus::Closed;
      } else if (got == 0) {
        return ReadStatus::Closed;
      } else {
        p += got;
        n -= static_cast<size_t>(got);
        continue;
      }
    }
    int wait = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return ReadStatus::TimedOut;
      wait = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd pfd{fd, POLLIN, 0};
    int r = poll(&pfd, 1, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      return ReadStatus::Closed;
    }
    if (r == 0) continue;  // the deadline is checked above
    ssize_t got = read(fd, p, n);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return ReadStatus::Closed;
    }
    if (got == 0) return ReadStatus::Closed;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return ReadStatus::Ok;
}

}  // namespace

ReadStatus ReadMessage(int fd, int timeout_ms, Message& out) {
  std::optional<Clock::time_point> deadline;
  if (timeout_ms >= 0) deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  uint8_t header[kHeaderSize];
  ReadStatus s = ReadExactly(fd, header, kHeaderSize, deadline);
  if (s != ReadStatus::Ok) return s;
  MessageHeader h = ParseHeader(header);
  out.type = h.type;
  out.payload.resize(h.length);
  return ReadExactly(fd, out.payload.data(), h.length, deadline);
}

bool WriteMessage(int fd, const std::vector<uint8_t>& bytes) {
  // A socket to a dead process must not raise SIGPIPE in the panel: sent
  // with MSG_NOSIGNAL, and written plainly where the descriptor is not a
  // socket (a pipe), found by the first send.
  bool socket = true;
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    ssize_t put = socket ? send(fd, p, n, MSG_NOSIGNAL) : write(fd, p, n);
    if (put < 0 && socket && errno == ENOTSOCK) {
      socket = false;
      continue;
    }
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace host::remote
