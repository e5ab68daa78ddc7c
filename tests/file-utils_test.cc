/*
 * Checks the file helpers against real entries in a temporary folder: which paths count as
 * existing files, that opened streams give back the stored bytes, and that a missing file shows in
 * the stream's state.
 */
#include "csrc/file-utils.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "tests/test_util.h"

namespace tovana {
namespace {

TEST(FileUtilsTest, FileExistsOnlyForEntriesThatAreNotFolders) {
  test::TempDir dir;
  // The rows create their entries as the array is built, so plain.txt is there when
  // plain.txt/inner is looked up through it.
  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {dir.WriteFile("plain.txt", "x"), true},
      {dir.WriteFile("empty.txt"), true},
      {dir.WriteFile("tökens-中文.txt", "x"), true},  // UTF-8 names are used as they are
      {dir.MakeDir("sub"), false},
      {dir.path(), false},
      {dir.path() + "/missing.txt", false},
      {dir.path() + "/plain.txt/inner", false},
      {"", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
  }
}

TEST(FileUtilsTest, OpenInputFileReadsBytesUnchanged) {
  test::TempDir dir;
  // The explicit length keeps the NUL and the byte after it; without it the string would end at
  // "b".
  const std::string content("a\r\nb\0\xFF", 6);
  std::string path = dir.WriteFile("данные.bin", content);

  std::ifstream is = OpenInputFile(path, std::ios::binary);
  ASSERT_TRUE(is.is_open());
  std::string read((std::istreambuf_iterator<char>(is)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read, content);

  std::ifstream text = OpenInputFile(path);  // default mode reads too
  std::string first;
  EXPECT_TRUE(std::getline(text, first));
  // getline drops only the newline, so the carriage return stays.
  EXPECT_EQ(first, "a\r");
}

TEST(FileUtilsTest, OpenInputFileOfMissingFileFailsWithoutThrowing) {
  test::TempDir dir;
  std::ifstream is = OpenInputFile(dir.path() + "/missing.txt", std::ios::binary);
  EXPECT_FALSE(is.is_open());
  EXPECT_TRUE(is.fail());
}

}  // namespace
}  // namespace tovana
