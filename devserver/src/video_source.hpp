#pragma once
// Where the agent's pictures come from: a clip encoded beforehand, played in a loop, or the live
// scene, drawn from what the agent has seen and encoded picture by picture.
#include "agent_state.hpp"
#include "clip.hpp"
#include "h264_encoder.hpp"
#include "options.hpp"
#include "scene.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

namespace velmora::devserver {

// One picture as it goes out; its bytes stay valid until the source's next picture. No bytes:
// the encoder had nothing to give this time.
struct Picture {
  ByteView data;
  bool key = false;
};

// What the live scene shows besides the agent's view.
struct PictureLook {
  std::uint64_t number = 0;  // counted from 0
  double seconds = 0;        // since the stream's origin
  bool white = false;        // all white (the marker fault's flash)
  bool whole = false;        // a key frame, whatever the encoder had in mind
};

class VideoSource {
 public:
  explicit VideoSource(std::shared_ptr<const Clip> clip) : clip_(std::move(clip)) {}
  // The live scene at this size.
  static Result<VideoSource> live(const AgentConfig& config, int width, int height);

  bool is_live() const { return !clip_; }
  // The live scene's size (0 for a clip).
  int width() const { return scene_ ? scene_->width() : 0; }
  int height() const { return scene_ ? scene_->height() : 0; }

  // The live scene at another size: a new encoder, whose first picture is a key frame.
  Status resize(const AgentConfig& config, int width, int height);
  // The next live picture is a key frame; asked again before one comes out, nothing more.
  void request_key_frame();

  // The next picture: the clip's next, or the live scene drawn for `view` and `look` and
  // encoded on `work`.
  boost::asio::awaitable<Result<Picture>> next(const AgentView& view, const PictureLook& look,
                                               boost::asio::any_io_executor work);

 private:
  VideoSource() = default;

  std::shared_ptr<const Clip> clip_;
  std::size_t clip_index_ = 0;
  std::optional<H264Encoder> encoder_;
  std::optional<Scene> scene_;
  I420Frame frame_;  // the scene sizes it
  Bytes unit_;
  bool key_requested_ = false;
};

}  // namespace velmora::devserver
