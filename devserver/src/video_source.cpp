/*
 * Hands out one picture per next() call, either from a looping clip or by rendering the scene and
 * encoding it on another executor. live() builds its source through resize(), so encoder and scene
 * are made together at the same size.
 */
#include "video_source.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::devserver {

namespace asio = boost::asio;

Result<VideoSource> VideoSource::live(const AgentConfig& config, int width, int height) {
  VideoSource source;
  if (Status s = source.resize(config, width, height); !s) return fail(s.error());
  return source;
}

Status VideoSource::resize(const AgentConfig& config, int width, int height) {
  // Made before anything is replaced, so a failure here leaves the old encoder and scene in place.
  auto made = H264Encoder::create({width, height, config.fps, config.bitrate_kbps});
  if (!made) return fail(made.error());
  encoder_.emplace(std::move(*made));
  scene_.emplace(width, height);
  key_requested_ = false;
  return {};
}

void VideoSource::request_key_frame() {
  if (!encoder_ || key_requested_) return;
  encoder_->force_key_frame();
  key_requested_ = true;
}

asio::awaitable<Result<Picture>> VideoSource::next(const AgentView& view, const PictureLook& look,
                                                   asio::any_io_executor work) {
  if (clip_) {
    const Picture picture{clip_->unit(clip_index_), clip_->key(clip_index_)};
    clip_index_ = (clip_index_ + 1) % clip_->size();
    co_return picture;
  }
  scene_->render(view, look.number, look.seconds, frame_);
  if (look.white) fill_rect(frame_, 0, 0, frame_.width, frame_.height, rgb(255, 255, 255));
  if (look.whole) encoder_->force_key_frame();
  const auto timestamp_ms = static_cast<std::uint64_t>(look.seconds * 1000);
  bool key = false;
  // The encoder uses frame_ and unit_ by reference while this coroutine waits, so a second next()
  // or a resize() must not start before it ends.
  Status encoded = co_await asio::co_spawn(
      work, [&]() -> asio::awaitable<Status> { co_return encoder_->encode(frame_, timestamp_ms, unit_, key); },
      asio::use_awaitable);
  if (!encoded) co_return fail(encoded.error());
  // A picture that is no key frame leaves the request pending.
  if (key) key_requested_ = false;
  co_return Picture{unit_, key};
}

}  // namespace velmora::devserver
