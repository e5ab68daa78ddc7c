// Character tables of byte-level BPE vocabularies: every byte value is written
// as one printable character, so any byte string can be spelled with pieces.
#ifndef TOVANA_CSRC_BBPE_H_
#define TOVANA_CSRC_BBPE_H_

#include <cstdint>
#include <string>
#include <unordered_map>

namespace tovana {

// Byte -> one UTF-8 character (256 entries). Bytes 32..126 stand for
// themselves; all others map, in order, to code points from U+0100 upward.
// Every character is printable ASCII or two bytes with lead byte C4..C6.
const std::unordered_map<uint8_t, std::string> &ByteToCharTable();

// The inverse of ByteToCharTable, plus "⁇" (U+2047) -> 0x20.
const std::unordered_map<std::string, uint8_t> &CharToByteTable();

}  // namespace tovana

#endif  // TOVANA_CSRC_BBPE_H_
