// Input layer of the FST helpers. A name ("rxfilename") is standard input
// ("" or "-"), a plain file, a file read from a byte offset ("file:123") or a
// command whose output is read through a pipe ("cmd |").
//
// The pipe, standard-input and offset forms are for direct callers only.
// Names taken from a recognizer configuration must be plain files: check them
// with IsPlainFileRxfilename() while validating.
#ifndef PELTOFST_CSRC_PELTO_IO_H_
#define PELTOFST_CSRC_PELTO_IO_H_

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <istream>
#include <memory>
#include <string>

namespace peltofst {

enum InputType {
  kNoInput = 0,
  kFileInput = 1,
  kStandardInput = 2,
  kOffsetFileInput = 3,
  kPipeInput = 4,
};

InputType ClassifyRxfilename(const std::string &rxfilename);

// True only when `rxfilename` is read as a plain file by Input: not standard
// input, not a pipe, not an offset form, not a table specifier and not
// otherwise invalid.
bool IsPlainFileRxfilename(const std::string &rxfilename);

// Whether `name` is an archive/script read or write table specifier
// ("ark:foo.ark", "scp,p:list.scp", ...). Only the yes/no answer is used.
bool ClassifyReadSpecifier(const std::string &name);
bool ClassifyWriteSpecifier(const std::string &name);

// "file:123" -> "file" and 123. Throws std::runtime_error when the offset is
// not a non-negative base-10 integer.
void SplitFilename(const std::string &rxfilename, std::string *filename,
                   uint64_t *offset);

// "standard input" for "" and "-", else the name shell-quoted when needed.
std::string DisplayRxfilename(const std::string &rxfilename);

class InputImplBase {
 public:
  virtual bool Open(const std::string &rxfilename, bool binary) = 0;
  virtual std::istream &Stream() = 0;
  // 0, or the command's exit status for a pipe.
  virtual int32_t Close() = 0;
  virtual InputType MyType() = 0;
  virtual ~InputImplBase() = default;
};

class FileInputImpl : public InputImplBase {
 public:
  bool Open(const std::string &rxfilename, bool binary) override;
  std::istream &Stream() override;
  int32_t Close() override;
  InputType MyType() override { return kFileInput; }

 private:
  std::ifstream is_;
};

class StandardInputImpl : public InputImplBase {
 public:
  bool Open(const std::string &rxfilename, bool binary) override;
  std::istream &Stream() override;
  int32_t Close() override;
  InputType MyType() override { return kStandardInput; }

 private:
  bool is_open_ = false;
};

class PipeInputImpl : public InputImplBase {
 public:
  PipeInputImpl();
  ~PipeInputImpl() override;
  bool Open(const std::string &rxfilename, bool binary) override;
  std::istream &Stream() override;
  int32_t Close() override;
  InputType MyType() override { return kPipeInput; }

 private:
  std::string rxfilename_;
  FILE *f_ = nullptr;
  std::unique_ptr<std::streambuf> fb_;
  std::unique_ptr<std::istream> is_;
};

class OffsetFileInputImpl : public InputImplBase {
 public:
  bool Open(const std::string &rxfilename, bool binary) override;
  std::istream &Stream() override;
  int32_t Close() override;
  InputType MyType() override { return kOffsetFileInput; }

  // Moves the read position to `offset`: short forward moves are made by
  // reading, everything else by seeking.
  bool SeekToOffset(uint64_t offset);

 private:
  std::string filename_;
  bool binary_ = true;
  std::ifstream is_;
};

class Input {
 public:
  Input() = default;
  // Opens `rxfilename` in binary mode; throws std::runtime_error
  // "Error opening input stream <name>" on failure.
  explicit Input(const std::string &rxfilename);
  ~Input();

  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;

  // False, with nothing open, when the name is invalid or cannot be opened.
  bool OpenInternal(const std::string &rxfilename, bool binary);
  bool IsOpen() const { return impl_ != nullptr; }
  std::istream &Stream();
  // Closes the input; returns the implementation's status (0 when closed).
  int32_t Close();

 private:
  std::unique_ptr<InputImplBase> impl_;
};

}  // namespace peltofst

#endif  // PELTOFST_CSRC_PELTO_IO_H_
