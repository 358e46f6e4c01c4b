#pragma once
// Pre-encoded H.264 (Annex B) played in a loop, and the mode that makes such files from the scene.
#include "h264_encoder.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"

#include <memory>
#include <string>
#include <vector>

namespace velmora::devserver {

struct AccessUnitSpan {
  std::size_t offset;
  std::size_t size;
  bool key;  // holds an IDR slice
};

// Splits an Annex B stream into access units: a new one starts at an access unit delimiter,
// at SPS/PPS/SEI after a picture's slices, or at the first slice of the next picture.
// Bytes before the first start code are skipped.
std::vector<AccessUnitSpan> split_access_units(ByteView stream);

class Clip {
 public:
  // Reads the file; fails when it holds no IDR. Playback starts at the first IDR.
  static Result<std::shared_ptr<const Clip>> load(const std::string& path);
  static Result<std::shared_ptr<const Clip>> from_bytes(Bytes data);

  std::size_t size() const { return units_.size(); }
  ByteView unit(std::size_t i) const { return ByteView(data_).subspan(units_[i].offset, units_[i].size); }
  bool key(std::size_t i) const { return units_[i].key; }

 private:
  Bytes data_;
  std::vector<AccessUnitSpan> units_;
};

// Encodes `frames` pictures of the idle scene at the given size and rate, in memory or into `path`.
Result<std::shared_ptr<const Clip>> encode_clip(const EncoderSettings& settings, int frames);
Status make_clip(const std::string& path, const EncoderSettings& settings, int frames);

}  // namespace velmora::devserver
