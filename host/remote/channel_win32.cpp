// The module process's end of the channel in the Windows build (the module
// host run under Wine): the standard handles, read and written in binary.
// The module process waits for the panel for ever: only the panel keeps a
// deadline.
#include <io.h>

#include "channel.h"

namespace host::remote {
namespace {

ReadStatus ReadExactly(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    int got = _read(fd, p, static_cast<unsigned>(std::min<size_t>(n, 1u << 20)));
    if (got <= 0) return ReadStatus::Closed;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return ReadStatus::Ok;
}

}  // namespace

ReadStatus ReadMessage(int fd, int, Message& out) {
  uint8_t header[kHeaderSize];
  ReadStatus s = ReadExactly(fd, header, kHeaderSize);
  if (s != ReadStatus::Ok) return s;
  MessageHeader h = ParseHeader(header);
  out.type = h.type;
  out.payload.resize(h.length);
  return ReadExactly(fd, out.payload.data(), h.length);
}

bool WriteMessage(int fd, const std::vector<uint8_t>& bytes) {
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    int put = _write(fd, p, static_cast<unsigned>(std::min<size_t>(n, 1u << 20)));
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace host::remote
