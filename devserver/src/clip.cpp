/*
 * Turns H.264 Annex B bytes into an indexed list of access units, and makes such bytes by encoding
 * the rendered scene. Bytes read from a file or just encoded go through from_bytes, which splits
 * them, skips the units before the first IDR and yields a shared read-only clip whose spans index
 * into the bytes it owns. Encoding to memory and to a file share one frame loop; the file path
 * writes the raw stream without splitting it.
 */
#include "clip.hpp"

#include "scene.hpp"

#include <fstream>
#include <iterator>

namespace velmora::devserver {
namespace {

struct Nal {
  std::size_t start;    // first byte of the start code
  std::size_t payload;  // first byte after it (the NAL header)
};

// Scans for 00 00 01 and jumps past each match. For 00 00 00 01 67, i = 0 fails and i = 1 matches,
// so start becomes 0 and payload 4.
std::vector<Nal> find_nals(ByteView s) {
  std::vector<Nal> out;
  for (std::size_t i = 0; i + 3 <= s.size();) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      // A zero just before the three-byte code is part of the four-byte form, so it goes to this
      // NAL and not to the tail of the previous unit.
      const std::size_t start = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
      out.push_back({start, i + 3});
      i += 3;
    } else {
      ++i;
    }
  }
  return out;
}

bool is_vcl(int type) { return type >= 1 && type <= 5; }

// first_mb_in_slice is the slice header's first ue(v); it is 0 exactly when the first bit is 1.
bool first_slice_of_picture(ByteView s, std::size_t payload) {
  return payload + 1 < s.size() && (s[payload + 1] & 0x80) != 0;
}

}  // namespace

std::vector<AccessUnitSpan> split_access_units(ByteView s) {
  std::vector<AccessUnitSpan> units;
  const std::vector<Nal> nals = find_nals(s);
  bool unit_has_slice = false;
  for (const Nal& nal : nals) {
    // A start code at the very end of the data has no header byte to read.
    if (nal.payload >= s.size()) break;
    const int type = s[nal.payload] & 0x1F;
    // Parameter sets and SEI open a unit only after a slice has been seen, so a delimiter, SPS,
    // PPS and IDR slice in a row stay one unit. A further slice of the same picture has its first
    // bit clear and joins it too.
    const bool starts_unit = units.empty() || type == 9 ||
                             (unit_has_slice && ((type >= 6 && type <= 8) || (type >= 14 && type <= 18) ||
                                                 (is_vcl(type) && first_slice_of_picture(s, nal.payload))));
    if (starts_unit) {
      // A unit is pushed with size 0, and its real size is known only when the next one starts or
      // the stream ends.
      if (!units.empty()) units.back().size = nal.start - units.back().offset;
      units.push_back({nal.start, 0, false});
      unit_has_slice = false;
    }
    if (is_vcl(type)) unit_has_slice = true;
    // The first NAL always starts a unit, so back() is valid here.
    if (type == 5) units.back().key = true;
  }
  if (!units.empty()) units.back().size = s.size() - units.back().offset;
  return units;
}

Result<std::shared_ptr<const Clip>> Clip::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open clip " + path);
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto clip = from_bytes(std::move(data));
  if (!clip) return fail(path + ": " + clip.error());
  return clip;
}

Result<std::shared_ptr<const Clip>> Clip::from_bytes(Bytes data) {
  auto clip = std::make_shared<Clip>();
  // The bytes move in before the split, so the offsets refer to data_. They stay valid when
  // leading units are dropped, because the bytes themselves are kept.
  clip->data_ = std::move(data);
  auto units = split_access_units(clip->data_);
  std::size_t first_key = 0;
  while (first_key < units.size() && !units[first_key].key) ++first_key;
  // Empty input ends here too: there are no units, so both sides are 0.
  if (first_key == units.size()) return fail("no IDR picture in the clip");
  clip->units_.assign(units.begin() + static_cast<std::ptrdiff_t>(first_key), units.end());
  return std::shared_ptr<const Clip>(std::move(clip));
}

namespace {

Result<Bytes> encode_stream(const EncoderSettings& settings, int frames) {
  auto encoder = H264Encoder::create(settings);
  if (!encoder) return fail(encoder.error());
  Scene scene(settings.width, settings.height);
  I420Frame frame(settings.width, settings.height);
  Bytes stream;
  Bytes unit;
  const AgentView idle;
  for (int i = 0; i < frames; ++i) {
    // Time comes from the index, so rounding does not add up: at 30 fps picture 45 is at 1.5 s and
    // gets timestamp 1500.
    const double seconds = static_cast<double>(i) / settings.fps;
    scene.render(idle, static_cast<std::uint64_t>(i), seconds, frame);
    bool key = false;
    if (Status s = encoder->encode(frame, static_cast<std::uint64_t>(seconds * 1000), unit, key); !s) {
      return fail(s.error());
    }
    stream.insert(stream.end(), unit.begin(), unit.end());
  }
  return stream;
}

}  // namespace

Result<std::shared_ptr<const Clip>> encode_clip(const EncoderSettings& settings, int frames) {
  auto stream = encode_stream(settings, frames);
  if (!stream) return fail(stream.error());
  return Clip::from_bytes(std::move(*stream));
}

Status make_clip(const std::string& path, const EncoderSettings& settings, int frames) {
  auto stream = encode_stream(settings, frames);
  if (!stream) return fail(stream.error());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(stream->data()), static_cast<std::streamsize>(stream->size()));
  // A failed open or write leaves the stream in a failed state, so this one test after the flush
  // covers all three steps.
  if (!out.flush()) return fail("cannot write " + path);
  return {};
}

}  // namespace velmora::devserver
