// The token table: model output ids to text and back, read from "tokens.txt"
// or from the same text held in memory.
#ifndef TOVANA_CSRC_SYMBOL_TABLE_H_
#define TOVANA_CSRC_SYMBOL_TABLE_H_

#include <cstdint>
#include <istream>
#include <string>
#include <unordered_map>

namespace tovana {

class SymbolTable {
 public:
  // An empty table.
  SymbolTable() = default;

  // With `is_file`, `source` is a UTF-8 path; otherwise it is the text of a
  // token file. Lines are "symbol id" or just "id" (for the symbol " ");
  // empty lines are skipped; the first occurrence of a symbol or an id wins.
  // A file that does not exist gives an empty table; one that exists but
  // cannot be read throws std::runtime_error. A line with text after the id
  // ends the process.
  SymbolTable(const std::string &source, bool is_file);

  // The symbol of `id`, or "" when the table does not hold it. Outside
  // byte-level vocabularies a leading U+2581 becomes a space, and byte tokens
  // "<0xHH>" at their expected ids become the byte itself.
  std::string GetSymbol(int32_t id) const;

  // The id of `symbol`, or -1 when the table does not hold it.
  int32_t GetId(const std::string &symbol) const;

  bool Contains(const std::string &symbol) const;
  bool Contains(int32_t id) const;

  // `text` unchanged unless this is a byte-level BPE vocabulary; then the
  // pieces are turned back into the bytes they stand for and U+2581 into a
  // word-separating space. Pieces that cannot be placed are logged and dropped.
  std::string DecodeByteBpe(const std::string &text) const;

  // The vocabulary is byte-level BPE (see ByteToCharTable in csrc/bbpe.h).
  bool IsByteBpe() const { return is_bbpe_; }
  // The table holds "<0x00>".."<0xFF>" at consecutive ids from ByteOffset().
  bool HasByteTokens() const { return has_byte_tokens_; }
  int32_t ByteOffset() const { return byte_offset_; }
  // Number of distinct ids.
  int32_t NumSymbols() const { return static_cast<int32_t>(id2sym_.size()); }

 private:
  void InitFromStream(std::istream &is);
  void ReadTokens(std::istream &is);

  std::unordered_map<std::string, int32_t> sym2id_;
  std::unordered_map<int32_t, std::string> id2sym_;
  bool has_byte_tokens_ = false;
  int32_t byte_offset_ = 0;
  bool is_bbpe_ = false;
};

// Every back end calls this while the recognizer is created: a table that
// lacks an id the model can emit (0 .. vocab_size - 1) throws
// std::runtime_error naming both sizes; extra entries log one warning line.
void CheckTokenTable(const SymbolTable &table, int32_t vocab_size);

}  // namespace tovana

#endif  // TOVANA_CSRC_SYMBOL_TABLE_H_
