#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// RFC 4648 section 10.
TEST(Base64, Rfc4648Vectors) {
  struct Case {
    std::string_view plain;
    std::string_view encoded;
  };
  constexpr Case kCases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(base64::encode(text(c.plain)), c.encoded);
    EXPECT_EQ(base64::decode(c.encoded), text(c.plain));
  }
}

TEST(Base64, EveryByteValueAndBothHighCharacters) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string encoded = base64::encode(all);
  EXPECT_EQ(encoded.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(encoded.substr(encoded.size() - 8), "/P3+/w==");
  EXPECT_EQ(base64::decode(encoded), all);
  EXPECT_EQ(base64::encode(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(Base64, EncodeIntoAppends) {
  std::string out = "prefix:";
  base64::encode_into(text("foo"), out);
  base64::encode_into(text("ba"), out);
  EXPECT_EQ(out, "prefix:Zm9vYmE=");
}

TEST(Base64, RoundTripOfRandomSizes) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string reused;
  for (std::size_t size = 0; size <= 1000; ++size) {
    SCOPED_TRACE(size);
    Bytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(byte(rng));
    const std::string encoded = base64::encode(data);
    ASSERT_EQ(encoded.size(), (size + 2) / 3 * 4);
    ASSERT_EQ(base64::decode(encoded), data);
    reused.clear();
    base64::encode_into(data, reused);
    ASSERT_EQ(reused, encoded);
  }
}

// Pieces of every length split at every offset modulo three give the text of the joined bytes.
TEST(Base64, EncoderOfPiecesMatchesTheJoinedBytes) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<Bytes> pieces(1 + rng() % 6);
    Bytes joined;
    for (auto& piece : pieces) {
      piece.resize(rng() % 8 == 0 ? 0 : rng() % 40);
      for (auto& b : piece) b = static_cast<std::uint8_t>(rng());
      joined.insert(joined.end(), piece.begin(), piece.end());
    }
    std::string text = "prefix";
    base64::Encoder encoder(text, joined.size());
    for (const auto& piece : pieces) encoder.append(piece);
    ASSERT_TRUE(encoder.finish());
    EXPECT_EQ(text, "prefix" + base64::encode(joined));
  }
  // Pieces that do not add up to the promised total are reported, never written past the end.
  for (const std::size_t promised : {2u, 9u}) {
    std::string text;
    base64::Encoder encoder(text, promised);
    encoder.append(Bytes(5, 1));
    EXPECT_FALSE(encoder.finish());
    EXPECT_EQ(text.size(), base64::encoded_size(promised));
  }
}

TEST(Base64, DecoderRejectsBadText) {
  constexpr std::string_view kBad[] = {
      "Zg",        // missing padding
      "Zg=",       // short padding
      "Zm9",       // length not a multiple of 4
      "Zm9v=",     // trailing padding after a full group
      "Z===",      // too much padding
      "====",      // padding only
      "Zg==Zm9v",  // padding in the middle
      "Zm=v",      // padding before data
      "Zm9v\n",    // whitespace
      "Zm 9",      // space
      "Zm9-",      // url-safe alphabet
      "Zm9_",      // url-safe alphabet
      "Zh==",      // non-zero bits after the last byte
      "Zm9=",      // non-zero bits after the last byte
      "Zm9v\xC3\xA9==",  // non-ASCII
  };
  for (auto bad : kBad) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64::decode(bad));
  }
  EXPECT_FALSE(base64::decode(std::string_view("Zm\0v", 4)));
}

}  // namespace
}  // namespace velmora
