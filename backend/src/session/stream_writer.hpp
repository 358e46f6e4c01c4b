#pragma once
// The sending half of a live stream connection, as SessionState sees it.
#include "base/bytes.hpp"
#include "base/result.hpp"

#include <boost/asio/awaitable.hpp>

namespace velmora {

class StreamWriter {
 public:
  virtual ~StreamWriter() = default;

  // Sends one binary message and waits until it has been written out.
  // The error is the transport's own one-line text.
  virtual boost::asio::awaitable<Status> send_binary(ByteView message) = 0;

  // Sends a close frame with no status code and no reason.
  virtual boost::asio::awaitable<Status> send_close() = 0;
};

}  // namespace velmora
