/*
 * Wraps the toolkit's native windows and controls in dialog and control objects. Creating a dialog
 * makes the native window, binds its controls, initialises it and shows it; the modal loop then
 * runs until a command marks the dialog as ended, and destruction undoes the binding. Calls on a
 * control or dialog with no native part do nothing or return an empty value.
 */
#include "desktop-app/ui-dialog.h"

#include <utility>

namespace tovana::ui {

void Control::SetWindowText(const std::u16string &text) {
  if (native_) native_->SetText(text);
}

std::u16string Control::GetWindowText() const {
  return native_ ? native_->GetText() : std::u16string();
}

int Control::GetWindowTextLength() const {
  // Counts UTF-16 units, so a character outside the basic plane counts as two.
  return native_ ? static_cast<int>(native_->GetText().size()) : 0;
}

void Control::EnableWindow(bool enable) {
  if (native_) native_->Enable(enable);
}

bool Control::IsWindowEnabled() const { return native_ && native_->IsEnabled(); }

void Control::SetFocus() {
  if (native_) native_->SetFocus();
}

void Edit::SetSel(int start, int end) {
  if (native_) native_->SetSel(start, end);
}

void Edit::ReplaceSel(const std::u16string &text) {
  if (native_) native_->ReplaceSel(text);
}

void Edit::ScrollCaret() {
  if (native_) native_->ScrollCaret();
}

Dialog::Dialog(Toolkit *toolkit, const DialogTemplate &t) : toolkit_(toolkit), template_(t) {}

// A derived dialog destroys its window in its own destructor, where its
// OnDestroy still runs and its controls still exist; this only releases the
// window of one that did not.
Dialog::~Dialog() { native_.reset(); }

int Dialog::DoModal() {
  if (!Create()) return -1;
  // EndDialog just sets a flag, which this condition reads; the window is destroyed here after the
  // loop, not inside the command handler.
  toolkit_->RunModalLoop([this] { return ended_; });
  DestroyWindow();
  return result_;
}

bool Dialog::Create() {
  // A dialog whose window exists is refused, and DoModal then returns -1.
  if (native_) return false;
  // Clearing the old outcome lets the same object be shown again; otherwise the loop's end
  // condition would already be true.
  ended_ = false;
  result_ = 0;
  native_ = toolkit_->CreateDialog(template_, this);
  if (!native_) return false;
  // Controls are bound before OnInitDialog so that it can fill them, and the window is shown only
  // once that is done.
  DoDataExchange();
  OnInitDialog();
  native_->Show();
  return true;
}

void Dialog::DestroyWindow() {
  if (!native_) return;
  // The hook runs first, while the controls can still be used. They are detached before the window
  // is released, so none keeps a pointer into it.
  OnDestroy();
  for (Control *c : bound_) c->Detach();
  bound_.clear();
  native_.reset();
}

void Dialog::EndDialog(int result) {
  ended_ = true;
  result_ = result;
}

void Dialog::SetWindowText(const std::u16string &title) {
  if (native_) native_->SetTitle(title);
}

void Dialog::SetIcon(const Icon &icon, bool big) {
  if (native_) native_->SetIcon(icon, big);
}

void Dialog::BindControl(int id, Control *control) {
  // An id the window does not have leaves the control detached, and its calls are then ignored.
  NativeControl *n = native_ ? native_->Control(id) : nullptr;
  control->Attach(n);
  if (n) bound_.push_back(control);
}

bool Dialog::OnInitDialog() { return true; }

void Dialog::OnCommand(int id) {
  // The button's id becomes the result DoModal returns; other ids are ignored.
  if (id == kIdOk || id == kIdCancel) EndDialog(id);
}

void Dialog::OnNativeCommand(int id) { OnCommand(id); }

}  // namespace tovana::ui
