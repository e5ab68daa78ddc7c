// The window layer's toolkit interface. Dialog code (ui-dialog.h) talks only to
// these classes; fltk-toolkit.h implements them with real windows and
// headless-toolkit.h in memory for tests.
#ifndef TOVANA_DESKTOP_APP_UI_TOOLKIT_H_
#define TOVANA_DESKTOP_APP_UI_TOOLKIT_H_

#include <functional>
#include <memory>
#include <string>

#include "desktop-app/ui-template.h"

namespace tovana::ui {

// One control of a native dialog. Texts are UTF-16; positions in the text of an
// edit control count UTF-16 code units, a line break being CR LF (2 units).
class NativeControl {
 public:
  virtual ~NativeControl() = default;
  virtual int id() const = 0;
  virtual void SetText(const std::u16string &text) = 0;
  virtual std::u16string GetText() const = 0;
  virtual void Enable(bool enable) = 0;
  virtual bool IsEnabled() const = 0;
  virtual void SetFocus() = 0;
  // Edit controls only; other controls ignore them.
  virtual void SetSel(int start, int end) = 0;
  virtual void ReplaceSel(const std::u16string &text) = 0;
  virtual void ScrollCaret() = 0;
};

// What a native dialog reports to the dialog object, on the UI thread.
class DialogEvents {
 public:
  // A button was clicked (its id), or Escape or the close box (kIdCancel).
  virtual void OnNativeCommand(int id) = 0;

 protected:
  ~DialogEvents() = default;
};

// A dialog window built from a template. Destroying it destroys the window.
class NativeDialog {
 public:
  virtual ~NativeDialog() = default;
  virtual NativeControl *Control(int id) = 0;  // null when the template has none
  virtual void SetTitle(const std::u16string &title) = 0;
  virtual std::u16string Title() const = 0;
  virtual void SetIcon(const Icon &icon, bool big) = 0;
  virtual void Show() = 0;
};

class Toolkit {
 public:
  virtual ~Toolkit() = default;
  // The look of the windows; called once at start-up.
  virtual void ApplyVisualStyle() = 0;
  // Builds the window and its controls and leaves the window hidden.
  virtual std::unique_ptr<NativeDialog> CreateDialog(const DialogTemplate &t,
                                                     DialogEvents *events) = 0;
  // Serves events and posted tasks until done() is true.
  virtual void RunModalLoop(const std::function<bool()> &done) = 0;
  // May be called on any thread and never waits for the UI thread: fn runs
  // later on the UI thread, inside the event loop.
  virtual void Post(std::function<void()> fn) = 0;
  // Draws what changed now, without serving events (before a long operation on
  // the UI thread).
  virtual void Flush() = 0;
};

}  // namespace tovana::ui

#endif  // TOVANA_DESKTOP_APP_UI_TOOLKIT_H_
