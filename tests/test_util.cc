/*
 * Supplies tests with fixture paths, a temporary folder that lives as long as its object, and a
 * check that strips the prefix from a log line.
 */
#include "tests/test_util.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace tovana::test {

std::string FixturePath(const std::string &name) {
  return std::string(TOVANA_FIXTURE_DIR) + "/" + name;
}

TempDir::TempDir() {
  namespace fs = std::filesystem;
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    fs::path p = fs::temp_directory_path() / ("tovana-test-" + std::to_string(rd()));
    // A false result means the name is already taken, so another random one is tried.
    if (fs::create_directory(p)) {
      path_ = p.string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code overload reports failures without throwing, as a destructor must not.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::WriteFile(const std::string &name, const std::string &content) const {
  std::string p = path_ + "/" + name;
  std::ofstream os(p, std::ios::binary);
  os << content;
  return p;
}

std::string TempDir::MakeDir(const std::string &name) const {
  std::string p = path_ + "/" + name;
  std::filesystem::create_directories(p);
  return p;
}

std::string LogMessage(const std::string &line, const std::string &prefix) {
  // With prefix "a.cc:Run", the line "a.cc:Run:12 done" gives "done"; otherwise this text shows
  // the line.
  const std::string wrong = "<wrong prefix: " + line + ">";
  if (line.compare(0, prefix.size() + 1, prefix + ":") != 0) return wrong;
  size_t at = prefix.size() + 1;
  const size_t digits = at;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
  if (at == digits || at == line.size() || line[at] != ' ') return wrong;
  return line.substr(at + 1);
}

}  // namespace tovana::test
