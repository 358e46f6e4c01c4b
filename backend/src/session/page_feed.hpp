#pragma once
// The stream's push path to the page: a task takes the live stream's queued messages as they
// come and writes them as records into a sink (the page's socket, or a pipe whose read end is the
// body of the page's response), so the page is handed bytes without asking for each batch. Each
// batch is one write: on the socket, one message of whole records.
//
// Records: a u32 little-endian length of what follows, a kind byte, then
// - kMessage: the stage stamps (i64 LE microseconds of the wall clock: reached the backend,
//   queued, handed to the page), then the stream message;
// - kDrops: the queue's drop totals so far, u64 LE video then audio; sent when they change.
//
// The engine drains the pipe or the socket as fast as it can, whatever the page's script reads,
// so neither holds anything back: the page says how many bytes it has taken (read()), and the feed
// keeps at most kFeedWindowBytes written that the page has not taken. Beyond that the messages
// stay in the stream's queue, whose drop rules decide what goes when the page falls behind.
#include "session/feed_sink.hpp"
#include "session/live_stream.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmora {

enum class FeedRecord : std::uint8_t { kMessage = 1, kDrops = 2 };

inline constexpr std::size_t kFeedRecordHeaderBytes = 5;       // length and kind
inline constexpr std::size_t kFeedStampBytes = 24;             // three stamps
// What the page may hold unread is latency when it falls behind (about half a second of a
// 1080p60 stream), since the queue's drop rules cannot reach it there: small, but above a key
// frame's size so that the flow never waits on a report while the page keeps up.
inline constexpr std::size_t kFeedWindowBytes = std::size_t{512} << 10;
// Taken from the queue per write (a larger message goes alone): what is taken is past the drop rules.
inline constexpr std::size_t kFeedBatchBytes = std::size_t{256} << 10;

class PageFeed : public std::enable_shared_from_this<PageFeed> {
 public:
  // Feeds `stream` into the pipe's write end `fd` (owned from here on) until the stream ends, the
  // page closes its end, or a newer feed of the same stream replaces this one; then the pipe is
  // closed, which ends the page's body. With no stream it is closed at once.
  static std::shared_ptr<PageFeed> start(std::shared_ptr<LiveStream> stream, boost::asio::any_io_executor executor,
                                         int fd);
  // The same into any sink; the feed closes it when it ends.
  static std::shared_ptr<PageFeed> start(std::shared_ptr<LiveStream> stream, boost::asio::any_io_executor executor,
                                         std::shared_ptr<FeedSink> sink);

  // From any thread: the page has taken `bytes` more of the body.
  void read(std::uint64_t bytes);
  // From any thread: stop writing and close the sink.
  void end();

  PageFeed(boost::asio::any_io_executor executor, std::shared_ptr<FeedSink> sink);

 private:
  // `self` is this feed, held for as long as the task runs.
  boost::asio::awaitable<void> run(std::shared_ptr<PageFeed> self, std::shared_ptr<LiveStream> stream);
  // Everything below is touched on the strand only.
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  std::shared_ptr<FeedSink> sink_;
  boost::asio::steady_timer credit_;  // waited on while the page is a window behind
  std::uint64_t unread_ = 0;          // written, not yet taken by the page
  // Set at once by end(), off the strand: the stream's receive checks it when a batch comes, so
  // a batch queued after a newer feed replaced this one always goes to the newer feed.
  std::atomic<bool> ended_ = false;
};

}  // namespace velmora
