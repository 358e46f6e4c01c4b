/*
 * Checks X25519, HKDF, AES-GCM and the short code against fixed vectors, then the rules E2eCrypto
 * builds on top of them. Data takes one path: two objects swap public keys, derive_shared_key
 * turns the X25519 secret into an AES-256 key through HKDF, and encrypt and decrypt use that key
 * with a nonce made from a send counter. derive_shared_key must come before any sealing or
 * opening, and each object has one private key to spend on it. Where the log text matters, a
 * LogCapture collects the lines.
 */
#include "support/log/log_capture.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/e2e_crypto.hpp"
#include "crypto/hkdf.hpp"
#include "crypto/short_code.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {
namespace {

// Reads two digits per byte, so "0b0c" gives {0x0B, 0x0C}. Testing i + 1 against the size drops an
// odd last digit and makes an empty string give empty bytes, which GCM case 13 relies on.
Bytes unhex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Copies a range such as a std::array into Bytes so that it can be compared with what unhex
// returns.
template <class Range>
Bytes bytes_of(const Range& range) {
  return Bytes(range.begin(), range.end());
}

// Raw X25519 through OpenSSL: scalar and u-coordinate in, u-coordinate out.
Bytes x25519_raw(const Bytes& scalar, const Bytes& u) {
  // Both constructors return null when OpenSSL refuses the key. The unique_ptrs free whatever was
  // created on every return path.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> own(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u.data(), u.size()), EVP_PKEY_free);
  // Failure gives empty bytes, which can never equal a 32-byte expected value, so the caller's
  // comparison fails without a separate error path.
  if (!own || !peer) return {};
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(own.get(), nullptr),
                                                                   EVP_PKEY_CTX_free);
  Bytes out(32);
  // Goes in as the room available in out and comes back as the number of bytes written.
  std::size_t length = out.size();
  // The calls depend on each other in this order, and || stops at the first one that fails.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &length) != 1) {
    return {};
  }
  return out;
}

// RFC 7748 section 5.2.
TEST(X25519, ScalarMultiplicationVectors) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  constexpr Case kCases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      // The u-coordinate's top bit is set and must be ignored.
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.scalar);
    // The scalars are passed as listed; X25519 itself fixes certain bits before multiplying. In
    // the first case the leading byte 0xa5 is used as 0xa0 and the last byte 0xc4 as 0x44.
    EXPECT_EQ(x25519_raw(unhex(c.scalar), unhex(c.u)), unhex(c.out));
  }
}

// Each public key belongs to the private key above it, and either private key combined with the
// other side's public key gives kSharedSecret.
constexpr const char* kAlicePrivate = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr const char* kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr const char* kBobPrivate = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
constexpr const char* kBobPublic = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr const char* kSharedSecret = "4a5a2c0d4eaf78d3bb62920725a17ba97daac1fa1ee86fda5540968d09d91c47";

// RFC 7748 section 6.1, through E2eCrypto's own key handling.
TEST(X25519, AliceAndBobThroughE2eCrypto) {
  // Fixed private keys replace generate() here, since only then are the public keys and the secret
  // known in advance.
  auto alice = E2eCrypto::from_private_key(unhex(kAlicePrivate));
  auto bob = E2eCrypto::from_private_key(unhex(kBobPrivate));
  ASSERT_TRUE(alice.ok() && bob.ok());
  EXPECT_EQ(bytes_of(alice->public_key()), unhex(kAlicePublic));
  EXPECT_EQ(bytes_of(bob->public_key()), unhex(kBobPublic));
  // Confirms the shared secret without E2eCrypto, so a failure further down points at the key
  // derivation or the sealing.
  EXPECT_EQ(x25519_raw(unhex(kAlicePrivate), unhex(kBobPublic)), unhex(kSharedSecret));

  ASSERT_TRUE(alice->derive_shared_key(bytes_of(bob->public_key())));
  ASSERT_TRUE(bob->derive_shared_key(bytes_of(alice->public_key())));

  // The session key is HKDF-SHA-256 of the RFC's shared secret with the protocol's salt and info.
  std::array<std::uint8_t, 32> expected_key{};
  ASSERT_TRUE(crypto::hkdf_sha256(text("tarnwick-kdf-salt"), unhex(kSharedSecret), text("aes-256-gcm"),
                                  expected_key));
  // Opening with a separate AesGcm checks the key and the layout on their own. A round trip
  // between two E2eCrypto objects would still pass if both made the same mistake.
  auto reference = crypto::AesGcm::create(expected_key);
  ASSERT_TRUE(reference);
  const Bytes message = text("\x02hello agent");
  auto sealed = alice->encrypt(message);
  ASSERT_TRUE(sealed);
  Bytes opened(message.size());
  const ByteView whole(*sealed);
  // The sealed form is nonce, ciphertext, tag. This 12-byte message gives 40 bytes: nonce in 0 to
  // 11, ciphertext in 12 to 23, tag in 24 to 39.
  ASSERT_TRUE(reference->open(whole.first<12>(), whole.subspan(12, message.size()), whole.last<16>(),
                              opened.data()));
  EXPECT_EQ(opened, message);
  EXPECT_EQ(bob->decrypt(*sealed), message);
}

TEST(X25519, AllZeroSharedSecretIsRefused) {
  struct Case {
    const char* name;
    const char* peer;
  };
  // Points of small order: each makes the shared secret all zero for any private key.
  constexpr Case kCases[] = {
      {"zero", "0000000000000000000000000000000000000000000000000000000000000000"},
      {"one", "0100000000000000000000000000000000000000000000000000000000000000"},
      {"order 8", "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case, so the counts of 1 below do not include lines from an earlier
    // case.
    log::LogCapture capture;
    auto crypto = E2eCrypto::generate();
    ASSERT_TRUE(crypto.ok());
    EXPECT_FALSE(crypto->derive_shared_key(unhex(c.peer)));
    EXPECT_FALSE(crypto->is_ready());
    EXPECT_EQ(capture.count("ERROR", "E2E: Key agreement failed: Unspecified"), 1u);
    EXPECT_FALSE(crypto->encrypt(text("x")));
    // The private key went with the failed attempt.
    auto peer = E2eCrypto::generate();
    // This peer key is valid, so the refusal can only come from the spent private key. Trying
    // again after a failure takes a new E2eCrypto.
    EXPECT_FALSE(crypto->derive_shared_key(bytes_of(peer->public_key())));
    EXPECT_EQ(capture.count("ERROR", "E2E: Private key already consumed"), 1u);
  }
}

TEST(X25519, PeerKeyOfWrongLengthIsRefused) {
  for (std::size_t length : {0u, 31u, 33u}) {
    SCOPED_TRACE(length);
    log::LogCapture capture;
    auto crypto = E2eCrypto::generate();
    auto peer = E2eCrypto::generate();
    Bytes key = bytes_of(peer->public_key());
    // Shortens a real key to 0 or 31 bytes, or extends it to 33 with 0x42, so the length is what
    // makes it unacceptable.
    key.resize(length, 0x42);
    EXPECT_FALSE(crypto->derive_shared_key(key));
    EXPECT_FALSE(crypto->is_ready());
    // Comparing the whole list also proves that nothing else was logged. The text is the same as
    // for an all-zero secret.
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"ERROR tarnwick_viewer_lib::crypto: E2E: Key agreement failed: Unspecified"});
  }
}

// RFC 5869 test case 1, expanded to its 42 bytes.
TEST(Hkdf, Rfc5869TestCase1) {
  // 42 bytes are more than one 32-byte SHA-256 output, so the expansion needs a second block and
  // keeps just 10 bytes of it.
  Bytes okm(42);
  ASSERT_TRUE(crypto::hkdf_sha256(unhex("000102030405060708090a0b0c"), Bytes(22, 0x0b),
                                  unhex("f0f1f2f3f4f5f6f7f8f9"), okm));
  EXPECT_EQ(okm, unhex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
}

// McGrew and Viega's GCM test cases 13 to 15 (AES-256, 96-bit IV, no associated data).
TEST(AesGcm, KnownVectors) {
  struct Case {
    const char* name;
    const char* key;
    const char* iv;
    const char* plaintext;
    const char* ciphertext;
    const char* tag;
  };
  constexpr const char* kZeroKey = "0000000000000000000000000000000000000000000000000000000000000000";
  constexpr Case kCases[] = {
      {"13", kZeroKey, "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"14", kZeroKey, "000000000000000000000000", "00000000000000000000000000000000",
       "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {"15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
       "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
       "b094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes key = unhex(c.key), iv = unhex(c.iv), plaintext = unhex(c.plaintext);
    // These fixed-size spans do not check how much lies behind the pointer: a new case needs
    // exactly 64 hex digits of key and 24 of IV.
    auto gcm = crypto::AesGcm::create(std::span<const std::uint8_t, 32>(key.data(), 32));
    ASSERT_TRUE(gcm);
    const std::span<const std::uint8_t, 12> nonce(iv.data(), 12);
    // Twice with the same object: the reused context must start afresh for each message.
    for (int round = 0; round < 2; ++round) {
      Bytes ciphertext(plaintext.size());
      std::array<std::uint8_t, 16> tag{};
      // In case 13 the plaintext is empty, yet a full 16-byte tag must still come out.
      ASSERT_TRUE(gcm->seal(nonce, plaintext, ciphertext.data(), tag.data()));
      EXPECT_EQ(ciphertext, unhex(c.ciphertext));
      EXPECT_EQ(bytes_of(tag), unhex(c.tag));

      Bytes opened(ciphertext.size());
      EXPECT_TRUE(gcm->open(nonce, ciphertext, tag, opened.data()));
      EXPECT_EQ(opened, plaintext);
    }
  }
}

// Two peers that have exchanged keys, as viewer and agent.
class E2ePair : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use both objects
  // without checking them again.
  void SetUp() override {
    ASSERT_TRUE(viewer_.ok() && agent_.ok());
    ASSERT_TRUE(viewer_->derive_shared_key(bytes_of(agent_->public_key())));
    // viewer_ has already spent its private key at this point, but its public key must still be
    // readable.
    ASSERT_TRUE(agent_->derive_shared_key(bytes_of(viewer_->public_key())));
  }

  // Each test gets a new fixture, so keys are fresh and both send counters start at 0.
  Result<E2eCrypto> viewer_ = E2eCrypto::generate();
  Result<E2eCrypto> agent_ = E2eCrypto::generate();
};

TEST_F(E2ePair, SealAndOpenBothWays) {
  // The largest size does not fit in 16 bits, so a length cut to that width would show.
  const Bytes sizes_to_try[] = {text("\x01"), Bytes(1000, 0xAB), Bytes(70000, 0x5C)};
  for (const auto& message : sizes_to_try) {
    SCOPED_TRACE(message.size());
    auto to_agent = viewer_->encrypt(message);
    ASSERT_TRUE(to_agent);
    EXPECT_EQ(to_agent->size(), message.size() + kSealOverhead);
    EXPECT_EQ(agent_->decrypt(*to_agent), message);

    auto to_viewer = agent_->encrypt(message);
    ASSERT_TRUE(to_viewer);
    // decrypt_in_place works on its argument and shrinks it to the plaintext, so it gets a copy.
    Bytes in_place = *to_viewer;
    ASSERT_TRUE(viewer_->decrypt_in_place(in_place));
    EXPECT_EQ(in_place, message);
  }
}

TEST_F(E2ePair, NonceIsZeroPrefixAndLittleEndianCounter) {
  // send_counter() is the number the next seal will use, which is also how many seals were made so
  // far.
  EXPECT_EQ(viewer_->send_counter(), 0u);
  auto first = viewer_->encrypt(text("a"));
  auto second = viewer_->encrypt(text("b"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(Bytes(first->begin(), first->begin() + 12), Bytes(12, 0));
  Bytes expected_second(12, 0);
  // The first seal used counter 0, so the second carries 1 in the lowest counter byte, right after
  // the four-byte prefix.
  expected_second[4] = 0x01;
  EXPECT_EQ(Bytes(second->begin(), second->begin() + 12), expected_second);
  EXPECT_EQ(viewer_->send_counter(), 2u);

  // Counter bytes run from offset 4 upwards: 256 seals later, offset 5 carries the carry.
  Bytes sealed;
  // Counters 0 and 1 are gone, so i equals the counter each seal uses and the last one is 0x100:
  // byte 4 is 0x00 and byte 5 is 0x01. The buffer is reused, and each call must replace its
  // content, or the nonce read below would be an old one.
  for (int i = 2; i <= 0x100; ++i) ASSERT_TRUE(viewer_->encrypt_into(text("c"), sealed));
  Bytes expected(12, 0);
  expected[5] = 0x01;
  EXPECT_EQ(Bytes(sealed.begin(), sealed.begin() + 12), expected);
}

TEST_F(E2ePair, EmptyMessageSealsTo28BytesAndOpensEmpty) {
  auto sealed = viewer_->encrypt({});
  ASSERT_TRUE(sealed);
  // Nonce and tag alone: 12 + 16. This is also the shortest input that can open.
  EXPECT_EQ(sealed->size(), 28u);
  auto opened = agent_->decrypt(*sealed);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST_F(E2ePair, AnyChangedByteFailsToOpen) {
  const Bytes message = text("\x03key");
  auto sealed = viewer_->encrypt(message);
  ASSERT_TRUE(sealed);
  // The 4-byte message seals to 32 bytes, so the loop flips one bit in each byte of nonce,
  // ciphertext and tag in turn.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    SCOPED_TRACE(i);
    Bytes tampered = *sealed;
    tampered[i] ^= 0x01;
    EXPECT_FALSE(agent_->decrypt(tampered));
    EXPECT_FALSE(agent_->decrypt_in_place(tampered));
    // A failed decrypt_in_place must not shrink the buffer; only success changes its length.
    EXPECT_EQ(tampered.size(), sealed->size());
  }
  // Failed attempts leave the key usable.
  EXPECT_EQ(agent_->decrypt(*sealed), message);
}

TEST_F(E2ePair, ShortOrEmptyInputFailsToOpen) {
  // 27 is one byte short of a nonce and a tag, so there is no complete message to check.
  for (std::size_t length : {0u, 1u, 27u}) {
    SCOPED_TRACE(length);
    Bytes input(length, 0);
    EXPECT_FALSE(agent_->decrypt(input));
    EXPECT_FALSE(agent_->decrypt_in_place(input));
  }
}

TEST_F(E2ePair, SecondDeriveIsRefusedAndTheKeyStays) {
  // Starts after SetUp, so the lines logged by the two successful derivations are not in it.
  log::LogCapture capture;
  // Uses up counter 0 first. If the refused derivation reset the counter, the next message would
  // repeat that nonce under the same key, which breaks GCM's protection.
  ASSERT_TRUE(viewer_->encrypt(text("one")));
  auto other = E2eCrypto::generate();
  EXPECT_FALSE(viewer_->derive_shared_key(bytes_of(other->public_key())));
  EXPECT_EQ(capture.lines(),
            std::vector<std::string>{"ERROR tarnwick_viewer_lib::crypto: E2E: Private key already consumed"});
  EXPECT_TRUE(viewer_->is_ready());

  auto next = viewer_->encrypt(text("two"));
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)[4], 0x01);  // the counter went on
  // The agent never saw message "one", and the second still opens: the nonce travels with each
  // message, so the receiver need not count along.
  EXPECT_EQ(agent_->decrypt(*next), text("two"));
}

TEST(E2eCrypto, FreshObjectsDifferAndCannotSealYet) {
  auto a = E2eCrypto::generate();
  auto b = E2eCrypto::generate();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->public_key(), b->public_key());
  EXPECT_FALSE(a->is_ready());
  EXPECT_FALSE(a->encrypt(text("x")));
  // 40 bytes are long enough for a nonce and a tag, so the refusal comes from the missing key and
  // not from the length.
  EXPECT_FALSE(a->decrypt(Bytes(40, 0)));
}

TEST(E2eCrypto, SuccessfulDeriveLogsOnce) {
  log::LogCapture capture;
  auto a = E2eCrypto::generate();
  auto b = E2eCrypto::generate();
  // Only one side derives, so exactly one line is expected; generate() must log nothing.
  ASSERT_TRUE(a->derive_shared_key(bytes_of(b->public_key())));
  EXPECT_EQ(capture.lines(),
            std::vector<std::string>{"INFO tarnwick_viewer_lib::crypto: E2E: Shared key derived successfully"});
}

TEST(E2eCrypto, MovedObjectKeepsKeyAndCounter) {
  auto a = E2eCrypto::generate();
  auto b = E2eCrypto::generate();
  ASSERT_TRUE(a->derive_shared_key(bytes_of(b->public_key())));
  ASSERT_TRUE(b->derive_shared_key(bytes_of(a->public_key())));
  // Moves the counter off 0 before the object is moved, so a counter lost in the move would be
  // visible.
  ASSERT_TRUE(a->encrypt(text("x")));
  // Takes the object out of its Result by move; a is not used after this.
  E2eCrypto moved = std::move(a).value();
  auto sealed = moved.encrypt(text("y"));
  ASSERT_TRUE(sealed);
  EXPECT_EQ((*sealed)[4], 0x01);
  EXPECT_EQ(b->decrypt(*sealed), text("y"));
}

// The same vector the development server's agent is pinned to, so both ends agree.
TEST(ShortCodeTest, MatchesThePinnedVector) {
  Bytes viewer(32);
  Bytes agent(32);
  // The viewer's key becomes 00 to 1F and the agent's 20 to 3F, so the two inputs differ in every
  // byte.
  for (std::uint8_t i = 0; i < 32; ++i) {
    viewer[i] = i;
    agent[i] = static_cast<std::uint8_t>(0x20 + i);
  }
  EXPECT_EQ(crypto::short_code(viewer, agent).value(), "6640 5886 1584 4706");
  // This vector starts with 00: leading zeros must be kept so that the code has four groups of
  // four digits.
  EXPECT_EQ(crypto::short_code(Bytes(32, 0x06), Bytes(32, 0xF9)).value(), "0042 1912 4046 6072");
}

}  // namespace
}  // namespace velmora
