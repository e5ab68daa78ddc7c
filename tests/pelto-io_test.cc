/*
 * Checks how an input is named, opened and read: a string is sorted into standard input, pipe,
 * file with offset, plain file or no input, and the matching source is then read as a stream. The
 * earlier tests call the string functions directly, with no file or process involved. The later
 * ones write scratch files or run shell commands and compare the bytes that come back, the exit
 * status or the stream position. Failures are observed through ErrorOf, which turns a thrown
 * runtime_error into text, while ReadAll drains a stream for comparison.
 */
#include "peltofst/csrc/pelto-io.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "peltofst/csrc/text-utils.h"
#include "tests/test_util.h"

namespace peltofst {
namespace {

// The stream buffer is read directly, so blanks, line ends and zero bytes are kept; operator>>
// would skip or split on them.
std::string ReadAll(std::istream &is) {
  return std::string((std::istreambuf_iterator<char>(is)), std::istreambuf_iterator<char>());
}

// Text of the exception thrown by `f`, or "" when nothing was thrown.
template <typename F>
std::string ErrorOf(F f) {
  // Another exception type is not caught here and fails the calling test, so a non-empty result
  // also proves the type.
  try {
    f();
  } catch (const std::runtime_error &e) {
    return e.what();
  }
  return "";
}

// A colon makes an offset name when digits follow it: "a.fst:12" style names qualify, while
// "a.fst:" and "1234" stay plain files. A blank at either end or a stray '|' makes the name
// unusable, but blanks inside a path are accepted.
TEST(PeltoIoTest, ClassifyRxfilename) {
  struct Case {
    const char *name;
    InputType type;
  } cases[] = {
      {"", kStandardInput},
      {"-", kStandardInput},
      {"|gzip -c > a.fst.gz", kNoInput},
      {"gunzip -c a.fst.gz |", kPipeInput},
      {"a.fst:1234", kOffsetFileInput},
      {":12", kOffsetFileInput},
      {"a.fst:", kFileInput},
      {"1234", kFileInput},
      {"a.fst", kFileInput},
      {"/tmp/dir with blank/a.fst", kFileInput},
      {"ark:foo.ark", kNoInput},
      {"scp,p:list.scp", kNoInput},
      {"scp:12", kNoInput},  // a specifier, not an offset name
      {"ark,scp:a.ark,a.scp", kNoInput},
      {"ark,t:-", kNoInput},
      {"b,ark:x", kFileInput},    // does not start with 'a' or 's'
      {"ark, scp:x", kFileInput},  // empty piece: no specifier at all
      {"ark,scp:x", kFileInput},   // archive and script need two names
      {"scp,ark:x", kFileInput},
      {"ark,ark:x", kFileInput},
      {"sfoo:x", kFileInput},
      {" a.fst", kNoInput},
      {"a.fst\t", kNoInput},
      {"a|b.fst", kNoInput},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ClassifyRxfilename(c.name), c.type) << "'" << c.name << "'";
    // The shortcut test has to agree with the full classification on the whole table: true for
    // kFileInput and false for the other types.
    EXPECT_EQ(IsPlainFileRxfilename(c.name), c.type == kFileInput) << "'" << c.name << "'";
  }
}

// Reading takes one table word, writing may take both, and the options differ by direction: 'f'
// passes for writing alone, 'o' is refused there. A trailing blank or a missing colon spoils the
// specifier.
TEST(PeltoIoTest, SpecifierClassifiers) {
  EXPECT_TRUE(ClassifyReadSpecifier("ark,s,cs:foo"));
  EXPECT_TRUE(ClassifyReadSpecifier("scp,bg:foo"));
  EXPECT_FALSE(ClassifyReadSpecifier("ark,scp:foo"));
  EXPECT_FALSE(ClassifyReadSpecifier("ark,f:foo"));  // write-only option
  EXPECT_FALSE(ClassifyReadSpecifier("ark:foo "));
  EXPECT_FALSE(ClassifyReadSpecifier("ark"));
  EXPECT_TRUE(ClassifyWriteSpecifier("ark,f:foo"));
  EXPECT_TRUE(ClassifyWriteSpecifier("ark,scp,t:a.ark,a.scp"));
  EXPECT_FALSE(ClassifyWriteSpecifier("ark,o:foo"));  // read-only option
  EXPECT_FALSE(ClassifyWriteSpecifier("b:foo"));      // no table word
}

TEST(PeltoIoTest, SplitFilename) {
  std::string file;
  uint64_t offset = 0;
  SplitFilename("a.fst:1234", &file, &offset);
  EXPECT_EQ(file, "a.fst");
  EXPECT_EQ(offset, 1234u);
  // The split is at the last colon, so the one after the drive letter stays in the file name. The
  // offset is above 2^32 and would be cut short in a 32-bit variable.
  SplitFilename("c:/x.fst:18446744073709551", &file, &offset);
  EXPECT_EQ(file, "c:/x.fst");
  EXPECT_EQ(offset, 18446744073709551u);
  SplitFilename(":12", &file, &offset);
  EXPECT_EQ(file, "");
  EXPECT_EQ(offset, 12u);

  // Twenty nines are about 1e20, more than the 1.8e19 a uint64_t can hold, so the digits are well
  // formed but the value overflows.
  const std::string error = ErrorOf([&] {
    SplitFilename("a.fst:99999999999999999999", &file, &offset);
  });
  EXPECT_NE(error.find("[E] Cannot get offset from filename a.fst:99999999999999999999 "
                       "(possibly you compiled in 32-bit"),
            std::string::npos)
      << error;
  // A sign or trailing characters must throw as well; the wording of the message is left open
  // here.
  EXPECT_NE(ErrorOf([&] { SplitFilename("a.fst:-3", &file, &offset); }), "");
  EXPECT_NE(ErrorOf([&] { SplitFilename("a.fst:3x", &file, &offset); }), "");
}

// Double quotes serve for "it's", but they would let the shell expand $HOME. That text therefore
// gets single quotes, and its apostrophe is written by closing the quote, adding \' and opening it
// again. An empty string becomes '' so that it still counts as an argument.
TEST(PeltoIoTest, Quoting) {
  struct Case {
    const char *text;
    const char *escaped;
  } cases[] = {
      {"graph.fst", "graph.fst"},
      {"a/b_c-1+[2]~#^=:.,", "a/b_c-1+[2]~#^=:.,"},
      {"my graph.fst", "'my graph.fst'"},
      {"it's", "\"it's\""},
      {"it's $HOME", "'it'\\''s $HOME'"},
      {"", "''"},
      {"a\"b", "'a\"b'"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ShellEscape(c.text), c.escaped) << c.text;
  }
  EXPECT_EQ(DisplayRxfilename(""), "standard input");
  EXPECT_EQ(DisplayRxfilename("-"), "standard input");
  EXPECT_EQ(DisplayRxfilename("my graph.fst"), "'my graph.fst'");
}

TEST(PeltoIoTest, PlainFileReadsBytesUnchanged) {
  tovana::test::TempDir dir;
  // The length is passed because the literal holds a zero byte, where the plain constructor would
  // stop. The "\r\n" would expose a text-mode conversion.
  const std::string content("a\r\nb\0\xFF", 6);
  const std::string path = dir.WriteFile("data.bin", content);
  Input input(path);
  EXPECT_EQ(ReadAll(input.Stream()), content);
  EXPECT_EQ(input.Close(), 0);
  EXPECT_FALSE(input.IsOpen());
}

TEST(PeltoIoTest, PipeRunsTheCommandAndReportsItsStatus) {
  // The doubled backslash leaves \000 for the shell's printf, which emits the zero byte itself; a
  // real one could not be part of a command string.
  Input input("printf 'ab\\000c' |");
  EXPECT_EQ(ReadAll(input.Stream()), std::string("ab\0c", 4));
  EXPECT_EQ(input.Close(), 0);

  // Output written before the failure is still delivered. Close gives the exit code 3 itself, not
  // the raw wait status, where the code sits in the higher bits (768).
  Input failing("printf x; exit 3 |");
  EXPECT_EQ(ReadAll(failing.Stream()), "x");
  EXPECT_EQ(failing.Close(), 3);

  // An empty pipe still opens; reading it simply gives nothing.
  Input empty("true |");
  EXPECT_EQ(ReadAll(empty.Stream()), "");
}

// A pipe cannot seek, so its position has to follow from the bytes consumed: 4 of the 10 after the
// read.
TEST(PeltoIoTest, PipeStreamKnowsItsPosition) {
  Input input("printf 0123456789 |");
  std::istream &is = input.Stream();
  EXPECT_EQ(std::streamoff(is.tellg()), 0);
  char buf[4];
  is.read(buf, 4);
  EXPECT_EQ(std::streamoff(is.tellg()), 4);
}

TEST(PeltoIoTest, OffsetFileReadsFromTheOffset) {
  tovana::test::TempDir dir;
  std::string content;
  for (int i = 0; i < 300; ++i) content.push_back(static_cast<char>('A' + i % 26));
  const std::string path = dir.WriteFile("data.bin", content);
  // The whole tail is compared, so its length counts too: offset 250 must leave 50 bytes. This
  // matters because the letters repeat every 26 bytes.
  for (int offset : {0, 50, 99, 100, 250}) {
    Input input(path + ":" + std::to_string(offset));
    EXPECT_EQ(ReadAll(input.Stream()), content.substr(offset)) << offset;
  }
}

TEST(PeltoIoTest, SeekToOffsetReadsShortStepsAndSeeksTheRest) {
  tovana::test::TempDir dir;
  std::string content(400, 'x');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  const std::string path = dir.WriteFile("data.bin", content);
  OffsetFileInputImpl impl;
  // The stream starts at 10, so the targets below mean 50 ahead, no move, 100 ahead, 140 back and
  // finally the last byte.
  ASSERT_TRUE(impl.Open(path + ":10", true));
  std::istream &is = impl.Stream();
  // 50 ahead: read; 100 ahead: seek; behind: seek.
  for (uint64_t target : {60u, 60u, 160u, 20u, 399u}) {
    ASSERT_TRUE(impl.SeekToOffset(target)) << target;
    EXPECT_EQ(std::streamoff(is.tellg()), static_cast<std::streamoff>(target));
    // peek returns the byte as a non-negative int, but a plain char may be signed: the byte at 160
    // has the value 160 and would compare as -96 without the cast.
    EXPECT_EQ(is.peek(), static_cast<unsigned char>(content[target])) << target;
  }
  // Far past the end a seek still succeeds, where reading would run out.
  ASSERT_TRUE(impl.SeekToOffset(1000));
  // The seek itself reports no error; the end shows up at the next read, and Close still returns 0
  // afterwards.
  EXPECT_EQ(is.peek(), std::char_traits<char>::eof());
  EXPECT_EQ(impl.Close(), 0);
}

TEST(PeltoIoTest, StandardInput) {
  tovana::test::TempDir dir;
  const std::string path = dir.WriteFile("stdin.bin", std::string("in\0put", 6));
  // Standard input is replaced only in the child process.
  EXPECT_EXIT(
      {
        if (std::freopen(path.c_str(), "rb", stdin) == nullptr) std::_Exit(2);
        for (const char *name : {"-", ""}) {
          // The first Input is destroyed before the second opens, and the second must continue
          // after "in" with the remaining four bytes. Closing the real standard input on
          // destruction would break this. The exit codes 2, 3 and 4 tell which step failed.
          Input input(name);
          if (name[0] == '-') {
            char buf[2];
            input.Stream().read(buf, 2);
            if (std::string(buf, 2) != "in") std::_Exit(3);
          } else {
            if (ReadAll(input.Stream()) != std::string("\0put", 4)) std::_Exit(4);
          }
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PeltoIoTest, OpenFailuresThrowWithTheDisplayedName) {
  tovana::test::TempDir dir;
  const std::string missing = dir.path() + "/no such graph.fst";
  struct Case {
    std::string name;
    std::string displayed;
  } cases[] = {
      {missing, "'" + missing + "'"},
      {"ark:foo.ark", "ark:foo.ark"},
      {"a|b.fst", "'a|b.fst'"},
      {" a.fst", "' a.fst'"},
      {missing + ":12", "'" + missing + ":12'"},
  };
  for (const auto &c : cases) {
    // The constructor throws on failure, whereas OpenInternal below returns false and leaves the
    // object closed.
    const std::string error = ErrorOf([&] { Input input(c.name); });
    // The search starts at the line break because the message opens with the source location,
    // which is not fixed here.
    EXPECT_NE(error.find("\n[E] Error opening input stream " + c.displayed), std::string::npos)
        << error;
    Input input;
    EXPECT_FALSE(input.OpenInternal(c.name, true));
    EXPECT_FALSE(input.IsOpen());
  }
}

TEST(PeltoIoTest, UsingAnImplementationThatIsNotOpenThrows) {
  // A newly built implementation is not open, so both calls must throw instead of working on a
  // missing stream.
  FileInputImpl impl;
  EXPECT_THROW(impl.Stream(), std::runtime_error);
  EXPECT_THROW(impl.Close(), std::runtime_error);
  PipeInputImpl pipe;
  EXPECT_THROW(pipe.Stream(), std::runtime_error);
}

}  // namespace
}  // namespace peltofst
