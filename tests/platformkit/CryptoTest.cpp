// Sealing and opening with the kit's crypto; any change to a sealed message fails it.
#include <gtest/gtest.h>

#include "platformkit/internal/PZBase64.h"
#include "platformkit/internal/PZCrypto.h"

namespace platformkit {
namespace {

using platform::Data;

// Copies the characters of the text into a byte buffer, with no terminator added.
Data bytes(const std::string& text) {
  return Data(text.begin(), text.end());
}

TEST(CryptoTest, SealsAndOpensWithAndWithoutAssociatedData) {
  const auto crypto = PZCrypto::withMasterKey(PZCrypto::makeMasterKey());
  ASSERT_TRUE(crypto);
  for (const std::size_t length : {0u, 1u, 15u, 16u, 17u, 100u}) {
    const Data message(length, 'm');
    // Every length is sealed once with no associated data and once with "context", and each is
    // opened with the same choice it was sealed with.
    for (const auto& associated : {std::optional<Data>(), std::optional<Data>(bytes("context"))}) {
      const auto sealed = crypto->encrypt(message, associated);
      ASSERT_TRUE(sealed);
      const auto raw = PZBase64::decodeAsData(*sealed);
      // The decoded length is 49 bytes plus the message rounded up to the next multiple of 16,
      // with a whole extra block when it is already a multiple: lengths 0 and 15 give 65, 16 and
      // 17 give 81, and 100 gives 161.
      EXPECT_EQ(raw->size(), 49 + (length / 16 + 1) * 16) << length;
      EXPECT_EQ(crypto->decrypt(*sealed, associated), message);
    }
  }
}

TEST(CryptoTest, TamperedMessagesFail) {
  const auto crypto = PZCrypto::withMasterKey(PZCrypto::makeMasterKey());
  const auto other = PZCrypto::withMasterKey(PZCrypto::makeMasterKey());
  const Data associated = bytes("context");
  const std::string sealed = *crypto->encrypt(bytes("a short message"), associated);
  const Data raw = *PZBase64::decodeAsData(sealed);
  // Copies the sealed bytes, toggles the lowest bit of one byte and encodes them again, so each
  // case differs from the sealed message in exactly one byte.
  const auto flip = [&](std::size_t at) {
    Data changed = raw;
    changed[at] ^= 0x01;
    return *PZBase64::encodeData(changed);
  };
  struct Case {
    const char* name;
    std::string message;
    std::optional<Data> associated;
  };
  // The case labels put the version at byte 0, the tag at byte 5 and the vector at byte 40. The
  // cut cases keep 48 bytes, or 49 bytes plus 15 bytes of cipher text, which is less than one
  // block of 16.
  const std::vector<Case> cases = {
      {"version", flip(0), associated},
      {"tag", flip(5), associated},
      {"vector", flip(40), associated},
      {"cipher text", flip(raw.size() - 1), associated},
      {"other associated data", sealed, bytes("other")},
      {"no associated data", sealed, std::nullopt},
      {"48 bytes", *PZBase64::encodeData(Data(raw.begin(), raw.begin() + 48)), associated},
      {"49 + 15 bytes", *PZBase64::encodeData(Data(raw.begin(), raw.begin() + 64)), associated},
      {"not Base64 at all", "!!!!", associated},
  };
  for (const auto& c : cases) EXPECT_FALSE(crypto->decrypt(c.message, c.associated)) << c.name;
  // A crypto built from a second, separately made master key must not open the message.
  EXPECT_FALSE(other->decrypt(sealed, associated));
  // The untouched message still opens, so the failures above come from the changes and not from a
  // bad seal.
  EXPECT_TRUE(crypto->decrypt(sealed, associated));
}

TEST(CryptoTest, MasterKeysOfAnotherVersionOrTooShortGiveNoKeys) {
  // The first byte is 2, and the test expects a master key of another version to give no crypto at
  // all.
  const Data versionTwo{2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_FALSE(PZCrypto::withMasterKey(*PZBase64::encodeData(versionTwo)));
  EXPECT_FALSE(PZCrypto::withMasterKey(""));
  // A 3-byte key of the accepted version still yields a crypto, but sealing with it fails.
  const auto shortKey = PZCrypto::withMasterKey(*PZBase64::encodeData(Data{1, 2, 3}));
  ASSERT_TRUE(shortKey);
  EXPECT_FALSE(shortKey->encrypt(bytes("x"), std::nullopt));
}

// Missing padding is accepted, a line break inside the text is skipped, and an absent input gives
// an absent result.
TEST(CryptoTest, Base64PadsShortTextAndSkipsForeignCharacters) {
  EXPECT_EQ(PZBase64::decodeAsString(std::string("YWJj")), std::optional<std::string>("abc"));
  EXPECT_EQ(PZBase64::decodeAsString(std::string("YWI")), std::optional<std::string>("ab"));
  EXPECT_EQ(PZBase64::decodeAsString(std::string("YW\nJj")), std::optional<std::string>("abc"));
  EXPECT_EQ(PZBase64::encodeString(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace platformkit
