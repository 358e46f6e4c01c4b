/*
 * Wraps an OpenH264 encoder that takes one I420 picture per call and returns its access unit as
 * Annex B bytes. create derives the level, and the bitrate if none is given, from the picture size
 * and rate, sets up one layer with one slice, and returns a movable object that owns the encoder.
 * encode points the library at the caller's planes and copies the NAL units it produced into the
 * caller's buffer.
 */
#include "h264_encoder.hpp"

#include <wels/codec_api.h>

#include <algorithm>
#include <cstring>

namespace velmora::devserver {
namespace {

struct LevelLimit {
  int level;
  long max_mb_per_second;
  long max_frame_mbs;
};
// Table A-1 of H.264, from 3.1 up.
constexpr LevelLimit kLevels[] = {
    {31, 108000, 3600},  {32, 216000, 5120},  {40, 245760, 8192},   {41, 245760, 8192},
    {42, 522240, 8704},  {50, 589824, 22080}, {51, 983040, 36864},  {52, 2073600, 36864},
};

}  // namespace

// Counts 16 by 16 macroblocks, rounding partial ones up, and takes the first row that holds both
// limits; the rows must stay in ascending order for that to be the lowest level. 1280x720 is 80 *
// 45 = 3600 blocks: 30 fps needs 108000 a second and just fits level 31, while 60 fps needs 216000
// and gets 32.
int h264_level_for(int width, int height, int fps) {
  const long mbs = static_cast<long>((width + 15) / 16) * ((height + 15) / 16);
  for (const LevelLimit& l : kLevels) {
    if (mbs <= l.max_frame_mbs && mbs * fps <= l.max_mb_per_second) return l.level;
  }
  // Sizes and rates beyond the table still get its highest level and are not refused here.
  return 52;
}

void H264Encoder::Deleter::operator()(ISVCEncoder* encoder) const {
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
}

// Moving leaves the source with a null encoder_, so it may only be destroyed or assigned to:
// encode and force_key_frame dereference the pointer unchecked.
H264Encoder::H264Encoder(H264Encoder&&) noexcept = default;
H264Encoder& H264Encoder::operator=(H264Encoder&&) noexcept = default;
H264Encoder::~H264Encoder() = default;

Result<H264Encoder> H264Encoder::create(const EncoderSettings& s) {
  ISVCEncoder* raw = nullptr;
  if (WelsCreateSVCEncoder(&raw) != 0 || !raw) return fail("OpenH264: cannot create an encoder");
  H264Encoder encoder;
  // Owned from here, so every early return frees it; Uninitialize on a never-initialised encoder is harmless.
  encoder.encoder_.reset(raw);

  int quiet = WELS_LOG_ERROR;
  raw->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);

  SEncParamExt p;
  std::memset(&p, 0, sizeof p);
  // The library's defaults come first and the assignments below override them; called later, this
  // would undo them.
  raw->GetDefaultParams(&p);
  // An automatic rate for 1280x720 at 30 fps is 921600 / 10 * 30 / 3 = 921600 bits a second. The
  // clamp keeps small and large pictures between 300 kbit/s and 20 Mbit/s, and does not touch a
  // rate given in the settings.
  const int bitrate = s.bitrate_kbps > 0
                          ? s.bitrate_kbps * 1000
                          : std::clamp(s.width * s.height / 10 * s.fps / 3, 300'000, 20'000'000);
  p.iUsageType = SCREEN_CONTENT_REAL_TIME;
  p.iPicWidth = s.width;
  p.iPicHeight = s.height;
  p.iTargetBitrate = bitrate;
  p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  p.iRCMode = RC_BITRATE_MODE;
  p.fMaxFrameRate = static_cast<float>(s.fps);
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  p.uiIntraPeriod = static_cast<unsigned>(2 * s.fps);
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.iNumRefFrame = 1;
  p.bEnableFrameSkip = false;  // every picture in, one access unit out
  p.iEntropyCodingModeFlag = 0;  // CAVLC: Baseline has no CABAC
  p.iMultipleThreadIdc = 1;
  p.bEnableLongTermReference = false;
  p.bPrefixNalAddingCtrl = false;
  p.bEnableSSEI = false;
  p.iPaddingFlag = 0;
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = s.width;
  layer.iVideoHeight = s.height;
  layer.fFrameRate = static_cast<float>(s.fps);
  layer.iSpatialBitrate = bitrate;
  layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  layer.uiProfileIdc = PRO_BASELINE;
  // The level covers the configured size and rate, so a change of either needs a new encoder made
  // through create.
  layer.uiLevelIdc = static_cast<ELevelIdc>(h264_level_for(s.width, s.height, s.fps));
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = 1;

  if (raw->InitializeExt(&p) != 0) {
    return fail("OpenH264: encoder refused " + std::to_string(s.width) + "x" + std::to_string(s.height) + " at " +
                std::to_string(s.fps) + " fps");
  }
  int format = videoFormatI420;
  raw->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  return encoder;
}

Status H264Encoder::encode(const I420Frame& frame, std::uint64_t timestamp_ms, Bytes& access_unit, bool& key) {
  SSourcePicture picture;
  std::memset(&picture, 0, sizeof picture);
  picture.iColorFormat = videoFormatI420;
  picture.iPicWidth = frame.width;
  picture.iPicHeight = frame.height;
  picture.iStride[0] = frame.width;
  picture.iStride[1] = picture.iStride[2] = frame.width / 2;
  // The library's picture struct takes non-const pointers, hence the casts on a const frame.
  picture.pData[0] = const_cast<std::uint8_t*>(frame.y());
  picture.pData[1] = const_cast<std::uint8_t*>(frame.u());
  picture.pData[2] = const_cast<std::uint8_t*>(frame.v());
  picture.uiTimeStamp = static_cast<long long>(timestamp_ms);

  SFrameBSInfo info;
  std::memset(&info, 0, sizeof info);
  if (encoder_->EncodeFrame(&picture, &info) != cmResultSuccess) return fail("OpenH264: encoding failed");
  // Cleared only after a successful call, so on failure the buffer and `key` keep what they held
  // before.
  access_unit.clear();
  key = info.eFrameType == videoFrameTypeIDR;
  // A skipped picture is a success with an empty buffer, so callers must accept an empty unit.
  if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) return {};
  // Every layer's NAL units, in order; OpenH264 already writes 4-byte start codes.
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    std::size_t size = 0;
    // A layer's NAL units lie back to back in pBsBuf, so lengths of 20, 8 and 500 are copied as a
    // single run of 528 bytes.
    for (int n = 0; n < layer.iNalCount; ++n) size += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
    access_unit.insert(access_unit.end(), layer.pBsBuf, layer.pBsBuf + size);
  }
  return {};
}

void H264Encoder::force_key_frame() { encoder_->ForceIntraFrame(true); }

}  // namespace velmora::devserver
