// Moving whole protocol messages over a file descriptor (a socket or pipe
// end), with a deadline on the panel's side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol.h"

namespace host::remote {

struct Message {
  MessageType type;
  std::vector<uint8_t> payload;
};

enum class ReadStatus { Ok, Closed, TimedOut };

// Reads one message. `timeout_ms` < 0 waits for ever. Returns Closed when
// the other end is gone before a whole message came, TimedOut when the
// deadline passed first. Throws ProtocolError for a malformed header.
ReadStatus ReadMessage(int fd, int timeout_ms, Message& out);

// Writes a whole message; false when the other end is gone.
bool WriteMessage(int fd, const std::vector<uint8_t>& bytes);

}  // namespace host::remote
