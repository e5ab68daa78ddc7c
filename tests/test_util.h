// Helpers shared by the tests: fixture paths, temporary folders, captured stderr.
#ifndef TOVANA_TESTS_TEST_UTIL_H_
#define TOVANA_TESTS_TEST_UTIL_H_

#include <string>

namespace tovana::test {

// Path of a file written by a tests/fixtures/make_*.py script.
std::string FixturePath(const std::string &name);

// The message of a log line "<prefix>:<line number> <message>" (prefix being
// "file.cc:Function"); "<wrong prefix: LINE>" when the line does not start so.
std::string LogMessage(const std::string &line, const std::string &prefix);

// A fresh folder under the system temporary folder, removed with its contents
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  // Creates (or truncates) a file under the folder and returns its path.
  std::string WriteFile(const std::string &name, const std::string &content = "") const;
  // Creates a sub-folder and returns its path.
  std::string MakeDir(const std::string &name) const;

 private:
  std::string path_;
};

}  // namespace tovana::test

#endif  // TOVANA_TESTS_TEST_UTIL_H_
