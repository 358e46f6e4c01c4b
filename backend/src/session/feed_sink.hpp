#pragma once
// Where a page feed writes: the pipe under the page's stream response, or the page's socket.
// The feed calls it from its own strand, one write at a time.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>

#include <vector>

namespace velmora {

class FeedSink {
 public:
  virtual ~FeedSink() = default;
  // Writes the buffers whole, as one piece for the page; false once the page's end is gone.
  virtual boost::asio::awaitable<bool> write(const std::vector<boost::asio::const_buffer>& buffers) = 0;
  // No more writes: the page sees the stream's end (after a write still going on).
  virtual void close() = 0;
  virtual bool is_open() const = 0;
};

}  // namespace velmora
