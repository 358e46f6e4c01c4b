// The H.264 the agent sends: what a Baseline decoder needs, split and looped correctly.
#include "clip.hpp"
#include "h264_encoder.hpp"
#include "scene.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velmora::devserver {
namespace {

// NAL unit types of an access unit, in order.
std::vector<int> nal_types(ByteView unit) {
  std::vector<int> types;
  // The bound keeps the header byte at i + 4 inside the unit, so a start code at the very end with
  // nothing after it is not reported.
  for (std::size_t i = 0; i + 4 < unit.size(); ++i) {
    // Only four-byte start codes match, so a unit that used the three-byte form would be missing
    // from the list.
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 0 && unit[i + 3] == 1) {
      // The low five bits of the header are the type: 0x67 gives 7 (SPS) and 0x65 gives 5 (IDR
      // slice).
      types.push_back(unit[i + 4] & 0x1F);
      i += 3;
    }
  }
  return types;
}

// Everything a shell command printed; the exit status in `status`.
std::string run_command(const std::string& command, int& status) {
  // The pipe carries standard output only. A command whose error text is wanted has to redirect it
  // with 2>&1.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    status = -1;
    return {};
  }
  std::string output;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe)) output += chunk;
  // This waits for the command to end and returns a wait status, not the bare exit code, so
  // callers should compare it with zero only.
  status = ::pclose(pipe);
  return output;
}

// Renders a moving scene, encodes it picture by picture and returns the joined stream. With units
// given, each picture's bytes are also stored separately. The result is empty when the encoder
// cannot be created.
Bytes encode_frames(const EncoderSettings& settings, int frames, std::vector<Bytes>* units = nullptr) {
  auto encoder = H264Encoder::create(settings);
  EXPECT_TRUE(encoder.ok()) << (encoder.ok() ? "" : encoder.error());
  if (!encoder) return {};
  Scene scene(settings.width, settings.height);
  I420Frame frame(settings.width, settings.height);
  Bytes stream;
  Bytes unit;
  AgentView view;
  for (int i = 0; i < frames; ++i) {
    view.pointer_x = i;
    view.pointer_y = i;
    scene.render(view, static_cast<std::uint64_t>(i), static_cast<double>(i) / settings.fps, frame);
    bool key = false;
    // Timestamps are in milliseconds and rounded down: at 30 pictures a second, picture 1 is at 33
    // and picture 2 at 66.
    EXPECT_TRUE(encoder->encode(frame, static_cast<std::uint64_t>(i) * 1000 / settings.fps, unit, key).ok());
    // A key frame is due every two seconds, so at 10 pictures a second they are numbers 0, 20 and
    // 40.
    EXPECT_EQ(key, i % (2 * settings.fps) == 0) << "picture " << i;
    // The same buffer serves the next picture, so a copy is stored here.
    if (units) units->push_back(unit);
    stream.insert(stream.end(), unit.begin(), unit.end());
  }
  return stream;
}

TEST(H264Encoder, KeyFramesCarryParameterSetsAndTheSpsSaysConstrainedBaselineLevel31) {
  std::vector<Bytes> units;
  // At 10 pictures a second, 45 of them span three key frames, which shows that the parameter sets
  // are repeated and not sent just once.
  encode_frames({320, 240, 10, 0}, 45, &units);
  ASSERT_EQ(units.size(), 45u);
  for (std::size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    const std::vector<int> types = nal_types(units[i]);
    ASSERT_FALSE(types.empty());
    ASSERT_GE(units[i].size(), 4u);
    // The OR is zero only when all three bytes are zero.
    EXPECT_EQ(units[i][0] | units[i][1] | units[i][2], 0) << "4-byte start code first";
    const bool key = i % 20 == 0;
    if (key) {
      EXPECT_EQ(types, (std::vector<int>{7, 8, 5})) << "SPS, PPS, one IDR slice";
      // profile_idc 66 with constraint_set1 (Constrained Baseline), level_idc 31: avc1.42xx1f.
      const std::uint8_t* sps = units[i].data() + 5;
      // The pointer has already passed the four start code bytes and the NAL header, so index 0 is
      // the profile, 1 the constraint flags and 2 the level.
      EXPECT_EQ(sps[0], 66);
      EXPECT_TRUE(sps[1] & 0x40) << "constraint_set1_flag";
      EXPECT_EQ(sps[2], 31);
    } else {
      EXPECT_EQ(types, (std::vector<int>{1})) << "one non-IDR slice";
    }
  }
}

TEST(H264Encoder, LevelFollowsSizeAndRate) {
  struct Case {
    int width, height, fps, level;
  };
  // Levels are written times ten, so 31 is level 3.1, which is also the lowest one given, even for
  // 64x48. 1280x720 is 80 x 45 = 3600 macroblocks, and at 30 a second the 108000 just fit level
  // 3.1. Doubling the rate needs 3.2.
  static constexpr Case kCases[] = {
      {64, 48, 10, 31},     {1280, 720, 30, 31},  {1280, 720, 60, 32},   {1920, 1080, 30, 40},
      {1920, 1080, 60, 42}, {2560, 1440, 30, 50}, {3840, 2160, 30, 51}, {3840, 2160, 60, 52},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.fps));
    EXPECT_EQ(h264_level_for(c.width, c.height, c.fps), c.level);
  }
}

TEST(H264Encoder, ForcedKeyFrameComesNext) {
  auto encoder = H264Encoder::create({128, 96, 30, 0});
  ASSERT_TRUE(encoder.ok());
  Scene scene(128, 96);
  I420Frame frame(128, 96);
  Bytes unit;
  bool key = false;
  // The regular interval here is 60 pictures, so neither picture 4 nor picture 5 would be a key
  // frame by itself.
  for (int i = 0; i < 5; ++i) {
    scene.render({}, i, i / 30.0, frame);
    ASSERT_TRUE(encoder->encode(frame, i * 33, unit, key).ok());
  }
  EXPECT_FALSE(key);
  encoder->force_key_frame();
  scene.render({}, 5, 5 / 30.0, frame);
  ASSERT_TRUE(encoder->encode(frame, 5 * 33, unit, key).ok());
  EXPECT_TRUE(key);
  // A forced key frame must open with an SPS too, so that a decoder can start at it.
  EXPECT_EQ(nal_types(unit).front(), 7);
}

TEST(H264Encoder, FfprobeDecodesEveryPictureAsConstrainedBaseline) {
  // Without the tool the test is skipped, not failed, so a machine that lacks it can still run the
  // rest.
  if (std::system("ffprobe -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
  // The process id keeps test runs at the same time from writing to each other's file.
  const auto path = std::filesystem::temp_directory_path() / ("velmora-devserver-" + std::to_string(::getpid()) + ".h264");
  ASSERT_TRUE(make_clip(path.string(), {320, 240, 30, 0}, 30).ok());
  // With -count_frames the tool decodes the whole stream, so nb_read_frames counts decoded
  // pictures, not just packets.
  const std::string command = "ffprobe -v error -count_frames -show_entries stream=nb_read_frames,codec_name,profile "
                              "-of default=noprint_wrappers=1 " + path.string();
  int status = 0;
  const std::string output = run_command(command, status);
  EXPECT_EQ(status, 0);
  std::filesystem::remove(path);
  EXPECT_NE(output.find("codec_name=h264"), std::string::npos) << output;
  EXPECT_NE(output.find("profile=Constrained Baseline"), std::string::npos) << output;
  EXPECT_NE(output.find("nb_read_frames=30"), std::string::npos) << output;
}

// Annex B from (start code length, NAL header byte, first payload byte) triples.
struct NalSpec {
  int start_code;
  std::uint8_t header;
  std::uint8_t first;  // for slices: 0x80 means first_mb_in_slice == 0
};
// Each entry becomes a start code, the header and two payload bytes: {4, 0x67, 0x42} gives 00 00
// 00 01 67 42 55.
Bytes annex_b(std::initializer_list<NalSpec> nals) {
  Bytes out;
  for (const NalSpec& n : nals) {
    // The four-byte start code is the three-byte one with a zero in front.
    if (n.start_code == 4) out.push_back(0);
    out.insert(out.end(), {0, 0, 1, n.header, n.first, 0x55});
  }
  return out;
}

TEST(AccessUnits, SplitAtDelimitersParameterSetsAndNewPictures) {
  constexpr std::uint8_t kSps = 0x67, kPps = 0x68, kIdr = 0x65, kSlice = 0x41, kAud = 0x09, kSei = 0x06;
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<std::pair<std::size_t, bool>> units;  // (NAL count, key)
  };
  // Slices starting 0x88 or 0x9A have the top bit set and open a new picture, while 0x20 continues
  // the current one. Delimiters, parameter sets and SEI belong to the picture that follows them,
  // so in the last row the SEI is counted with the IDR.
  const Case cases[] = {
      {"our own: SPS PPS IDR, then P slices",
       annex_b({{4, kSps, 0x42}, {4, kPps, 0xCE}, {4, kIdr, 0x88}, {4, kSlice, 0x9A}, {4, kSlice, 0x9A}}),
       {{3, true}, {1, false}, {1, false}}},
      {"delimiters",
       annex_b({{4, kAud, 0x10}, {4, kSps, 0x42}, {4, kPps, 0xCE}, {4, kIdr, 0x88}, {3, kAud, 0x30}, {3, kSlice, 0x9A}}),
       {{4, true}, {2, false}}},
      {"two slices of one picture stay together",
       annex_b({{4, kIdr, 0x88}, {3, kIdr, 0x20}, {4, kSlice, 0x9A}, {3, kSlice, 0x20}}),
       {{2, true}, {2, false}}},
      {"SEI opens the next unit", annex_b({{4, kSlice, 0x9A}, {4, kSei, 0x05}, {4, kIdr, 0x88}}),
       {{1, false}, {2, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto units = split_access_units(c.stream);
    ASSERT_EQ(units.size(), c.units.size());
    std::size_t end = units.front().offset;
    for (std::size_t i = 0; i < units.size(); ++i) {
      // Each unit must begin where the one before it ended, and the last must end with the stream,
      // so no bytes are lost or shared between units.
      EXPECT_EQ(units[i].offset, end) << "units are contiguous";
      end = units[i].offset + units[i].size;
      EXPECT_EQ(units[i].key, c.units[i].second) << "unit " << i;
      ByteView unit = ByteView(c.stream).subspan(units[i].offset, units[i].size);
      std::size_t count = 0;
      // Looking for 00 00 01 finds both start code lengths, and counts a four-byte one once.
      for (std::size_t k = 0; k + 2 < unit.size(); ++k) count += unit[k] == 0 && unit[k + 1] == 0 && unit[k + 2] == 1;
      EXPECT_EQ(count, c.units[i].first) << "unit " << i;
    }
    EXPECT_EQ(end, c.stream.size());
  }
}

TEST(Clip, PlaysFromTheFirstIdrAndRefusesStreamsWithout) {
  // Slices without an IDR give a decoder nowhere to start, so the stream is refused. Below, bytes
  // without any start code are refused as well.
  EXPECT_FALSE(Clip::from_bytes(annex_b({{4, 0x41, 0x9A}, {4, 0x41, 0x9A}})).ok());
  EXPECT_FALSE(Clip::from_bytes(Bytes{1, 2, 3}).ok());
  auto clip = Clip::from_bytes(annex_b({{4, 0x41, 0x9A}, {4, 0x67, 0x42}, {4, 0x65, 0x88}, {4, 0x41, 0x9A}}));
  ASSERT_TRUE(clip.ok());
  // The leading slice before the SPS is left out, so two units remain: SPS with IDR, then one
  // slice.
  ASSERT_EQ((*clip)->size(), 2u);
  EXPECT_TRUE((*clip)->key(0));
  EXPECT_FALSE((*clip)->key(1));
  // Index 4 follows the four-byte start code, so the first unit starts at the SPS and not at the
  // IDR slice itself.
  EXPECT_EQ((*clip)->unit(0)[4], 0x67);
}

TEST(Clip, MadeClipSplitsBackIntoItsPictures) {
  const auto path = std::filesystem::temp_directory_path() / ("velmora-clip-" + std::to_string(::getpid()) + ".h264");
  ASSERT_TRUE(make_clip(path.string(), {96, 64, 10, 0}, 25).ok());
  auto clip = Clip::load(path.string());
  // The file goes before the clip is looked at, so the clip has to hold its pictures in memory.
  // The last check uses the missing file to see that load reports an error.
  std::filesystem::remove(path);
  ASSERT_TRUE(clip.ok()) << clip.error();
  ASSERT_EQ((*clip)->size(), 25u);
  for (std::size_t i = 0; i < 25; ++i) EXPECT_EQ((*clip)->key(i), i % 20 == 0) << i;
  EXPECT_FALSE(Clip::load(path.string()).ok());
}

TEST(Clip, X264ConstrainedBaselineWithSeveralReferencesSplitsIntoThePacketsFfprobeSees) {
  // The status of the pipeline is that of grep, so it is zero only when the encoder list names
  // libx264.
  if (std::system("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264") != 0) {
    GTEST_SKIP() << "ffmpeg with libx264 is not installed";
  }
  const auto path = std::filesystem::temp_directory_path() / ("velmora-x264-" + std::to_string(::getpid()) + ".h264");
  int status = 0;
  // Key frames forced every 40 pictures so a short clip has several; x264 may add more at scene cuts.
  run_command("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=30 -frames:v 100 -pix_fmt yuv420p "
              "-c:v libx264 -profile:v baseline -x264-params ref=3 -g 40 -bsf:v h264_mp4toannexb -f h264 " +
                  path.string() + " 2>&1",
              status);
  ASSERT_EQ(status, 0);
  const std::string flags = run_command("ffprobe -v error -show_entries packet=flags -of csv=p=0 " + path.string(), status);
  ASSERT_EQ(status, 0);
  auto clip = Clip::load(path.string());
  std::filesystem::remove(path);
  ASSERT_TRUE(clip.ok()) << clip.error();

  std::vector<bool> expected;
  std::istringstream lines(flags);
  // The tool prints one line of flags per packet, and a K marks a key frame.
  for (std::string line; std::getline(lines, line);) expected.push_back(line.find('K') != std::string::npos);
  ASSERT_EQ(expected.size(), 100u);
  // One unit per packet is required before the flags are compared, so both lists can share an
  // index.
  ASSERT_EQ((*clip)->size(), expected.size());
  std::size_t keys = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*clip)->key(i), expected[i]) << "picture " << i;
    keys += expected[i];
  }
  // Forced key frames fall on pictures 0, 40 and 80. More are allowed, since the encoder may add
  // its own.
  EXPECT_GE(keys, 3u);
  // The first unit carries what a decoder needs before the IDR: SPS, PPS, x264's SEI.
  const std::vector<int> first = nal_types((*clip)->unit(0));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front(), 7);
}

}  // namespace
}  // namespace velmora::devserver
