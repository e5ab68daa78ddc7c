// Shared set-up of the desktop program's tests: a headless window layer, the
// scripted fakes, and a working directory of model files.
#ifndef TOVANA_TESTS_DESKTOP_TEST_UTIL_H_
#define TOVANA_TESTS_DESKTOP_TEST_UTIL_H_

#include <unistd.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "desktop-app/headless-toolkit.h"
#include "desktop-app/marvane-resources.h"
#include "desktop-app/utf8-to-wide.h"
#include "tests/desktop-fakes.h"
#include "tests/test_util.h"

namespace tovana::test {

// Changes the working directory for the lifetime of the object.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string &dir) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof(buf))) old_ = buf;
    if (chdir(dir.c_str()) != 0) old_.clear();
  }
  ~ScopedChdir() {
    if (!old_.empty() && chdir(old_.c_str()) != 0) {
      // nothing sensible left to do in a destructor
    }
  }
  ScopedChdir(const ScopedChdir &) = delete;
  ScopedChdir &operator=(const ScopedChdir &) = delete;

 private:
  std::string old_;
};

// A temporary folder holding the named (empty) files, which is the working
// directory while the object lives.
class ModelFolder {
 public:
  explicit ModelFolder(const std::vector<std::string> &files = {},
                       const std::vector<std::string> &dirs = {}) {
    for (const auto &f : files) dir_.WriteFile(f, "x");
    for (const auto &d : dirs) dir_.MakeDir(d);
    cd_ = std::make_unique<ScopedChdir>(dir_.path());
  }
  const std::string &path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::unique_ptr<ScopedChdir> cd_;
};

inline std::vector<std::string> TransducerFiles() {
  return {"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"};
}

// Text of a control of the headless dialog, as UTF-8.
inline std::string ControlText(ui::HeadlessToolkit *toolkit, int id) {
  ui::HeadlessDialog *d = toolkit->dialog();
  if (!d || !d->Control(id)) return "<no control>";
  return WideToUtf8(d->Control(id)->GetText());
}

inline std::string BoxText(ui::HeadlessToolkit *toolkit) {
  return ControlText(toolkit, kIdTextBox);
}

inline bool StartEnabled(ui::HeadlessToolkit *toolkit) {
  return toolkit->dialog()->Control(kIdStartStop)->IsEnabled();
}

inline void ResetFakes() {
  FakePortAudio::Get().Reset();
  FakeRecognizer::Get().Reset();
  ClearFakeEvents();
}

// Position of each wanted event in the log, in order; false when one is
// missing or out of order.
inline bool EventsInOrder(const std::vector<std::string> &log,
                          const std::vector<std::string> &wanted) {
  size_t at = 0;
  for (const auto &w : wanted) {
    while (at < log.size() && log[at] != w) ++at;
    if (at == log.size()) return false;
    ++at;
  }
  return true;
}

}  // namespace tovana::test

#endif  // TOVANA_TESTS_DESKTOP_TEST_UTIL_H_
