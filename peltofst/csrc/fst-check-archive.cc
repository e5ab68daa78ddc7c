// The archive walk of the checked reader: STTable and STList archives read
// entry by entry from the file, at the file's own positions, each entry by
// the checked reader of single FSTs.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "fst/extensions/far/stlist.h"
#include "fst/extensions/far/sttable.h"
#include "peltofst/csrc/fst-check-internal.h"
#include "peltofst/csrc/fst-check.h"

namespace peltofst {

namespace {

using fst::StdArc;

const char *const kNotAnArchive = "not an FST archive, or it cannot be opened";
const char *const kDamagedEntry = "a damaged or truncated entry";
const char *const kNoFsts = "it holds no FSTs";

// Reads a span of a file's bytes at the file's own positions. An STTable
// entry read through it ends where its index says the next one begins (an
// STList entry, whose end only its own bytes tell, is served the rest of the
// file), and the aligned sections of a constant FST, which OpenFst places by
// stream position from the start of the archive, are found where its writer
// put them. Short reads go
// through one buffer, filled from the whole file whatever the span, so that
// one fill serves every small entry it holds; a seek elsewhere (the
// measuring passes ask for the end) keeps it for a seek back. Long reads
// (the arrays of a constant FST) go straight into their destination.
class FileSpanBuf : public std::streambuf {
 public:
  // Reads the file's first `size` bytes; the span is all of them.
  FileSpanBuf(std::filebuf *file, int64_t size)
      : file_(*file), size_(size), begin_(0), end_(size), buffer_(new char[kBufferSize]) {}

  std::filebuf *File() const { return &file_; }
  int64_t Size() const { return size_; }

  // Serves [begin, end) from here on, standing at `begin`.
  void SetSpan(int64_t begin, int64_t end) {
    begin_ = begin;
    end_ = end;
    if (!Attach(begin)) Detach(begin);
  }

 protected:
  int_type underflow() override {
    const int64_t pos = Position();
    if (pos >= window_ + filled_ || !Attach(pos)) {
      window_ = pos;
      filled_ = ReadAt(pos, buffer_.get(), kBufferSize, size_);
      Attach(pos);
    }
    return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
  }

  std::streamsize xsgetn(char *s, std::streamsize n) override {
    std::streamsize done = 0;
    if (gptr() != nullptr) {
      done = std::min<std::streamsize>(n, egptr() - gptr());
      std::copy(gptr(), gptr() + done, s);
      gbump(static_cast<int>(done));
    }
    if (n - done < kBufferSize) return done + std::streambuf::xsgetn(s + done, n - done);
    const int64_t pos = Position();
    const std::streamsize got = ReadAt(pos, s + done, n - done, end_);
    Detach(pos + got);
    return done + got;
  }

  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override {
    const int64_t base = dir == std::ios_base::beg   ? 0
                         : dir == std::ios_base::cur ? Position()
                                                     : end_;
    return seekpos(pos_type(base + off), which);
  }

  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    const int64_t at = pos;
    if (!(which & std::ios_base::in) || at < begin_ || at > end_) return pos_type(off_type(-1));
    if (!Attach(at)) Detach(at);
    return pos;
  }

 private:
  static constexpr std::streamsize kBufferSize = 1 << 16;

  int64_t Position() const { return eback() ? window_ + (gptr() - eback()) : detached_; }

  // Reads on from `pos` in the buffer when it holds `pos`, up to the span's
  // end at most.
  bool Attach(int64_t pos) {
    if (pos < window_ || pos > window_ + filled_ || pos < begin_ || pos > end_) return false;
    char *b = buffer_.get();
    setg(b, b + (pos - window_), b + std::min(filled_, end_ - window_));
    return true;
  }

  // Stands at `pos` outside the buffer, which is kept.
  void Detach(int64_t pos) {
    setg(nullptr, nullptr, nullptr);
    detached_ = pos;
  }

  // Up to `n` bytes at `pos`, never past `limit`.
  std::streamsize ReadAt(int64_t pos, char *s, std::streamsize n, int64_t limit) {
    n = std::min<int64_t>(n, limit - pos);
    if (n <= 0) return 0;
    try {
      if (file_.pubseekpos(pos, std::ios_base::in) != std::streampos(pos)) return 0;
      return std::max<std::streamsize>(file_.sgetn(s, n), 0);
    } catch (const std::exception &) {
      return 0;  // the file buffer throws where reading fails (a directory)
    }
  }

  std::filebuf &file_;
  const int64_t size_;
  int64_t begin_, end_;  // the span
  int64_t window_ = 0;  // the file position of the buffer's first byte
  int64_t filled_ = 0;  // the bytes the buffer holds
  int64_t detached_ = 0;  // the position while the get area is unset
  std::unique_ptr<char[]> buffer_;  // not cleared: only what was read is served
};

const char *const kDamagedKey = "a damaged or truncated entry key";
const char *const kDamagedIndex = "a damaged archive index";

using Fsts = std::vector<std::unique_ptr<fst::Fst<StdArc>>>;

// Reads the archive entry's FST at the read position of `is` with the
// checked reader, measured against the bytes left in the stream, adds it to
// `read` and leaves `is` after it.
std::string ReadEntry(std::istream &is, Fsts *read) {
  int64_t end = -1;
  CheckedFst checked = ReadChecked(is, StoredProperties::kRecomputeAll, &end);
  if (!checked.fst) {
    return std::string(kDamagedEntry) + ": " +
           (checked.failure == CheckedFst::kHeader ? "no FST header" : checked.why);
  }
  read->push_back(std::move(checked.fst));
  is.clear();
  return is.seekg(end) ? "" : kDamagedEntry;
}

// STList: key, FST, key, FST, ..., then an empty key.
std::string ReadSTList(std::istream &is, Fsts *read) {
  for (;;) {
    const int32_t key_length = SkipKey(is);
    if (key_length < 0) return kDamagedKey;
    if (key_length == 0) break;
    const std::string why = ReadEntry(is, read);
    if (!why.empty()) return why;
  }
  return read->empty() ? kNoFsts : "";
}

// STTable: the entries, then their positions, then (the last 8 bytes) their
// count. OpenFst's own reader reads the entries one after another from the
// first position; an archive it would read otherwise than its index says is
// refused: each entry must end where the next begins, and the last where the
// index begins. Each is read through `buf`, the archive's buffer, bounded to
// the bytes up to there. The index is read in order through a buffer of its
// own as the entries are read: its stated count is never allocated.
std::string ReadSTTable(FileSpanBuf *buf, Fsts *read) {
  const int64_t kHeader = 8;  // magic number and version
  const int64_t kWord = sizeof(int64_t);
  const int64_t size = buf->Size();
  std::istream is(buf);
  int64_t n = -1;
  if (size < kHeader + kWord || !is.seekg(size - kWord) ||
      !is.read(reinterpret_cast<char *>(&n), kWord) || n < 0 ||
      n > (size - kHeader - kWord) / kWord) {
    return "truncated archive";
  }
  const int64_t index_start = size - kWord - n * kWord;
  // No entries: the index starts right after the header, or the bytes
  // between belong to nothing (a damaged or cut archive).
  if (n == 0) return index_start == kHeader ? kNoFsts : "truncated archive";
  FileSpanBuf index_buf(buf->File(), size - kWord);
  index_buf.SetSpan(index_start, size - kWord);
  std::istream index(&index_buf);
  auto next_position = [&](int64_t *pos) {
    return index.read(reinterpret_cast<char *>(pos), kWord) && *pos >= kHeader &&
           *pos < index_start;
  };
  int64_t begin = 0;
  if (!next_position(&begin)) return "truncated archive";
  for (int64_t i = 0; i < n; ++i) {
    int64_t next = index_start;  // where the last entry must end
    if (i + 1 < n && !next_position(&next)) return "truncated archive";
    if (next < begin) return kDamagedIndex;
    buf->SetSpan(begin, next);
    is.clear();
    if (SkipKey(is) < 0) return kDamagedKey;
    const std::string why = ReadEntry(is, read);
    if (!why.empty()) return why;
    // The last entry may be followed by padding before the index.
    if (i + 1 < n && is.tellg() != next) return kDamagedEntry;
    begin = next;
  }
  return "";
}

}  // namespace

std::string ReadCheckedArchive(const std::string &far,
                               std::vector<std::unique_ptr<fst::Fst<StdArc>>> *fsts) {
  // Each entry is measured on the file, then read from it by the checked
  // reader through a stream that ends where the entry may end: what it hands
  // on is checked in memory, even when the file changes meanwhile, and only
  // the FSTs are held, never the file's bytes. No reader of OpenFst's holds
  // the file (its archive readers believe every key length and count, and
  // leave the file open when they fail while opening).
  std::filebuf file;
  if (!file.open(far, std::ios_base::in | std::ios_base::binary)) return kNotAnArchive;
  // A directory opens, and tells a size it does not have; its first read
  // fails, as does any read past what a file holds.
  const int64_t size = file.pubseekoff(0, std::ios_base::end, std::ios_base::in);
  if (size < 0) return kNotAnArchive;
  FileSpanBuf whole(&file, size);
  std::istream is(&whole);
  int32_t magic = 0, version = 0;
  if (!is.read(reinterpret_cast<char *>(&magic), sizeof(magic))) return kNotAnArchive;
  Fsts read;
  std::string why;
  if (magic != fst::kSTTableMagicNumber && magic != fst::kSTListMagicNumber) {
    // A single FST, which ends where the file does.
    is.seekg(0);
    CheckedFst checked = ReadChecked(is, StoredProperties::kRecomputeAll);
    if (checked.failure == CheckedFst::kHeader) return kNotAnArchive;
    if (!checked.fst) return std::string(kDamagedEntry) + ": " + checked.why;
    read.push_back(std::move(checked.fst));
  } else {
    if (!is.read(reinterpret_cast<char *>(&version), sizeof(version)) ||
        version != (magic == fst::kSTListMagicNumber ? fst::kSTListFileVersion
                                                     : fst::kSTTableFileVersion)) {
      return "unsupported archive version";
    }
    why = magic == fst::kSTListMagicNumber ? ReadSTList(is, &read)
                                           : ReadSTTable(&whole, &read);
  }
  if (!why.empty()) return why;
  for (auto &f : read) fsts->push_back(std::move(f));
  return "";
}

}  // namespace peltofst
