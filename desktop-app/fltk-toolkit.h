// The window layer on FLTK 1.3: real windows for the program.
#ifndef TOVANA_DESKTOP_APP_FLTK_TOOLKIT_H_
#define TOVANA_DESKTOP_APP_FLTK_TOOLKIT_H_

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "desktop-app/ui-toolkit.h"

class Fl_Window;

namespace tovana::ui {

class FltkToolkit : public Toolkit {
 public:
  FltkToolkit();  // on the UI thread, before any window
  ~FltkToolkit() override;

  void ApplyVisualStyle() override;
  std::unique_ptr<NativeDialog> CreateDialog(const DialogTemplate &t,
                                             DialogEvents *events) override;
  void RunModalLoop(const std::function<bool()> &done) override;
  void Post(std::function<void()> fn) override;
  void Flush() override;

  // The FLTK window of a dialog this toolkit made (for tests that send it
  // real input events).
  static Fl_Window *WindowOf(NativeDialog *dialog);

 private:
  static void Drain(void *toolkit);
  void RunPending();

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool wake_pending_ = false;
};

}  // namespace tovana::ui

#endif  // TOVANA_DESKTOP_APP_FLTK_TOOLKIT_H_
