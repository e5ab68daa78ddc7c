// Dialog objects of the window layer: a dialog built from a template, shown
// modally or modeless, and the control objects bound to its controls.
#ifndef TOVANA_DESKTOP_APP_UI_DIALOG_H_
#define TOVANA_DESKTOP_APP_UI_DIALOG_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop-app/ui-template.h"
#include "desktop-app/ui-toolkit.h"

namespace tovana::ui {

// A control object; every operation does nothing (or returns empty) while it
// is not bound to a control of an existing window.
class Control {
 public:
  Control() = default;
  Control(const Control &) = delete;
  Control &operator=(const Control &) = delete;

  bool IsBound() const { return native_ != nullptr; }
  void Attach(NativeControl *native) { native_ = native; }
  void Detach() { native_ = nullptr; }

  void SetWindowText(const std::u16string &text);
  std::u16string GetWindowText() const;
  int GetWindowTextLength() const;
  void EnableWindow(bool enable);
  bool IsWindowEnabled() const;
  void SetFocus();

 protected:
  NativeControl *native_ = nullptr;
};

class Button : public Control {};

class Edit : public Control {
 public:
  void SetSel(int start, int end);
  void ReplaceSel(const std::u16string &text);
  void ScrollCaret();
};

class Dialog : private DialogEvents {
 public:
  Dialog(Toolkit *toolkit, const DialogTemplate &t);
  virtual ~Dialog();
  Dialog(const Dialog &) = delete;
  Dialog &operator=(const Dialog &) = delete;

  // Creates and shows the window, serves it until EndDialog, destroys the
  // window and returns the value given to EndDialog.
  int DoModal();
  // Creates and shows the window without a loop of its own (tests drive it).
  bool Create();
  // Calls OnDestroy and destroys the window; does nothing without one.
  void DestroyWindow();
  void EndDialog(int result);
  bool ended() const { return ended_; }

  void SetWindowText(const std::u16string &title);
  void SetIcon(const Icon &icon, bool big);

  Toolkit *toolkit() const { return toolkit_; }
  NativeDialog *native() const { return native_.get(); }

 protected:
  // Binds a control object to the control with this id.
  void BindControl(int id, Control *control);
  virtual void DoDataExchange() {}
  virtual bool OnInitDialog();
  // The default ends the dialog on kIdOk and kIdCancel.
  virtual void OnCommand(int id);
  // The window still exists when this runs.
  virtual void OnDestroy() {}

 private:
  void OnNativeCommand(int id) override;

  Toolkit *toolkit_;
  DialogTemplate template_;
  std::unique_ptr<NativeDialog> native_;
  bool ended_ = false;
  int result_ = 0;
  // Controls bound by DoDataExchange, detached when the window goes.
  std::vector<Control *> bound_;
};

}  // namespace tovana::ui

#endif  // TOVANA_DESKTOP_APP_UI_DIALOG_H_
