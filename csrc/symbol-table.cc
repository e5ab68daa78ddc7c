#include "csrc/symbol-table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "csrc/bbpe.h"
#include "csrc/file-utils.h"
#include "csrc/macros.h"
#include "csrc/text-utils.h"

namespace tovana {

namespace {

// U+2581, the word-start mark of subword vocabularies.
constexpr char kMark[] = "\xE2\x96\x81";
constexpr size_t kMarkSize = 3;

// Characters of the byte-level tables are ASCII or two bytes led by C4..C6.
constexpr unsigned char kLargestByteBpeByte = 0xC6;

bool HasMarkAt(const std::string &s, size_t pos) {
  return s.size() >= pos + kMarkSize && s.compare(pos, kMarkSize, kMark) == 0;
}

// Printable in the "C" classification: 0x20..0x7E.
bool IsPrintableByte(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return b >= 0x20 && b <= 0x7E;
}

// `s` is a symbol after its first mark: further leading marks are allowed,
// the rest must use only bytes of the byte-level characters.
bool HasOnlyByteBpeChars(const std::string &s) {
  size_t pos = 0;
  while (HasMarkAt(s, pos)) pos += kMarkSize;
  for (; pos < s.size(); ++pos) {
    if (static_cast<unsigned char>(s[pos]) > kLargestByteBpeByte) return false;
  }
  return true;
}

// All symbols are written in byte-level characters, and at least one uses a
// character with lead byte C6 (so plain Latin-1-ish vocabularies do not pass).
bool IsByteBpeVocabulary(const std::unordered_map<std::string, int32_t> &sym2id) {
  unsigned char largest = 0;
  for (const auto &entry : sym2id) {
    const std::string &sym = entry.first;
    size_t from = 0;
    if (HasMarkAt(sym, 0)) {
      if (!HasOnlyByteBpeChars(sym.substr(kMarkSize))) return false;
      from = kMarkSize;
    } else {
      for (char c : sym) {
        if (static_cast<unsigned char>(c) > kLargestByteBpeByte) return false;
      }
    }
    for (size_t k = from; k < sym.size(); ++k) {
      const unsigned char b = static_cast<unsigned char>(sym[k]);
      if (b > largest) largest = b;
    }
  }
  return largest == kLargestByteBpeByte;
}

}  // namespace

SymbolTable::SymbolTable(const std::string &source, bool is_file) {
  if (!is_file) {
    std::istringstream is(source);
    InitFromStream(is);
    return;
  }
  // A missing token file is reported by the configuration's validation;
  // here it just gives an empty table.
  if (!FileExists(source)) return;
  std::ifstream is = OpenInputFile(source);
  if (!is.is_open()) {
    throw std::runtime_error("Cannot open the token file '" + source + "': " +
                             std::strerror(errno));
  }
  InitFromStream(is);
  if (is.bad()) {
    throw std::runtime_error("Cannot read the token file '" + source + "'");
  }
}

void SymbolTable::InitFromStream(std::istream &is) {
  ReadTokens(is);
  is_bbpe_ = IsByteBpeVocabulary(sym2id_);

  auto first = sym2id_.find("<0x00>");
  auto last = sym2id_.find("<0xFF>");
  if (first != sym2id_.end() && last != sym2id_.end() &&
      static_cast<int64_t>(last->second) - first->second == 255) {
    has_byte_tokens_ = true;
    byte_offset_ = first->second;
  }
}

void SymbolTable::ReadTokens(std::istream &is) {
  std::string line;
  while (std::getline(is, line)) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty()) continue;

    std::istringstream fields(trimmed);
    fields.imbue(std::locale::classic());
    std::string sym;
    fields >> sym;
    int32_t id = 0;
    if (fields.eof()) {
      // Only an id: the symbol is a space, which a trimmed line cannot show.
      id = static_cast<int32_t>(std::strtol(sym.c_str(), nullptr, 10));
      sym = " ";
    } else if (!(fields >> id) || !fields.eof()) {
      TOVANA_FATAL("Error: %s", trimmed.c_str());
    }
    sym2id_.emplace(sym, id);
    id2sym_.emplace(id, sym);
  }
}

std::string SymbolTable::GetSymbol(int32_t id) const {
  auto it = id2sym_.find(id);
  if (it == id2sym_.end()) return std::string();
  std::string s = it->second;

  if (!is_bbpe_ && s.size() > 2 && HasMarkAt(s, 0)) s.replace(0, kMarkSize, " ");

  if (has_byte_tokens_ && s.size() == 6 && s.compare(0, 3, "<0x") == 0 && s[5] == '>') {
    const int64_t value = static_cast<int64_t>(id) - byte_offset_;
    if (value >= 0 && value <= 255) {
      char hex[3];
      std::snprintf(hex, sizeof(hex), "%02X", static_cast<unsigned>(value));
      if (s.compare(3, 2, hex) == 0) s.assign(1, static_cast<char>(value));
    }
  }
  return s;
}

int32_t SymbolTable::GetId(const std::string &symbol) const {
  auto it = sym2id_.find(symbol);
  return it == sym2id_.end() ? -1 : it->second;
}

bool SymbolTable::Contains(const std::string &symbol) const { return sym2id_.count(symbol) != 0; }

bool SymbolTable::Contains(int32_t id) const { return id2sym_.count(id) != 0; }

std::string SymbolTable::DecodeByteBpe(const std::string &text) const {
  if (!is_bbpe_) return text;
  const auto &char_to_byte = CharToByteTable();
  std::string out;
  for (const std::string &piece : SplitUtf8(text)) {
    if (piece == kMark) {
      // No space at the start, none doubled, none after a multi-byte character.
      if (!out.empty() && out.back() != ' ' && IsPrintableByte(out.back())) out.push_back(' ');
      continue;
    }
    auto it = char_to_byte.find(piece);
    if (it != char_to_byte.end()) {
      out.push_back(static_cast<char>(it->second));
    } else if (!piece.empty() && IsPrintableByte(piece[0])) {
      out += piece;
    } else {
      TOVANA_LOGE("Skip OOV: %s from %s", piece.c_str(), text.c_str());
    }
  }
  return out;
}

void CheckTokenTable(const SymbolTable &table, int32_t vocab_size) {
  const int32_t n = table.NumSymbols();
  for (int32_t id = 0; id < vocab_size; ++id) {
    if (!table.Contains(id)) {
      throw std::runtime_error("The token table has " + std::to_string(n) +
                               " entries, but the model's vocabulary has " +
                               std::to_string(vocab_size) + " tokens (id " +
                               std::to_string(id) +
                               " is missing): the table does not belong to this model");
    }
  }
  if (n > vocab_size) {
    TOVANA_LOGE(
        "The token table has %d entries, but the model's vocabulary has %d tokens: the "
        "extra entries are never used",
        n, vocab_size);
  }
}

}  // namespace tovana
