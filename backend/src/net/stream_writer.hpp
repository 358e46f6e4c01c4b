#pragma once
// The sending half of a stream connection, as the live stream uses it. Neither call waits for
// the network: a relay that stops reading must not hold a sender, a stop or a new start.
#include "base/bytes.hpp"
#include "base/result.hpp"

namespace velmora {

class StreamWriter {
 public:
  virtual ~StreamWriter() = default;

  // Queues one binary message for writing, in call order. Fails at once when the connection
  // has ended or is closing, or when too much is already waiting to be written. The error is
  // a one-line text of the transport's.
  virtual Status send_binary(Bytes message) = 0;

  // Ends the connection without waiting: a close frame with no status code and no reason, or,
  // when a write still under way does not end within a moment (a close frame would wait behind
  // it), the connection is cut.
  virtual void close() = 0;
};

}  // namespace velmora
