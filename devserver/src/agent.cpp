/*
 * Plays the agent's side of one viewer connection over a WebSocket. run() makes a fresh key pair,
 * starts the writer and the streams, then reads until the connection ends. The stream loops and
 * the input handlers hand messages to send(), which queues them, and write_loop() takes them off,
 * seals them once a shared key exists and writes them one at a time. The loops sleep on timers
 * that double as wake-up signals, and after each wait they look at stopped_, which stop() sets
 * once for the whole connection. Counters and received input go into the AgentState shared with
 * the session's other connections.
 */
#include "agent.hpp"

#include "base/log.hpp"
#include "crypto/short_code.hpp"
#include "media.hpp"
#include "pointer_position.hpp"
#include "protocol/messages.hpp"
#include "scene.hpp"
#include "system_stats.hpp"
#include "video_source.hpp"
#include "wall_clock.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>

namespace velmora::devserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// With as_tuple an error comes back as the first value of the result instead of being thrown.
// Cancelling a timer is the normal way to wake a loop here, so a cancelled wait must simply
// resume.
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

auto logger() { return log::get("velmora::devserver::agent"); }

// The next tick of a fixed-rate schedule; when far behind, start again from now instead of bursting.
Clock::time_point next_tick(Clock::time_point previous, Clock::duration period) {
  // With a 10 ms period and a previous tick at 0, a call at 50 ms returns 10, so the late ticks
  // are caught up one by one. A call at 200 ms is 190 ms late, over the limit of 100, and returns
  // 200.
  const auto next = previous + period;
  const auto now = Clock::now();
  return now - next > 10 * period ? now : next;
}

// Call it from inside AgentState::update(), whose lock guards the view. The oldest entry goes once
// the list is over its limit.
void remember_input(AgentView& view, InputArrival arrival) {
  view.recent_inputs.push_back(arrival);
  if (view.recent_inputs.size() > kRecentInputs) view.recent_inputs.pop_front();
}

}  // namespace

// The context is kept by reference and must outlive the session. The faults are copied, so later
// changes to the caller's set do not reach this connection.
AgentSession::AgentSession(WebSocket ws, const AgentContext& context, const Faults& faults,
                           std::shared_ptr<AgentState> state, std::string name)
    : ws_(std::move(ws)),
      context_(context),
      faults_(faults),
      state_(std::move(state)),
      name_(std::move(name)),
      wake_writer_(ws_.get_executor()),
      room_(ws_.get_executor()),
      key_wait_(ws_.get_executor()),
      video_timer_(ws_.get_executor()),
      audio_timer_(ws_.get_executor()),
      stats_timer_(ws_.get_executor()),
      stalled_hold_(ws_.get_executor()),
      width_(context.config.width),
      height_(context.config.height) {}

asio::awaitable<void> AgentSession::run() {
  auto self = shared_from_this();
  auto crypto = E2eCrypto::generate();
  if (!crypto) {
    logger()->error("Agent {}: cannot make a key pair: {}", name_, crypto.error());
    co_await ws_.async_close(websocket::close_code::internal_error, kUseTuple);
    co_return;
  }
  // The prefix has to be set before the first message is sealed, because it keeps the agent's
  // nonces apart from the viewer's.
  crypto_.emplace(std::move(*crypto));
  crypto_->set_nonce_prefix(kAgentNoncePrefix);
  // The state outlives a connection, so what described the previous one is reset here. The
  // counters and the recent input carry on.
  state_->update([](AgentView& v) {
    ++v.connections;
    v.encrypted = false;
    v.short_code.clear();
    v.stalled = false;
  });
  (void)state_->take_stall_request();  // meant for a connection that has gone
  logger()->info("Agent {}: viewer connected", name_);

  const auto executor = ws_.get_executor();
  asio::co_spawn(executor, write_loop(), asio::detached);
  // The key goes out unsealed, as the viewer needs it to derive the shared key. It is queued
  // before the streams are started.
  if (faults_.key_exchange) send({key_exchange_message(), SendKind::kControl, false});
  asio::co_spawn(executor, start_streams(), asio::detached);
  co_await read_loop();
  // supersede() may have run before this point, when its cancel found no wait to end. Without the
  // check of superseded_ the hold would then never finish.
  if (stalled_ && !superseded_) {
    // Neither reading nor writing, the socket open: the viewer's keep-alive must notice.
    stalled_hold_.expires_at(Clock::time_point::max());
    co_await stalled_hold_.async_wait(kUseTuple);
  }
  stop();
  logger()->info("Agent {}: connection ended after {} messages", name_, written_);
}

// The bad-key faults change only what is sent: kShort cuts the real key to its first 31 bytes,
// kZeros sends a key of zero bytes. Our own key pair stays intact.
Bytes AgentSession::key_exchange_message() const {
  switch (faults_.bad_key) {
    case BadKey::kShort: return protocol::encode_key_exchange(ByteView(crypto_->public_key()).first(31));
    case BadKey::kZeros: return protocol::encode_key_exchange(Bytes(kPublicKeySize, 0));
    case BadKey::kNone: break;
  }
  return protocol::encode_key_exchange(crypto_->public_key());
}

asio::awaitable<void> AgentSession::read_loop() {
  beast::flat_buffer buffer;
  Bytes message;
  for (;;) {
    auto [ec, size] = co_await ws_.async_read(buffer, kUseTuple);
    if (ec) {
      if (ec != websocket::error::closed) logger()->debug("Agent {}: read ended: {}", name_, ec.message());
      break;
    }
    // The bytes are copied out because decryption works in place on the message. Text frames are
    // read and ignored.
    if (ws_.got_binary()) {
      const auto data = buffer.cdata();
      const auto* begin = static_cast<const std::uint8_t*>(data.data());
      message.assign(begin, begin + data.size());
      on_message(message);
    }
    // Without this the next read would append to the old message.
    buffer.consume(buffer.size());
  }
}

void AgentSession::on_message(Bytes& message) {
  if (stopped_) return;
  // Taken before decryption, so that the arrival time does not include that work.
  const std::uint64_t arrived_us = unix_time_us();
  // Key messages are recognised before decryption, since they arrive unsealed even when a shared
  // key is ready.
  if (protocol::is_key_exchange(message)) {
    on_viewer_key(ByteView(message).subspan(1));
    return;
  }
  // Until the shared key is ready, messages are parsed as they came. Afterwards one that does not
  // decrypt is counted and dropped, and the connection goes on.
  if (crypto_->is_ready() && !crypto_->decrypt_in_place(message)) {
    state_->update([](AgentView& v) { ++v.decrypt_failures; });
    return;
  }
  // The position is mapped to pixels of the current scene, so after the resize fault the same
  // message can land on another pixel.
  if (auto mouse = protocol::read_mouse(message)) {
    const int x = pixel_at(mouse->x, width_);
    const int y = pixel_at(mouse->y, height_);
    state_->update([&](AgentView& v) {
      ++v.mouse_events;
      v.pointer_x = x;
      v.pointer_y = y;
      remember_input(v, {arrived_us, x, y});
      switch (mouse->kind) {
        case protocol::MouseKind::kDown: v.last_button = mouse->button, v.button_down = true; break;
        case protocol::MouseKind::kUp: v.last_button = mouse->button, v.button_down = false; break;
        case protocol::MouseKind::kWheel: v.last_wheel = mouse->wheel_delta; break;
        case protocol::MouseKind::kMove: break;
      }
    });
    // Only moves are answered with a cursor position. This is sent after update() has returned, so
    // the state's lock is not held while queueing.
    if (mouse->kind == protocol::MouseKind::kMove) send({protocol::encode_cursor(true, x, y), SendKind::kMedia});
  } else if (auto key = protocol::read_key(message)) {
    state_->update([&](AgentView& v) {
      ++v.key_events;
      remember_input(v, {arrived_us, -1, -1});
      v.last_key = key->virtual_key;
      // Bit 0 of the flags means released and bit 1 extended: flags of 3 give a released, extended
      // key, flags of 2 a pressed, extended one.
      v.key_released = (key->flags & 1) != 0;
      v.recent_keys.push_back({v.last_key, v.key_released, (key->flags & 2) != 0});
      if (v.recent_keys.size() > kRecentKeys) v.recent_keys.pop_front();
    });
  } else if (auto text = protocol::read_clipboard(message)) {
    // The reply is built first, because the update below moves the text away. A clipboard of "abc"
    // is answered with "agent got: abc".
    send({protocol::encode_clipboard("agent got: " + *text), SendKind::kControl});
    state_->update([&](AgentView& v) {
      ++v.clipboard_messages;
      v.clipboard = std::move(*text);
    });
  }
}

void AgentSession::on_viewer_key(ByteView key) {
  if (viewer_key_seen_) return;  // one exchange per connection; later keys change nothing
  viewer_key_seen_ = true;
  // Wakes start_streams() if it is waiting for this key. The cancel only schedules that, so the
  // derivation below is done before the streams begin.
  key_wait_.cancel();
  // With a bad or missing key of ours the viewer cannot seal, so neither do we.
  if (!faults_.key_exchange || faults_.bad_key != BadKey::kNone) return;
  // Computed before deriving, which uses up the private key but leaves the public one.
  auto code = crypto::short_code(key, crypto_->public_key());
  if (crypto_->derive_shared_key(key)) {
    // If no short code could be made, the connection is still marked encrypted and the code is
    // shown as empty.
    const std::string shown = code ? *code : std::string();
    state_->update([&](AgentView& v) {
      v.encrypted = true;
      v.short_code = shown;
    });
    logger()->info("Agent {}: key exchange complete, short code {}", name_, shown);
  } else {
    logger()->warn("Agent {}: viewer key refused ({} bytes); staying unsealed", name_, key.size());
  }
}

// Returns false when the connection has stopped or the queue refuses the message; the video and
// audio loops count that as dropped. The cancel matters only while the writer sleeps: a busy
// writer looks at the queue again before it waits.
bool AgentSession::send(Outgoing message) {
  if (stopped_) return false;
  if (!queue_.push(std::move(message))) return false;
  wake_writer_.cancel();
  return true;
}

asio::awaitable<void> AgentSession::write_loop() {
  auto self = shared_from_this();
  Bytes sealed;
  while (!stopped_) {
    // Checked between messages, so a stall never cuts one in half. A request does not wake the
    // writer by itself: if it is asleep, the next queued message does, and that message is then
    // not written.
    if (state_->take_stall_request()) {
      stall();
      break;
    }
    auto item = queue_.pop();
    if (!item) {
      // An expiry that never comes turns the timer into a signal: the wait ends when send() or
      // stop() cancels it.
      wake_writer_.expires_at(Clock::time_point::max());
      co_await wake_writer_.async_wait(kUseTuple);
      continue;
    }
    ByteView out = item->data;
    // Sealing is decided here and not when the message is queued, so one queued before the
    // viewer's key arrived is sealed if the key is ready by now. The view in out points into item
    // or sealed, and both stay unchanged until the write completes.
    if (item->seal && crypto_->is_ready()) {
      if (!crypto_->encrypt_into(item->data, sealed)) {
        logger()->error("Agent {}: sealing failed ({} bytes)", name_, item->data.size());
        continue;
      }
      out = sealed;
    }
    // The text or binary setting stays on the stream, so it is set again for each message.
    ws_.text(item->text);
    auto [ec, size] = co_await ws_.async_write(asio::buffer(out.data(), out.size()), kUseTuple);
    if (ec) {
      logger()->debug("Agent {}: write failed: {}", name_, ec.message());
      stop();
      break;
    }
    // A message has left the queue, so a flood source waiting for room can look again.
    room_.cancel();
    ++written_;
    state_->update([&](AgentView& v) { v.bytes_written += item->data.size(); });
    // The three fault counts are compared with all messages written, the key exchange included: a
    // count of 3 acts right after the third write. If several are due at once, closing wins over
    // stalling and stalling over resetting.
    if (faults_.close_after && written_ >= faults_.close_after) {
      logger()->info("Agent {}: closing after {} messages (fault)", name_, written_);
      stop();
      co_await ws_.async_close(websocket::close_code::normal, kUseTuple);
      break;
    }
    if (faults_.stall_after && written_ >= faults_.stall_after) {
      stall();
      break;
    }
    if (faults_.break_after && written_ >= faults_.break_after) {
      logger()->info("Agent {}: resetting the connection after {} messages (fault)", name_, written_);
      stop();
      reset_connection();
      break;
    }
  }
}

void AgentSession::reset_connection() {
  auto& socket = beast::get_lowest_layer(ws_).socket();
  boost::system::error_code ec;
  // Linger 0 makes close send a reset instead of a FIN.
  socket.set_option(asio::socket_base::linger(true, 0), ec);
  socket.close(ec);
}

void AgentSession::stall() {
  logger()->info("Agent {}: stalling after {} messages (fault)", name_, written_);
  // Set before the read is cancelled, so that run() finds it when the read loop returns and holds
  // the socket open.
  stalled_ = true;
  state_->update([](AgentView& v) { v.stalled = true; });
  stop();
  // Ends the pending read: pings go unanswered from now on. Only the write loop writes, and it
  // calls this between writes, so nothing else is in flight.
  boost::system::error_code ec;
  beast::get_lowest_layer(ws_).socket().cancel(ec);
}

// The flags and timers have no lock, so this must run on the connection's executor. Closing the
// socket ends a pending read or write, and cancelling the hold releases a connection that had
// stalled.
void AgentSession::supersede() {
  logger()->info("Agent {}: a new viewer joined the session; ending this connection", name_);
  superseded_ = true;
  stop();
  stalled_hold_.cancel();
  boost::system::error_code ec;
  beast::get_lowest_layer(ws_).socket().close(ec);
}

void AgentSession::stop() {
  if (stopped_) return;
  stopped_ = true;
  // stalled_hold_ is left out on purpose: stall() calls stop() too, and the hold must outlast it.
  // The socket is not touched here, so callers end the pending read themselves where needed.
  for (auto* timer : {&wake_writer_, &room_, &key_wait_, &video_timer_, &audio_timer_, &stats_timer_}) {
    timer->cancel();
  }
}

asio::awaitable<void> AgentSession::start_streams() {
  auto self = shared_from_this();
  // Without a key of ours the viewer never seals, so there is nothing to wait for.
  if (faults_.key_exchange && !viewer_key_seen_ && context_.config.key_wait_ms > 0) {
    key_wait_.expires_after(std::chrono::milliseconds(context_.config.key_wait_ms));
    co_await key_wait_.async_wait(kUseTuple);
  }
  if (stopped_) co_return;
  // This is not final: a key that arrives later still switches sealing on, from the next message
  // written.
  if (faults_.key_exchange && !viewer_key_seen_) {
    logger()->warn("Agent {}: no viewer key within {} ms; streaming unsealed", name_, context_.config.key_wait_ms);
  }
  if (faults_.garbage) {
    for (GarbageItem& item : garbage_messages()) {
      send({std::move(item.data), SendKind::kControl, item.seal, item.text});
    }
  }
  // The first cursor message carries the shape and puts the pointer at the centre, 640,360 for a
  // 1280x720 scene. The later ones for moves carry only a position.
  const protocol::CursorShape arrow = arrow_cursor();
  send({protocol::encode_cursor(true, context_.config.width / 2, context_.config.height / 2, &arrow),
        SendKind::kControl});
  if (faults_.repeat_key && faults_.key_exchange) send({key_exchange_message(), SendKind::kControl, false});

  const auto executor = ws_.get_executor();
  const auto origin = Clock::now();
  if (faults_.video) asio::co_spawn(executor, video_loop(origin), asio::detached);
  if (faults_.audio) asio::co_spawn(executor, audio_loop(origin), asio::detached);
  asio::co_spawn(executor, stats_loop(), asio::detached);
}

// Each write wakes this loop, but it goes on only when the queue is under half its backlog: with a
// backlog of 8, at 3 messages or fewer.
asio::awaitable<void> AgentSession::wait_for_room() {
  while (!stopped_ && queue_.size() >= queue_.backlog() / 2) {
    room_.expires_at(Clock::time_point::max());
    co_await room_.async_wait(kUseTuple);
  }
}

// Returns null when encoding fails. The video loop then ends, while audio and statistics carry on.
asio::awaitable<std::shared_ptr<const Clip>> AgentSession::flood_source() {
  if (context_.clip) co_return context_.clip;
  // One second of pictures, encoded once: encoding live could not outrun a viewer.
  const AgentConfig& c = context_.config;
  const EncoderSettings settings{c.width, c.height, c.fps, c.bitrate_kbps};
  auto clip = co_await asio::co_spawn(
      context_.work,
      [settings]() -> asio::awaitable<Result<std::shared_ptr<const Clip>>> { co_return encode_clip(settings, settings.fps); },
      asio::use_awaitable);
  if (!clip) {
    logger()->error("Agent {}: {}", name_, clip.error());
    co_return nullptr;
  }
  co_return *clip;
}

asio::awaitable<std::optional<VideoSource>> AgentSession::video_source() {
  std::shared_ptr<const Clip> clip = context_.clip;
  if (faults_.flood) {
    clip = co_await flood_source();
    if (!clip) co_return std::nullopt;
  }
  if (clip) co_return VideoSource(std::move(clip));
  auto live = VideoSource::live(context_.config, context_.config.width, context_.config.height);
  if (!live) {
    logger()->error("Agent {}: {}", name_, live.error());
    co_return std::nullopt;
  }
  co_return std::move(*live);
}

// Under the flood fault the queue sets the pace instead of the clock, so pictures follow as fast
// as the viewer takes them.
asio::awaitable<void> AgentSession::next_turn(Clock::time_point& tick, Clock::duration period) {
  if (faults_.flood) {
    co_await wait_for_room();
    co_return;
  }
  tick = next_tick(tick, period);
  video_timer_.expires_at(tick);
  co_await video_timer_.async_wait(kUseTuple);
}

Status AgentSession::resize_by_fault(VideoSource& source, std::uint64_t video_made) {
  // With a count of 30 the scene changes after the 30th video message, before the next picture.
  // The count can stand still over turns that give no picture, so resized_ keeps the change from
  // happening twice.
  if (resized_ || !source.is_live() || faults_.resize.after == 0 || video_made != faults_.resize.after) return {};
  resized_ = true;
  logger()->info("Agent {}: the scene changes to {}x{} (fault)", name_, faults_.resize.width, faults_.resize.height);
  if (Status s = source.resize(context_.config, faults_.resize.width, faults_.resize.height); !s) return s;
  // Taken from the source after the change, so that pointer positions follow the size it really
  // has.
  width_ = source.width();
  height_ = source.height();
  return {};
}

bool AgentSession::dropped_by_fault(std::uint64_t video_made) {
  if (!faults_.drop_video.contains(video_made)) return false;
  // Left out before sealing, so the gap reaches the viewer's decoder; no key frame is forced after it.
  state_->update([](AgentView& v) { ++v.video_fault_dropped; });
  return true;
}

asio::awaitable<void> AgentSession::video_loop(Clock::time_point origin) {
  auto self = shared_from_this();
  auto source = co_await video_source();
  if (!source) co_return;

  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / context_.config.fps;
  const auto marker = marker_period(period);
  // One period early, so that the first tick falls on the origin itself.
  auto tick = origin - period;
  std::uint64_t video_made = 0;  // video messages made, counted from 1 for the drop-video fault
  for (std::uint64_t n = 0; !stopped_; ++n) {
    co_await next_turn(tick, period);
    if (stopped_) break;
    // A picture's time is the moment it was taken: its tick, on the wall clock.
    const std::uint64_t taken_us = unix_time_us() - std::chrono::duration_cast<std::chrono::microseconds>(
                                                         std::max(Clock::duration::zero(), Clock::now() - tick))
                                                         .count();
    if (Status s = resize_by_fault(*source, video_made); !s) {
      logger()->error("Agent {}: {}", name_, s.error());
      break;
    }
    // A dropped delta leaves the viewer waiting for a key frame: make the next one.
    if (queue_.waiting_for_key()) source->request_key_frame();
    // The marker fault's flash comes in whole at its first picture: a delta under the bitrate
    // would bring the white in over several pictures and blur its onset.
    const bool flash = faults_.marker && in_marker(tick - origin, marker);
    // The last value is true only for the first picture of a flash: this tick lies in the marker
    // and the one a period earlier does not.
    const PictureLook look{n, std::chrono::duration<double>(Clock::now() - origin).count(), flash,
                           flash && !in_marker(tick - origin - period, marker)};
    // The scene is drawn from a copy of the state, so no lock is held during encoding. The
    // connection may stop meanwhile, hence the second check below.
    auto picture = co_await source->next(state_->snapshot(), look, context_.work);
    if (stopped_) break;
    if (!picture) {
      logger()->error("Agent {}: {}", name_, picture.error());
      break;
    }
    // A turn without data makes no message and does not count for the faults.
    if (picture->data.empty()) continue;
    // Counting starts at 1, so a drop list with 5 withholds the fifth message. It then counts as
    // neither sent nor dropped by the queue.
    if (dropped_by_fault(++video_made)) continue;
    const std::uint64_t sent_us = unix_time_us();
    const bool sent = send({protocol::encode_video(picture->data, picture->key, taken_us),
                            picture->key ? SendKind::kVideoKey : SendKind::kVideoDelta});
    // The times are recorded even if the queue refused the picture, so recent_video can hold more
    // entries than were sent.
    state_->update([&](AgentView& v) {
      ++(sent ? v.video_sent : v.video_dropped);
      v.recent_video.push_back({taken_us, sent_us});
      if (v.recent_video.size() > kRecentVideo) v.recent_video.pop_front();
    });
  }
}

asio::awaitable<void> AgentSession::audio_loop(Clock::time_point origin) {
  auto self = shared_from_this();
  constexpr auto kPeriod = std::chrono::duration_cast<Clock::duration>(10ms);
  ToneGenerator tone;
  // A block goes out when its last sample is taken: the first covers the 10 ms after the origin.
  const auto picture_period = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / context_.config.fps;
  // Built from the same picture period as the video loop's marker, so that tone and flash follow
  // one cycle.
  MarkerTone marker(marker_period(picture_period));
  float block[kBlockFrames * kChannels];
  auto tick = origin;
  while (!stopped_) {
    tick = next_tick(tick, kPeriod);
    audio_timer_.expires_at(tick);
    co_await audio_timer_.async_wait(kUseTuple);
    if (stopped_) break;
    // The offset is that of the block's first sample: at the first tick, 10 ms after the origin,
    // it is 0. As it comes from the tick, the marker stays in time even when late ticks were
    // skipped.
    if (faults_.marker) marker.fill(block, tick - origin - kPeriod);
    else tone.fill(block);
    const bool sent = send({protocol::encode_audio(kSampleRate, kChannels, block, std::size(block)), SendKind::kMedia});
    state_->update([&](AgentView& v) { ++(sent ? v.audio_sent : v.audio_dropped); });
  }
}

asio::awaitable<void> AgentSession::stats_loop() {
  auto self = shared_from_this();
  SystemSampler sampler;
  // One second back, so that the first figures are due at once and not after a second.
  auto tick = Clock::now() - std::chrono::duration_cast<Clock::duration>(1s);
  while (!stopped_) {
    tick = next_tick(tick, std::chrono::duration_cast<Clock::duration>(1s));
    stats_timer_.expires_at(tick);
    co_await stats_timer_.async_wait(kUseTuple);
    if (stopped_) break;
    const SystemFigures f = sampler.sample();
    send({protocol::encode_remote_stats(f.cpu_hundredths, f.mem_used_mb, f.mem_total_mb, f.process_count),
          SendKind::kMedia});
  }
}

}  // namespace velmora::devserver
