// Fuzz target for the protocol between a panel and a module process: the
// input is one message as either side may receive it (the panel's requests
// reach the module process, and the module process's answers, written by a
// module's process that may be scribbled over, reach the panel). A malformed
// message must end in ProtocolError; a crash, a sanitizer report or a
// runaway allocation is a finding. A message that reads must be exactly
// what writing back what was read gives (one encoding per message).
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "protocol.h"

using namespace host::remote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> message(data, size);
  MessageType type;
  try {
    type = DecodeMessage(message);
  } catch (const ProtocolError&) {
    return 0;
  }
  auto payload = message.subspan(kHeaderSize);
  std::vector<uint8_t> again;
  switch (type) {
    case MessageType::Load: again = EncodeLoad(DecodeLoad(payload)); break;
    case MessageType::Call: again = EncodeCall(DecodeCall(payload)); break;
    case MessageType::Quit: again = EncodeQuit(); break;
    case MessageType::Loaded: again = EncodeLoaded(DecodeLoaded(payload)); break;
    case MessageType::Result: again = EncodeResult(DecodeResult(payload)); break;
    case MessageType::Error: again = EncodeError(DecodeError(payload)); break;
  }
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) {
    std::fprintf(stderr, "FINDING: a %s message of %zu bytes reads back as %zu other bytes\n", MessageName(type), size,
                 again.size());
    std::abort();
  }
  return 0;
}
