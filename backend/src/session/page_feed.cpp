#include "session/page_feed.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace velmora {

namespace asio = boost::asio;

namespace {

std::uint8_t* put_le(std::uint8_t* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) *at++ = static_cast<std::uint8_t>(value >> (8 * i));
  return at;
}

std::uint8_t* put_header(std::uint8_t* at, std::size_t body, FeedRecord kind) {
  at = put_le(at, static_cast<std::uint32_t>(body + 1), 4);
  *at++ = static_cast<std::uint8_t>(kind);
  return at;
}

constexpr std::size_t kDropsRecordBytes = kFeedRecordHeaderBytes + 16;
constexpr std::size_t kMessageHeaderBytes = kFeedRecordHeaderBytes + kFeedStampBytes;

// The write end of the pipe under the page's stream response; used from the feed's strand only.
class PipeSink final : public FeedSink {
 public:
  PipeSink(asio::any_io_executor executor, int fd) : pipe_(std::move(executor)) {
    boost::system::error_code error;
    pipe_.assign(fd, error);
    if (error) ::close(fd);
  }

  asio::awaitable<bool> write(const std::vector<asio::const_buffer>& buffers) override {
    auto [error, ignored] = co_await asio::async_write(pipe_, buffers, asio::as_tuple(asio::use_awaitable));
    co_return !error;  // an error: the page closed its end, or a newer feed closed ours
  }

  void close() override {
    boost::system::error_code ignored;
    pipe_.close(ignored);
  }

  bool is_open() const override { return pipe_.is_open(); }

 private:
  asio::posix::stream_descriptor pipe_;
};

}  // namespace

PageFeed::PageFeed(asio::any_io_executor executor, std::shared_ptr<FeedSink> sink)
    : strand_(asio::make_strand(executor)), sink_(std::move(sink)), credit_(strand_) {}

std::shared_ptr<PageFeed> PageFeed::start(std::shared_ptr<LiveStream> stream, asio::any_io_executor executor, int fd) {
  auto sink = std::make_shared<PipeSink>(executor, fd);
  return start(std::move(stream), std::move(executor), std::move(sink));
}

std::shared_ptr<PageFeed> PageFeed::start(std::shared_ptr<LiveStream> stream, asio::any_io_executor executor,
                                          std::shared_ptr<FeedSink> sink) {
  auto feed = std::make_shared<PageFeed>(std::move(executor), std::move(sink));
  std::shared_ptr<PageFeed> older = stream ? stream->attach_feed(feed) : nullptr;
  if (older) older->end();
  asio::co_spawn(feed->strand_, feed->run(feed, std::move(stream)), asio::detached);
  return feed;
}

void PageFeed::read(std::uint64_t bytes) {
  asio::post(strand_, [self = shared_from_this(), bytes] {
    self->unread_ -= std::min(self->unread_, bytes);
    if (self->unread_ < kFeedWindowBytes) self->credit_.cancel();
  });
}

void PageFeed::end() {
  ended_ = true;
  asio::post(strand_, [self = shared_from_this()] {
    self->sink_->close();
    self->credit_.cancel();
  });
}

asio::awaitable<void> PageFeed::run(std::shared_ptr<PageFeed> self, std::shared_ptr<LiveStream> stream) {
  (void)self;  // kept in the task's frame: this feed lives as long as the task
  DropCounts sent_drops;
  // Reused for every write: the records' headers, and the buffers that point into them and
  // into the messages themselves (the messages are never copied).
  std::vector<std::uint8_t> headers;
  std::vector<asio::const_buffer> buffers;
  while (stream && !ended_ && sink_->is_open()) {
    while (unread_ >= kFeedWindowBytes && !ended_) {
      credit_.expires_at(asio::steady_timer::time_point::max());
      co_await credit_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (ended_) break;
    // A batch that comes once this feed has been replaced goes to the next one.
    std::optional<MessageBatch> batch = co_await stream->recv_messages(kFeedBatchBytes, [this] { return !ended_; });
    if (!batch) break;
    const bool drops_changed = batch->dropped != sent_drops;
    headers.resize(batch->messages.size() * kMessageHeaderBytes + (drops_changed ? kDropsRecordBytes : 0));
    buffers.clear();
    std::uint8_t* at = headers.data();
    if (drops_changed) {
      std::uint8_t* record = at;
      at = put_header(at, 16, FeedRecord::kDrops);
      at = put_le(at, batch->dropped.video, 8);
      at = put_le(at, batch->dropped.audio, 8);
      buffers.emplace_back(record, kDropsRecordBytes);
      sent_drops = batch->dropped;
    }
    const std::int64_t handed = wall_clock_us();
    for (std::size_t i = 0; i < batch->messages.size(); ++i) {
      const Bytes& message = batch->messages[i];
      std::uint8_t* record = at;
      at = put_header(at, kFeedStampBytes + message.size(), FeedRecord::kMessage);
      at = put_le(at, static_cast<std::uint64_t>(batch->stamps[i].arrived_us), 8);
      at = put_le(at, static_cast<std::uint64_t>(batch->stamps[i].queued_us), 8);
      at = put_le(at, static_cast<std::uint64_t>(handed), 8);
      buffers.emplace_back(record, kMessageHeaderBytes);
      buffers.emplace_back(message.data(), message.size());
    }
    // Counted before the write: the page may read and report these bytes while it is still going.
    unread_ += asio::buffer_size(buffers);
    if (!co_await sink_->write(buffers)) break;
  }
  sink_->close();
}

}  // namespace velmora
