// The push path to the page against a real pipe, read as the web engine reads it (drained as
// fast as it is written, whatever the page takes): record framing and stamps, a page that stops
// taking (memory stays bounded and the queue's drop rules decide), a page that closes its end,
// a second request for the same stream, and the stream's end.
#include "session/page_feed.hpp"

#include "protocol/messages.hpp"
#include "support/session/stream_fixtures.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;

// A record as the page reads it.
struct Record {
  FeedRecord kind;
  Bytes message;  // without the stamps
  std::int64_t stamps[3] = {};
  std::uint64_t drops[2] = {};
};

std::uint64_t le(const std::uint8_t* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// The read end of a feed's pipe, drained by a thread of its own into records.
class PageEnd {
 public:
  PageEnd() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_fd_ = fds[0];
    write_fd = fds[1];
    thread_ = std::thread([this] { drain(); });
  }
  ~PageEnd() {
    close();
    thread_.join();
    if (write_fd >= 0) ::close(write_fd);
  }

  // The page goes: the engine closes its end.
  void close() {
    std::unique_lock lock(mutex_);
    closing_ = true;
    changed_.wait(lock, [&] { return ended_; });
  }

  // Waits until `done` holds for the records so far (false when it never did within 20 s).
  bool wait(const std::function<bool(const std::vector<Record>&, bool ended)>& done,
            std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(records_, ended_); });
  }
  // Waits until at least `count` bytes came (false when they did not within 20 s).
  bool wait_for_bytes(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return bytes_ >= count; });
  }
  std::uint64_t bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  std::vector<Record> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

  int write_fd = -1;

 private:
  void drain() {
    Bytes pending;
    std::uint8_t chunk[65536];
    for (;;) {
      pollfd ready{read_fd_, POLLIN, 0};
      const int polled = ::poll(&ready, 1, 20);
      const ssize_t n = polled > 0 ? ::read(read_fd_, chunk, sizeof chunk) : 1;
      std::lock_guard lock(mutex_);
      if (n <= 0 || closing_) {
        ::close(read_fd_);
        ended_ = true;
        changed_.notify_all();
        return;
      }
      if (polled <= 0) continue;
      bytes_ += static_cast<std::uint64_t>(n);
      pending.insert(pending.end(), chunk, chunk + n);
      std::size_t at = 0;
      while (pending.size() - at >= 4 && pending.size() - at - 4 >= le(&pending[at], 4)) {
        const std::size_t length = le(&pending[at], 4);
        const std::uint8_t* body = &pending[at + 4];
        Record record{static_cast<FeedRecord>(body[0]), {}};
        if (record.kind == FeedRecord::kMessage) {
          for (int i = 0; i < 3; ++i) record.stamps[i] = static_cast<std::int64_t>(le(body + 1 + 8 * i, 8));
          record.message.assign(body + 1 + kFeedStampBytes, body + length);
        } else {
          record.drops[0] = le(body + 1, 8);
          record.drops[1] = le(body + 9, 8);
        }
        records_.push_back(std::move(record));
        at += 4 + length;
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int read_fd_ = -1;
  bool closing_ = false;
  std::uint64_t bytes_ = 0;
  std::vector<Record> records_;
  bool ended_ = false;
  std::thread thread_;
};

Bytes video(bool key, std::size_t size, std::uint8_t number) {
  Bytes unit(size, 0);
  unit.back() = number;
  return protocol::encode_video(unit, key);
}

std::size_t message_count(const std::vector<Record>& records) {
  std::size_t n = 0;
  for (const Record& r : records) n += r.kind == FeedRecord::kMessage;
  return n;
}

class PageFeedTest : public test::PoolTest {
 protected:
  PageFeedTest() { std::signal(SIGPIPE, SIG_IGN); }
  // A feed still waiting on the queue when the pool stops would be torn down twice (by the pool
  // and by the queue's list of waiters): the stream's stop ends every feed first.
  ~PageFeedTest() override {
    stream_->close();
    std::this_thread::sleep_for(100ms);
  }

  std::shared_ptr<PageFeed> feed(PageEnd& page) {
    return PageFeed::start(stream_, pool_.get_executor(), std::exchange(page.write_fd, -1));
  }

  std::shared_ptr<LiveStream> stream_ = std::make_shared<LiveStream>(std::make_shared<test::RecordingWriter>(),
                                                                     E2eCrypto::generate().value());
};

TEST_F(PageFeedTest, HandsEveryMessageOverInOrderWithItsStampsAndEndsWithTheStream) {
  PageEnd page;
  feed(page);
  const std::int64_t arrived = wall_clock_us();
  // Less than the window in all: the page need not say what it took.
  for (std::uint8_t i = 0; i < 50; ++i) stream_->queue_message(video(i == 0, 1000 + 97 * i, i), arrived);
  ASSERT_TRUE(page.wait([](const auto& records, bool) { return message_count(records) == 50; }));
  std::uint8_t expected = 0;
  for (const Record& record : page.records()) {
    ASSERT_EQ(record.kind, FeedRecord::kMessage);
    EXPECT_EQ(record.message, video(expected == 0, 1000 + 97 * expected, expected));
    EXPECT_EQ(record.stamps[0], arrived);
    EXPECT_GE(record.stamps[1], record.stamps[0]);
    EXPECT_GE(record.stamps[2], record.stamps[1]);
    ++expected;
  }
  stream_->close();
  EXPECT_TRUE(page.wait([](const auto&, bool ended) { return ended; }));
}

TEST_F(PageFeedTest, APageThatStopsTakingCostsNoMoreThanTheWindowAndTheQueueDropsByItsRules) {
  PageEnd page;
  auto current = feed(page);
  // 60 MB of video offered while the page takes nothing: a key frame every 50 messages.
  constexpr std::size_t kSize = 100'000;
  for (int i = 0; i < 600; ++i) {
    stream_->queue_message(video(i % 50 == 0, kSize, static_cast<std::uint8_t>(i % 50)));
    // The feed fills the window from the first messages and then waits for the page, before
    // the rest come: what the queue drops, and where the drop totals first reach the page,
    // must not depend on when the feed got to run.
    if (i == 9) {
      ASSERT_TRUE(page.wait_for_bytes(kFeedWindowBytes));
    }
  }
  // Nothing more comes: once the page has taken what the queue kept, the feed ends its body.
  stream_->end();
  std::this_thread::sleep_for(300ms);
  const std::uint64_t held_back = page.bytes();
  EXPECT_LE(held_back, kFeedWindowBytes + kFeedBatchBytes + 2 * kSize);
  EXPECT_GE(held_back, kFeedWindowBytes);

  // The page takes what it has: the rest comes, beginning with the drop totals, and video after
  // a drop begins again at a key frame.
  stream_->feed_read(held_back);
  ASSERT_TRUE(page.wait([&](const auto& records, bool) {
    return std::any_of(records.begin(), records.end(), [](const Record& r) { return r.kind == FeedRecord::kDrops; });
  }));
  // From here the page takes everything as it comes.
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    stream_->feed_read(1ull << 40);
    ended = page.wait([](const auto&, bool body_ended) { return body_ended; }, 100ms);
  }
  ASSERT_TRUE(ended);
  const std::vector<Record> records = page.records();
  auto drops = std::find_if(records.begin(), records.end(), [](const Record& r) { return r.kind == FeedRecord::kDrops; });
  EXPECT_GT(drops->drops[0], 0u);
  EXPECT_EQ(drops->drops[1], 0u);
  ASSERT_NE(drops + 1, records.end());
  EXPECT_TRUE(protocol::read_video((drops + 1)->message)->key_frame);
  EXPECT_LT(message_count(records), 600u);
}

TEST_F(PageFeedTest, APageThatReportsWhatItReadsIsNeverHeldBack) {
  // As the page does: it says what it has read in steps of 64 KiB, often while the feed's write
  // of those very bytes is still going on.
  PageEnd page;
  feed(page);
  std::atomic<bool> done = false;
  std::thread reporter([&] {
    std::uint64_t reported = 0;
    while (!done) {
      const std::uint64_t read = page.bytes();
      if (read - reported >= (64u << 10)) {
        stream_->feed_read(read - reported);
        reported = read;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int i = 0; i < 1000; ++i) {
    stream_->queue_message(video(i % 100 == 0, 30'000, static_cast<std::uint8_t>(i % 100)));
    if (i % 10 == 9) std::this_thread::sleep_for(2ms);
  }
  stream_->queue_message(video(true, 30'000, 200));
  EXPECT_TRUE(page.wait([](const auto& records, bool) {
    return !records.empty() && records.back().message.size() > 0 && records.back().message.back() == 200;
  }));
  done = true;
  reporter.join();
}

TEST_F(PageFeedTest, APageThatClosesItsEndEndsTheFeedAndANewRequestGoesOn) {
  auto first = std::make_unique<PageEnd>();
  feed(*first);
  stream_->queue_message(video(true, 100, 1));
  ASSERT_TRUE(first->wait([](const auto& records, bool) { return message_count(records) == 1; }));
  first->close();
  stream_->queue_message(video(false, 100, 2));  // written into the closed pipe: the feed ends

  PageEnd second;
  feed(second);
  stream_->queue_message(video(true, 100, 3));
  ASSERT_TRUE(second.wait([](const auto& records, bool) {
    return !records.empty() && records.back().kind == FeedRecord::kMessage && records.back().message.back() == 3;
  }));
}

TEST_F(PageFeedTest, ASecondRequestForTheStreamEndsTheFirstOne) {
  PageEnd first;
  feed(first);
  stream_->queue_message(video(true, 100, 1));
  ASSERT_TRUE(first.wait([](const auto& records, bool) { return message_count(records) == 1; }));

  PageEnd second;
  feed(second);
  stream_->queue_message(video(true, 100, 2));
  stream_->queue_message(video(true, 100, 3));
  EXPECT_TRUE(first.wait([](const auto&, bool ended) { return ended; }));
  ASSERT_TRUE(second.wait([](const auto& records, bool) {
    return !records.empty() && records.back().message.back() == 3;
  }));
  for (const Record& r : first.records()) EXPECT_NE(r.message.back(), 3);
}

TEST_F(PageFeedTest, WithoutALiveStreamTheBodyEndsAtOnce) {
  PageEnd page;
  PageFeed::start(nullptr, pool_.get_executor(), std::exchange(page.write_fd, -1));
  EXPECT_TRUE(page.wait([](const auto& records, bool ended) { return ended && records.empty(); }));
}

}  // namespace
}  // namespace velmora
