/*
 * Pins the two lookup tables of byte-level BPE: one gives each of the 256 byte values a character,
 * the other turns that character back into the byte. Known pairs are checked first, then the whole
 * byte range is walked to show that the tables invert each other, and last a two-byte UTF-8 letter
 * is encoded one byte at a time.
 */
#include "csrc/bbpe.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "csrc/text-utils.h"

namespace tovana {
namespace {

TEST(BbpeTest, KnownEntriesMapBothWays) {
  struct Case {
    uint8_t byte;
    char32_t cp;
  } cases[] = {
      {0x00, 0x100}, {0x0A, 0x10A}, {0x1F, 0x11F}, {0x20, 0x20},   {0x41, 0x41},
      {0x7E, 0x7E},  {0x7F, 0x120}, {0x90, 0x131}, {0x91, 0x134}, {0x9B, 0x13E},
      {0x9C, 0x141}, {0xA3, 0x148}, {0xA4, 0x14A}, {0xD8, 0x17E}, {0xD9, 0x180},
      {0xFF, 0x1A6},
  };
  // The pairs sit at the edges of gaps in the code points: 0x90 gives U+0131, but 0x91 gives
  // U+0134, as U+0132 and U+0133 are skipped.
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    const std::string ch = Utf32ToUtf8(std::u32string(1, c.cp));
    EXPECT_EQ(ByteToCharTable().at(c.byte), ch);
    EXPECT_EQ(CharToByteTable().at(ch), c.byte);
  }
}

TEST(BbpeTest, TablesAreInverseAndUseOnlyByteLevelCharacters) {
  const auto &to_char = ByteToCharTable();
  const auto &to_byte = CharToByteTable();
  ASSERT_EQ(to_char.size(), 256u);
  // One more entry than there are bytes, because both the space and "⁇" decode to 0x20.
  ASSERT_EQ(to_byte.size(), 257u);

  std::set<std::string> seen;
  for (int b = 0; b < 256; ++b) {
    const std::string &ch = to_char.at(static_cast<uint8_t>(b));
    EXPECT_TRUE(seen.insert(ch).second) << "duplicate character for byte " << b;
    EXPECT_EQ(to_byte.at(ch), b);
    if (b >= 32 && b <= 126) {
      EXPECT_EQ(ch, std::string(1, static_cast<char>(b)));
    } else {
      // Two bytes led by C4..C6: the token table's byte-level test relies on it.
      ASSERT_EQ(ch.size(), 2u) << b;
      const unsigned char lead = static_cast<unsigned char>(ch[0]);
      EXPECT_GE(lead, 0xC4);
      EXPECT_LE(lead, 0xC6);
      const char32_t cp = Utf8ToUtf32(ch)[0];
      for (char32_t skipped : {0x132, 0x133, 0x13F, 0x140, 0x149, 0x17F}) {
        EXPECT_NE(cp, skipped);
      }
    }
  }
  EXPECT_EQ(to_byte.at("\xE2\x81\x87"), 0x20);  // "⁇"
  EXPECT_EQ(to_byte.at(" "), 0x20);
}

TEST(BbpeTest, EncodesUtf8TextBytewise) {
  std::string encoded;
  for (char c : std::string("é")) encoded += ByteToCharTable().at(static_cast<uint8_t>(c));
  EXPECT_EQ(encoded, "ũŏ");  // U+0169 for 0xC3, U+014F for 0xA9
}

}  // namespace
}  // namespace tovana
