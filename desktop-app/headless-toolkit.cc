/*
 * Keeps dialogs and controls as plain objects in memory and lets the caller play the user. Click
 * and Close hand command ids to DialogEvents, the modal loop runs a driver function once instead
 * of waiting for events, and posted tasks sit in a locked queue until a thread pumps them. The
 * toolkit holds a non-owning pointer to the newest dialog, which the dialog's destructor clears.
 */
#include "desktop-app/headless-toolkit.h"

#include <thread>
#include <utility>

#include "desktop-app/utf8-to-wide.h"

namespace tovana::ui {

HeadlessControl::HeadlessControl(const ControlTemplate &t)
    : template_(t), label_(Utf8ToWideOrReplace(t.text)) {
  if (is_edit()) edit_.SetText(label_);
}

void HeadlessControl::SetText(const std::u16string &text) {
  if (is_edit()) {
    edit_.SetText(text);
  } else {
    label_ = text;
  }
}

std::u16string HeadlessControl::GetText() const { return is_edit() ? edit_.text() : label_; }

void HeadlessControl::SetFocus() { *focus_ = this; }

void HeadlessControl::SetSel(int start, int end) {
  if (is_edit()) edit_.SetSel(start, end);
}

void HeadlessControl::ReplaceSel(const std::u16string &text) {
  if (is_edit()) edit_.ReplaceSel(text);
}

void HeadlessControl::ScrollCaret() {
  if (is_edit()) scrolled_to_ = edit_.caret();
}

HeadlessDialog::HeadlessDialog(HeadlessToolkit *toolkit, const DialogTemplate &t,
                               DialogEvents *events)
    : toolkit_(toolkit), template_(t), events_(events), title_(Utf8ToWideOrReplace(t.caption)) {
  for (const auto &c : t.controls) {
    auto control = std::make_unique<HeadlessControl>(c);
    // All controls share the dialog's one focus slot, so focusing one takes the focus from
    // another. It must be set before SetFocus or focused() is used.
    control->focus_ = &focus_;
    controls_[c.id] = std::move(control);
  }
}

HeadlessDialog::~HeadlessDialog() {
  // A newer dialog may have taken the place; its pointer is left alone.
  if (toolkit_->current_ == this) toolkit_->current_ = nullptr;
}

HeadlessControl *HeadlessDialog::Control(int id) {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second.get();
}

void HeadlessDialog::SetIcon(const Icon &icon, bool big) {
  (big ? big_icon_ : small_icon_) = std::make_unique<Icon>(icon);
}

bool HeadlessDialog::Click(int id) {
  HeadlessControl *c = Control(id);
  if (!c || c->is_edit() || !c->IsEnabled()) return false;
  events_->OnNativeCommand(id);
  return true;
}

void HeadlessDialog::Close() { events_->OnNativeCommand(kIdCancel); }

std::unique_ptr<NativeDialog> HeadlessToolkit::CreateDialog(const DialogTemplate &t,
                                                            DialogEvents *events) {
  auto dialog = std::make_unique<HeadlessDialog>(this, t, events);
  current_ = dialog.get();
  return dialog;
}

void HeadlessToolkit::RunModalLoop(const std::function<bool()> &done) {
  if (driver_ && current_) driver_(this, current_);
  RunPending();
  // current_ is tested again because the driver or a task may have destroyed the dialog.
  if (!done() && current_) current_->Close();
}

void HeadlessToolkit::Post(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(fn));
  ++posted_;
}

int HeadlessToolkit::RunPending() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tasks run outside the lock, so they may post more; those wait for the next call and are not
    // in the returned count.
    tasks.swap(queue_);
  }
  for (auto &task : tasks) task();
  return static_cast<int>(tasks.size());
}

bool HeadlessToolkit::PumpUntil(const std::function<bool()> &pred,
                                std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Tasks run before the test and the test before the deadline, so even a zero timeout drains
    // the queue and tries pred() once.
    RunPending();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int HeadlessToolkit::posted_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return posted_;
}

}  // namespace tovana::ui
