#include "session/message_queue.hpp"

#include "protocol/messages.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <mutex>

namespace velmora {

namespace asio = boost::asio;

std::int64_t wall_clock_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

enum class Kind { kKeyFrame, kDelta, kAudio, kOther };

Kind kind_of(ByteView message) {
  if (message.empty()) return Kind::kOther;
  switch (static_cast<protocol::MessageType>(message[0])) {
    case protocol::MessageType::kVideo: {
      // A video message too short for its flags cannot start a picture.
      const auto video = protocol::read_video(message);
      return video && video->key_frame ? Kind::kKeyFrame : Kind::kDelta;
    }
    case protocol::MessageType::kAudio:
      return Kind::kAudio;
    default:
      return Kind::kOther;
  }
}

bool is_video(Kind kind) { return kind == Kind::kKeyFrame || kind == Kind::kDelta; }

}  // namespace

namespace detail {

struct Slot {
  Bytes message;
  StageStamps stamps;
};

// A parked receive. Waiters form a list so that a second receiver is served too, though
// LiveStream never lets two wait at once (its receive lock).
struct MessageWaiter {
  virtual ~MessageWaiter() = default;
  virtual void resume() = 0;
  std::unique_ptr<MessageWaiter> next;
};

// A fixed ring of slots: once the first messages have gone through, putting, dropping and
// taking allocate nothing.
struct MessageQueueCore {
  explicit MessageQueueCore(QueueLimits limits)
      : slots(limits.messages == 0 ? 1 : limits.messages), max_bytes(limits.bytes) {}

  Slot& at(std::size_t i) { return slots[(head + i) % slots.size()]; }

  // A message of `size` bytes would fit beside `held` messages of `held_bytes` bytes.
  bool fits(std::size_t size, std::size_t held, std::size_t held_bytes) const {
    return held < slots.size() && (held == 0 || held_bytes + size <= max_bytes);
  }

  Slot take_front() {
    Slot slot = std::move(slots[head]);
    head = (head + 1) % slots.size();
    --count;
    bytes -= slot.message.size();
    return slot;
  }

  // Drops queued messages of the kinds `drop` accepts, oldest first, until a message of `size`
  // bytes fits (or all of them, with `all`), closing the gaps as it goes.
  template <class Pred>
  void make_room(std::size_t size, Pred drop, bool all = false) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
      Slot& slot = at(i);
      if ((all || !fits(size, count - (i - kept), bytes)) && drop(kind_of(slot.message))) {
        count_drop(kind_of(slot.message));
        bytes -= slot.message.size();
        slot.message = Bytes{};
        continue;
      }
      if (kept != i) at(kept) = std::move(slot);
      ++kept;
    }
    count = kept;
  }

  void count_drop(Kind kind) {
    if (is_video(kind)) {
      ++dropped.video;
      skipping_video = true;
    } else if (kind == Kind::kAudio) {
      ++dropped.audio;
    } else {
      ++dropped.other;
    }
  }

  // Returns whether the message was queued.
  bool put(Bytes& message, std::int64_t arrived_us) {
    const Kind kind = kind_of(message);
    if (kind == Kind::kDelta && skipping_video) {
      ++dropped.video;
      return false;
    }
    const std::size_t size = message.size();
    if (!fits(size, count, bytes)) make_room(size, [](Kind k) { return k == Kind::kAudio; });
    if (!fits(size, count, bytes) && kind == Kind::kKeyFrame) {
      // Everything after a key frame decodes without what came before it. All queued video goes:
      // dropping only the oldest would leave deltas whose reference is gone.
      make_room(size, [](Kind k) { return is_video(k); }, true);
    }
    if (!fits(size, count, bytes)) {
      count_drop(kind);
      return false;
    }
    if (kind == Kind::kKeyFrame) skipping_video = false;
    at(count).message = std::move(message);
    at(count).stamps = StageStamps{arrived_us, wall_clock_us()};
    ++count;
    bytes += size;
    return true;
  }

  std::mutex mutex;
  std::vector<Slot> slots;
  std::size_t max_bytes;
  std::size_t head = 0;
  std::size_t count = 0;
  std::size_t bytes = 0;
  bool skipping_video = false;
  DropCounts dropped;
  bool closed = false;
  std::unique_ptr<MessageWaiter> waiters;
};

}  // namespace detail

namespace {

template <class Handler>
struct ParkedReceive final : detail::MessageWaiter {
  explicit ParkedReceive(Handler h) : handler(std::move(h)) {}
  // Resumed through the receiver's own executor, never inline in the sender.
  void resume() override { asio::post(std::move(handler)); }
  Handler handler;
};

// Called with the queue's lock released.
void wake(std::unique_ptr<detail::MessageWaiter> waiters) {
  while (waiters) {
    auto next = std::move(waiters->next);
    waiters->resume();
    waiters = std::move(next);
  }
}

}  // namespace

MessageSender::MessageSender(std::shared_ptr<detail::MessageQueueCore> core) : core_(std::move(core)) {}

MessageSender& MessageSender::operator=(MessageSender&& other) noexcept {
  if (this != &other) {
    close();
    core_ = std::move(other.core_);
  }
  return *this;
}

MessageSender::~MessageSender() { close(); }

void MessageSender::mark_lost() {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  core_->skipping_video = true;
}

bool MessageSender::try_send(Bytes message, std::int64_t arrived_us) {
  if (!core_) return false;
  std::unique_ptr<detail::MessageWaiter> woken;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->closed || !core_->put(message, arrived_us)) return false;
    woken = std::move(core_->waiters);
  }
  wake(std::move(woken));
  return true;
}

void MessageSender::close() {
  if (!core_) return;
  std::unique_ptr<detail::MessageWaiter> woken;
  {
    std::lock_guard lock(core_->mutex);
    core_->closed = true;
    woken = std::move(core_->waiters);
  }
  core_.reset();
  wake(std::move(woken));
}

MessageReceiver::MessageReceiver(std::shared_ptr<detail::MessageQueueCore> core) : core_(std::move(core)) {}

asio::awaitable<void> MessageReceiver::wait_for_message() const {
  const std::shared_ptr<detail::MessageQueueCore> core = core_;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&core](auto handler) {
        std::unique_lock lock(core->mutex);
        if (core->count > 0 || core->closed) {
          lock.unlock();
          asio::post(std::move(handler));
          return;
        }
        auto parked = std::make_unique<ParkedReceive<decltype(handler)>>(std::move(handler));
        parked->next = std::move(core->waiters);
        core->waiters = std::move(parked);
      },
      asio::use_awaitable);
}

asio::awaitable<std::optional<Bytes>> MessageReceiver::receive() {
  if (!core_) co_return std::nullopt;
  const std::shared_ptr<detail::MessageQueueCore> core = core_;
  while (true) {
    {
      std::lock_guard lock(core->mutex);
      if (core->count > 0) co_return core->take_front().message;
      if (core->closed) co_return std::nullopt;
    }
    co_await wait_for_message();
  }
}

asio::awaitable<std::optional<MessageBatch>> MessageReceiver::receive_batch(std::size_t max_bytes) {
  if (!core_) co_return std::nullopt;
  const std::shared_ptr<detail::MessageQueueCore> core = core_;
  while (true) {
    {
      std::lock_guard lock(core->mutex);
      if (core->count > 0) {
        // Sized under the lock so that the vector is allocated once.
        std::size_t n = 1;
        std::size_t bytes = core->at(0).message.size();
        for (; n < core->count && bytes + core->at(n).message.size() <= max_bytes; ++n) {
          bytes += core->at(n).message.size();
        }
        MessageBatch batch;
        batch.messages.reserve(n);
        batch.stamps.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          detail::Slot slot = core->take_front();
          batch.messages.push_back(std::move(slot.message));
          batch.stamps.push_back(slot.stamps);
        }
        batch.bytes = bytes;
        batch.dropped = core->dropped;
        co_return batch;
      }
      if (core->closed) co_return std::nullopt;
    }
    co_await wait_for_message();
  }
}

DropCounts MessageReceiver::dropped() const {
  if (!core_) return {};
  std::lock_guard lock(core_->mutex);
  return core_->dropped;
}

QueueLimits MessageReceiver::queued() const {
  if (!core_) return {0, 0};
  std::lock_guard lock(core_->mutex);
  return {core_->count, core_->bytes};
}

std::pair<MessageSender, MessageReceiver> make_message_queue(QueueLimits limits) {
  auto core = std::make_shared<detail::MessageQueueCore>(limits);
  return {MessageSender(core), MessageReceiver(core)};
}

}  // namespace velmora
