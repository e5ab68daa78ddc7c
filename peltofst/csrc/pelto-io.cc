/*
 * Turns an input name into an open std::istream. The shape of the name picks one of four
 * implementations, which Input creates, owns and replaces when it is opened again. Each
 * implementation expects Open(), then Stream(), then Close(), and raises an error through
 * PELTOFST_ERR when that order is broken, whereas Input::Close() with nothing open just returns 0.
 * Offset names are split into path and number before the file is opened, and command output is
 * read through a buffer that wraps a stdio handle.
 */
#include "peltofst/csrc/pelto-io.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

#include "peltofst/csrc/log.h"
#include "peltofst/csrc/text-utils.h"

namespace peltofst {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Option words before the first ':' of a table specifier, split at ',' and
// ' ' with empty pieces kept. False when there is no ':' or the name ends in
// white space.
bool SpecifierOptions(const std::string &name, std::vector<std::string> *pieces,
                      std::string *rest) {
  const size_t colon = name.find(':');
  if (colon == std::string::npos) return false;
  // back() is valid here, because a name in which ':' was found is not empty.
  if (IsBlank(name.back())) return false;
  // Keeping the empty pieces makes both callers reject stray separators: "ark, t:x" splits into
  // "ark", "" and "t", and "" is not an accepted option word.
  SplitStringToVector(name.substr(0, colon), ", ", false, pieces);
  *rest = name.substr(colon + 1);
  return true;
}

// A read-only stream buffer over a stdio handle. It counts the bytes handed
// out, so tellg() works on a pipe (OpenFst asks for the position when it
// aligns constant FSTs).
class StdioReadBuf : public std::streambuf {
 public:
  explicit StdioReadBuf(FILE *f) : f_(f) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // Adds the size of the used-up buffer before setg() replaces it. The first call adds 0 since
    // the pointers are still null, and repeated calls at end of input add 0 because the last
    // setg() left an empty area, so the position stays right.
    consumed_ += egptr() - eback();
    const size_t n = std::fread(buf_, 1, sizeof(buf_), f_);
    setg(buf_, buf_, buf_ + n);
    if (n == 0) return traits_type::eof();
    return traits_type::to_int_type(*gptr());
  }

  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override {
    // Only the query "where am I" is answered, as a pipe cannot be repositioned. After one full
    // buffer of 65536 bytes and 10 bytes of the next, the result is 65546; a real move gets -1,
    // the stream library's failure value.
    if (off == 0 && dir == std::ios_base::cur && (which & std::ios_base::in)) {
      return pos_type(static_cast<off_type>(consumed_ + (gptr() - eback())));
    }
    return pos_type(off_type(-1));
  }

 private:
  FILE *f_;
  char buf_[65536];
  uint64_t consumed_ = 0;
};

}  // namespace

bool ClassifyReadSpecifier(const std::string &name) {
  std::vector<std::string> pieces;
  std::string rest;
  if (!SpecifierOptions(name, &pieces, &rest)) return false;
  int32_t num_tables = 0;
  for (const std::string &p : pieces) {
    if (p == "ark" || p == "scp") {
      // A read specifier names exactly one table, so "ark,scp:x" is refused here although
      // ClassifyWriteSpecifier() can accept that pair.
      if (++num_tables > 1) return false;
    } else if (p != "b" && p != "t" && p != "o" && p != "no" && p != "p" && p != "np" &&
               p != "s" && p != "ns" && p != "cs" && p != "ncs" && p != "bg") {
      return false;
    }
  }
  return num_tables == 1;
}

bool ClassifyWriteSpecifier(const std::string &name) {
  std::vector<std::string> pieces;
  std::string rest;
  if (!SpecifierOptions(name, &pieces, &rest)) return false;
  bool ark = false, scp = false;
  for (const std::string &p : pieces) {
    if (p == "ark") {
      if (ark || scp) return false;  // repeated, or "scp" before "ark"
      ark = true;
    } else if (p == "scp") {
      if (scp) return false;
      scp = true;
    } else if (p != "b" && p != "t" && p != "f" && p != "nf" && p != "p") {
      return false;
    }
  }
  // With both words the part after ':' must hold two names, as in "ark,scp:a.ark,a.scp", so a
  // comma is required there.
  if (ark && scp) return rest.find(',') != std::string::npos;
  return ark || scp;
}

InputType ClassifyRxfilename(const std::string &rxfilename) {
  const std::string &c = rxfilename;
  // The order of these tests matters. The empty name has to leave first because front() and back()
  // below need a character, and both '|' tests come before the blank test, so " cat x |" is still
  // a pipe despite its leading space.
  if (c.empty() || c == "-") return kStandardInput;
  if (c.front() == '|') return kNoInput;  // an output pipe
  if (c.back() == '|') return kPipeInput;
  if (IsBlank(c.front()) || IsBlank(c.back())) return kNoInput;
  // Has to run before the offset test below: "ark:12" also ends in a colon and digits and would
  // otherwise be taken for byte 12 of a file "ark".
  if ((c.front() == 'a' || c.front() == 's') && c.find(':') != std::string::npos &&
      (ClassifyWriteSpecifier(c) || ClassifyReadSpecifier(c))) {
    return kNoInput;
  }
  if (IsDigit(c.back())) {
    // Steps back over the trailing digits to the character before them. "file:123" stops at ':'
    // and is an offset form, "file12" stops at 'e', and "123" stops at index 0 on a digit, so the
    // last two go on as possible plain files.
    size_t d = c.size() - 1;
    while (IsDigit(c[d]) && d > 0) --d;
    if (c[d] == ':') return kOffsetFileInput;
  }
  if (c.find('|') != std::string::npos) {
    PELTOFST_WARN << "Trying to classify rxfilename with pipe symbol in the wrong place "
                     "(pipe without | at the end?): "
                  << c;
    return kNoInput;
  }
  return kFileInput;
}

bool IsPlainFileRxfilename(const std::string &rxfilename) {
  return ClassifyRxfilename(rxfilename) == kFileInput;
}

void SplitFilename(const std::string &rxfilename, std::string *filename,
                   uint64_t *offset) {
  // The last colon separates the offset, so a path may contain colons itself: "a:b:12" gives "a:b"
  // and 12.
  const size_t colon = rxfilename.rfind(':');
  const std::string number =
      colon == std::string::npos ? rxfilename : rxfilename.substr(colon + 1);
  *filename = colon == std::string::npos ? std::string() : rxfilename.substr(0, colon);

  const char *begin = number.c_str();
  char *end = nullptr;
  // strtoll reports overflow through errno but does not reset it on success, so a stale ERANGE
  // would make a good offset look too large.
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);  // NOLINT(runtime/int)
  // end == begin means that no digits were read, as in "file:". Text after the number is checked
  // next: "file:12x" fails, while trailing blanks pass.
  bool ok = end != begin && errno != ERANGE && value >= 0;
  if (ok) {
    while (*end != '\0' && IsBlank(*end)) ++end;
    ok = *end == '\0';
  }
  if (!ok) {
    PELTOFST_ERR << "Cannot get offset from filename " << rxfilename
                 << " (possibly you compiled in 32-bit and have a >32-bit"
                 << " byte offset into a file; you'll have to compile 64-bit.";
  }
  *offset = static_cast<uint64_t>(value);
}

std::string DisplayRxfilename(const std::string &rxfilename) {
  if (rxfilename.empty() || rxfilename == "-") return "standard input";
  return ShellEscape(rxfilename);
}

// ---- File ------------------------------------------------------------------

bool FileInputImpl::Open(const std::string &rxfilename, bool binary) {
  if (is_.is_open()) PELTOFST_ERR << "FileInputImpl::Open(), open called on already open file.";
  is_.open(rxfilename.c_str(), binary ? std::ios_base::in | std::ios_base::binary
                                      : std::ios_base::in);
  return is_.is_open();
}

std::istream &FileInputImpl::Stream() {
  if (!is_.is_open()) PELTOFST_ERR << "FileInputImpl::Stream(), file is not open.";
  return is_;
}

int32_t FileInputImpl::Close() {
  if (!is_.is_open()) PELTOFST_ERR << "FileInputImpl::Close(), file is not open.";
  is_.close();
  return 0;
}

// ---- Standard input --------------------------------------------------------

bool StandardInputImpl::Open(const std::string & /*rxfilename*/, bool /*binary*/) {
  if (is_open_) PELTOFST_ERR << "StandardInputImpl::Open(), open called on already open file.";
  is_open_ = true;  // binary and text mode are the same here
  return true;
}

std::istream &StandardInputImpl::Stream() {
  if (!is_open_) PELTOFST_ERR << "StandardInputImpl::Stream(), object not initialized.";
  return std::cin;
}

int32_t StandardInputImpl::Close() {
  if (!is_open_) PELTOFST_ERR << "StandardInputImpl::Close(), file is not open.";
  // Only the flag changes. std::cin itself stays as it is, so a later Open() continues where
  // reading stopped.
  is_open_ = false;
  return 0;
}

// ---- Pipe ------------------------------------------------------------------

PipeInputImpl::PipeInputImpl() = default;

// Covers an object dropped without Close(), including one whose Open() failed after popen().
// Close() sets f_ to null, which keeps the handle from being closed twice. The stream goes first,
// then its buffer, then the handle, since each uses the next.
PipeInputImpl::~PipeInputImpl() {
  if (f_ != nullptr) {
    is_.reset();
    fb_.reset();
    pclose(f_);
  }
}

bool PipeInputImpl::Open(const std::string &rxfilename, bool binary) {
  (void)binary;  // glibc's popen takes only "r"; there is no text mode here
  if (is_ != nullptr) PELTOFST_ERR << "PipeInputImpl::Open(), open called on already open file.";
  rxfilename_ = rxfilename;
  // Drops the final '|' that made ClassifyRxfilename() choose a pipe: "cat x |" runs "cat x ".
  const std::string cmd = rxfilename.substr(0, rxfilename.size() - 1);
  f_ = popen(cmd.c_str(), "r");
  if (f_ == nullptr) {
    PELTOFST_WARN << "Failed opening pipe for reading, command is: " << cmd
                  << ", errno is " << std::strerror(errno);
    return false;
  }
  fb_ = std::make_unique<StdioReadBuf>(f_);
  is_ = std::make_unique<std::istream>(fb_.get());
  if (is_->fail() || is_->bad()) return false;
  // peek() waits for the command's first output or its end. A command the shell cannot run still
  // gets past popen(); it shows up as empty output here and as a nonzero status in Close(). Empty
  // output is only a warning, so the end-of-file state is cleared and the open succeeds.
  if (is_->peek() == std::char_traits<char>::eof()) {
    PELTOFST_WARN << "Pipe opened with command " << DisplayRxfilename(rxfilename_)
                  << " is empty.";
    is_->clear();
  }
  return true;
}

std::istream &PipeInputImpl::Stream() {
  if (is_ == nullptr) PELTOFST_ERR << "PipeInputImpl::Stream(), object not initialized.";
  return *is_;
}

int32_t PipeInputImpl::Close() {
  if (is_ == nullptr) PELTOFST_ERR << "PipeInputImpl::Close(), file is not open.";
  is_.reset();
  fb_.reset();
  // Waits for the command to finish. The exit code is packed inside the wait status, so
  // WEXITSTATUS extracts it, while -1 means that pclose() itself failed.
  const int status = pclose(f_);
  f_ = nullptr;
  const int32_t ret = status == -1 ? -1 : WEXITSTATUS(status);
  if (ret != 0) {
    PELTOFST_WARN << "Pipe " << rxfilename_ << " had nonzero return status " << ret;
  }
  return ret;
}

// ---- Offset file -----------------------------------------------------------

bool OffsetFileInputImpl::Open(const std::string &rxfilename, bool binary) {
  if (is_.is_open()) {
    PELTOFST_ERR << "OffsetFileInputImpl::Open(), open called on already open file.";
  }
  uint64_t offset = 0;
  SplitFilename(rxfilename, &filename_, &offset);
  binary_ = binary;
  is_.open(filename_.c_str(), binary ? std::ios_base::in | std::ios_base::binary
                                     : std::ios_base::in);
  if (!is_.is_open()) return false;
  return SeekToOffset(offset);
}

bool OffsetFileInputImpl::SeekToOffset(uint64_t offset) {
  const std::streamoff cur = is_.tellg();
  if (cur >= 0) {
    const uint64_t pos = static_cast<uint64_t>(cur);
    if (pos == offset) return true;
    // From position 50, offset 120 is reached by skipping 70 bytes, but 150 is 100 away and goes
    // to seekg(). A file that ends during the skip leaves good() false, so the move fails.
    if (pos < offset && offset < pos + 100) {
      is_.ignore(static_cast<std::streamsize>(offset - pos));
      return is_.good() && static_cast<uint64_t>(std::streamoff(is_.tellg())) == offset;
    }
  }
  is_.seekg(static_cast<std::streamoff>(offset), std::ios_base::beg);
  if (is_.fail()) {
    is_.close();
    return false;
  }
  is_.clear();
  return true;
}

std::istream &OffsetFileInputImpl::Stream() {
  if (!is_.is_open()) PELTOFST_ERR << "OffsetFileInputImpl::Stream(), file is not open.";
  return is_;
}

int32_t OffsetFileInputImpl::Close() {
  if (!is_.is_open()) PELTOFST_ERR << "OffsetFileInputImpl::Close(), file is not open.";
  is_.close();
  return 0;
}

// ---- Input -----------------------------------------------------------------

Input::Input(const std::string &rxfilename) {
  if (!OpenInternal(rxfilename, true)) {
    PELTOFST_ERR << "Error opening input stream " << DisplayRxfilename(rxfilename);
  }
}

Input::~Input() {
  if (impl_ != nullptr) {
    // An exception leaving a destructor would terminate the program.
    try {
      impl_->Close();
    } catch (const std::exception &) {
      // The status of a failed close is ignored here.
    }
  }
}

bool Input::OpenInternal(const std::string &rxfilename, bool binary) {
  // The old input is closed before the new name is even classified, so a failed reopen leaves
  // nothing open.
  if (impl_ != nullptr) Close();
  std::unique_ptr<InputImplBase> impl;
  switch (ClassifyRxfilename(rxfilename)) {
    case kFileInput:
      impl = std::make_unique<FileInputImpl>();
      break;
    case kStandardInput:
      impl = std::make_unique<StandardInputImpl>();
      break;
    case kPipeInput:
      impl = std::make_unique<PipeInputImpl>();
      break;
    case kOffsetFileInput:
      impl = std::make_unique<OffsetFileInputImpl>();
      break;
    case kNoInput:
      PELTOFST_WARN << "Invalid input filename format " << DisplayRxfilename(rxfilename);
      return false;
  }
  // The new object stays local until its Open() succeeds, so a non-null impl_ means an open input,
  // and a failed attempt is destroyed on return.
  if (!impl->Open(rxfilename, binary)) return false;
  impl_ = std::move(impl);
  return true;
}

std::istream &Input::Stream() {
  if (impl_ == nullptr) PELTOFST_ERR << "Input::Stream(), no input is open.";
  return impl_->Stream();
}

int32_t Input::Close() {
  if (impl_ == nullptr) return 0;
  const int32_t ret = impl_->Close();
  impl_.reset();
  return ret;
}

}  // namespace peltofst
