#pragma once
// OpenH264 wrapped for the agent: Constrained Baseline, one slice per picture, Annex B with
// 4-byte start codes, SPS and PPS in band on every IDR, an IDR every two seconds.
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "scene.hpp"

#include <memory>

class ISVCEncoder;

namespace velmora::devserver {

struct EncoderSettings {
  int width = 1280;
  int height = 720;
  int fps = 30;
  int bitrate_kbps = 0;  // 0: from size and rate
};

// The lowest level (at least 3.1, what the viewer's codec string names) that holds the size and rate.
int h264_level_for(int width, int height, int fps);

class H264Encoder {
 public:
  static Result<H264Encoder> create(const EncoderSettings& settings);

  H264Encoder(H264Encoder&&) noexcept;
  H264Encoder& operator=(H264Encoder&&) noexcept;
  ~H264Encoder();

  // Encodes one picture into `access_unit` (replaced; its capacity is reused). An empty
  // result means the encoder skipped the picture. `key` tells whether it is an IDR.
  Status encode(const I420Frame& frame, std::uint64_t timestamp_ms, Bytes& access_unit, bool& key);
  // The next picture becomes an IDR (with SPS and PPS).
  void force_key_frame();

 private:
  struct Deleter {
    void operator()(ISVCEncoder* encoder) const;
  };
  H264Encoder() = default;
  std::unique_ptr<ISVCEncoder, Deleter> encoder_;
};

}  // namespace velmora::devserver
