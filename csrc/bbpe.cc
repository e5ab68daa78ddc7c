#include "csrc/bbpe.h"

#include <string>

#include "csrc/text-utils.h"

namespace tovana {

namespace {

bool StandsForItself(int byte) { return byte >= 32 && byte <= 126; }

// Code points left out of the mapping, so that the characters of bytes
// outside 32..126 are all plain letters.
bool IsSkippedCodePoint(char32_t cp) {
  return cp == 0x132 || cp == 0x133 || cp == 0x13F || cp == 0x140 || cp == 0x149 ||
         cp == 0x17F;
}

std::unordered_map<uint8_t, std::string> BuildByteToChar() {
  std::unordered_map<uint8_t, std::string> table;
  char32_t next = 0x100;
  for (int byte = 0; byte < 256; ++byte) {
    char32_t cp;
    if (StandsForItself(byte)) {
      cp = static_cast<char32_t>(byte);
    } else {
      while (IsSkippedCodePoint(next)) ++next;
      cp = next++;
    }
    table.emplace(static_cast<uint8_t>(byte), Utf32ToUtf8(std::u32string(1, cp)));
  }
  return table;
}

std::unordered_map<std::string, uint8_t> BuildCharToByte() {
  std::unordered_map<std::string, uint8_t> table;
  for (const auto &entry : ByteToCharTable()) table.emplace(entry.second, entry.first);
  // Some vocabularies write an unknown piece as "⁇"; read it as a space.
  table.emplace("\xE2\x81\x87", static_cast<uint8_t>(0x20));
  return table;
}

}  // namespace

const std::unordered_map<uint8_t, std::string> &ByteToCharTable() {
  static const std::unordered_map<uint8_t, std::string> table = BuildByteToChar();
  return table;
}

const std::unordered_map<std::string, uint8_t> &CharToByteTable() {
  static const std::unordered_map<std::string, uint8_t> table = BuildCharToByte();
  return table;
}

}  // namespace tovana
