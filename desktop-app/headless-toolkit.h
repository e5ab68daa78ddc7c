// The window layer without a display: windows and controls live in memory,
// posted tasks wait in a queue until the test's UI thread runs them.
#ifndef TOVANA_DESKTOP_APP_HEADLESS_TOOLKIT_H_
#define TOVANA_DESKTOP_APP_HEADLESS_TOOLKIT_H_

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop-app/ui-edit-model.h"
#include "desktop-app/ui-toolkit.h"

namespace tovana::ui {

class HeadlessControl : public NativeControl {
 public:
  explicit HeadlessControl(const ControlTemplate &t);

  int id() const override { return template_.id; }
  void SetText(const std::u16string &text) override;
  std::u16string GetText() const override;
  void Enable(bool enable) override { enabled_ = enable; }
  bool IsEnabled() const override { return enabled_; }
  void SetFocus() override;
  void SetSel(int start, int end) override;
  void ReplaceSel(const std::u16string &text) override;
  void ScrollCaret() override;

  const ControlTemplate &control_template() const { return template_; }
  bool is_edit() const { return template_.kind == ControlKind::kEdit; }
  const EditModel &edit() const { return edit_; }
  bool focused() const { return *focus_ == this; }
  // Caret position at the last ScrollCaret, -1 before any.
  int scrolled_to() const { return scrolled_to_; }

 private:
  friend class HeadlessDialog;
  ControlTemplate template_;
  std::u16string label_;  // text of a button
  EditModel edit_;        // text of an edit control
  bool enabled_ = true;
  int scrolled_to_ = -1;
  const HeadlessControl **focus_ = nullptr;
};

class HeadlessToolkit;

class HeadlessDialog : public NativeDialog {
 public:
  HeadlessDialog(HeadlessToolkit *toolkit, const DialogTemplate &t, DialogEvents *events);
  ~HeadlessDialog() override;

  HeadlessControl *Control(int id) override;
  void SetTitle(const std::u16string &title) override { title_ = title; }
  std::u16string Title() const override { return title_; }
  void SetIcon(const Icon &icon, bool big) override;
  void Show() override { shown_ = true; }

  // A click as a user makes it: only an enabled button reacts. Returns
  // whether the click reached the dialog.
  bool Click(int id);
  // The close box (or Escape).
  void Close();

  const DialogTemplate &dialog_template() const { return template_; }
  bool shown() const { return shown_; }
  const Icon *icon(bool big) const { return big ? big_icon_.get() : small_icon_.get(); }

 private:
  HeadlessToolkit *toolkit_;
  DialogTemplate template_;
  DialogEvents *events_;
  std::map<int, std::unique_ptr<HeadlessControl>> controls_;
  const HeadlessControl *focus_ = nullptr;
  std::u16string title_;
  std::unique_ptr<Icon> big_icon_, small_icon_;
  bool shown_ = false;
};

class HeadlessToolkit : public Toolkit {
 public:
  using ModalDriver = std::function<void(HeadlessToolkit *, HeadlessDialog *)>;

  void ApplyVisualStyle() override { ++visual_style_calls_; }
  std::unique_ptr<NativeDialog> CreateDialog(const DialogTemplate &t,
                                             DialogEvents *events) override;
  // Runs the modal driver once (a test's stand-in for the user), then the
  // posted tasks; a dialog still open after that gets the close command.
  void RunModalLoop(const std::function<bool()> &done) override;
  void Post(std::function<void()> fn) override;
  void Flush() override {}

  void SetModalDriver(ModalDriver driver) { driver_ = std::move(driver); }
  // Runs the tasks posted so far on the calling thread; returns their number.
  int RunPending();
  // Runs posted tasks until pred() holds or the time is up; returns pred().
  bool PumpUntil(const std::function<bool()> &pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  int posted_count() const;  // tasks posted so far
  int visual_style_calls() const { return visual_style_calls_; }
  // The dialog created last while it exists.
  HeadlessDialog *dialog() const { return current_; }

 private:
  friend class HeadlessDialog;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  int posted_ = 0;
  int visual_style_calls_ = 0;
  ModalDriver driver_;
  HeadlessDialog *current_ = nullptr;
};

}  // namespace tovana::ui

#endif  // TOVANA_DESKTOP_APP_HEADLESS_TOOLKIT_H_
