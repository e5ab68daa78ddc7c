/*
 * Shows dialogs as FLTK windows: a DialogTemplate becomes a window whose widgets are each wrapped
 * in a control object, found by its id. Button presses and the close request go from static FLTK
 * callbacks to DialogEvents as command ids. Edit text is held by an EditModel, and the text
 * display gets a fresh UTF-8 copy after each change. Work from other threads is queued under a
 * mutex, and Fl::awake has the UI thread run it from its event loop.
 */
#include "desktop-app/fltk-toolkit.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "desktop-app/ui-edit-model.h"
#include "desktop-app/utf8-to-wide.h"

namespace tovana::ui {

namespace {

class FltkDialog;

// Enabling and focus work on whatever widget() returns. The selection calls do nothing here, so a
// button accepts and ignores them; FltkEdit overrides them.
class FltkControl : public NativeControl {
 public:
  FltkControl(FltkDialog *owner, int id) : owner_(owner), id_(id) {}
  int id() const override { return id_; }
  FltkDialog *owner() const { return owner_; }
  virtual Fl_Widget *widget() const = 0;

  void Enable(bool enable) override {
    if (enable) {
      widget()->activate();
    } else {
      widget()->deactivate();
    }
  }
  bool IsEnabled() const override { return widget()->active() != 0; }
  void SetFocus() override { widget()->take_focus(); }
  void SetSel(int, int) override {}
  void ReplaceSel(const std::u16string &) override {}
  void ScrollCaret() override {}

 private:
  FltkDialog *owner_;
  int id_;
};

class FltkButton : public FltkControl {
 public:
  FltkButton(FltkDialog *owner, int id, Fl_Button *button) : FltkControl(owner, id), button_(button) {}
  Fl_Widget *widget() const override { return button_; }
  void SetText(const std::u16string &text) override {
    // copy_label makes the widget keep its own copy; the converted string is gone after this
    // statement.
    button_->copy_label(WideToUtf8(text).c_str());
    button_->redraw();
  }
  std::u16string GetText() const override {
    return Utf8ToWideOrReplace(button_->label() ? button_->label() : "");
  }

 private:
  Fl_Button *button_;  // owned by the window
};

// The text display shows line breaks as LF alone; positions given by the
// dialog count CR LF as two units, so they are mapped through the model.
class FltkEdit : public FltkControl {
 public:
  FltkEdit(FltkDialog *owner, int id, Fl_Text_Display *display)
      : FltkControl(owner, id), display_(display) {
    display_->buffer(&buffer_);
  }
  Fl_Widget *widget() const override { return display_; }

  void SetText(const std::u16string &text) override {
    model_.SetText(text);
    Sync();
  }
  std::u16string GetText() const override { return model_.text(); }
  void SetSel(int start, int end) override {
    model_.SetSel(start, end);
    SyncSelection();
  }
  void ReplaceSel(const std::u16string &text) override {
    // The model changes first, then Sync rebuilds the whole buffer from it, so the cost of
    // appending grows with the text already there.
    model_.ReplaceSel(text);
    Sync();
    display_->show_insert_position();  // the box scrolls along as text arrives
  }
  void ScrollCaret() override { display_->show_insert_position(); }

 private:
  // The first `end` units of `text` without each CR that an LF follows; a lone CR stays. A
  // position between CR and LF therefore maps to the place before the line break. `end` must not
  // exceed the text's length.
  static std::u16string DisplayText(const std::u16string &text, int end) {
    std::u16string out;
    for (int i = 0; i < end; ++i) {
      if (text[i] == u'\r' && i + 1 < static_cast<int>(text.size()) && text[i + 1] == u'\n') {
        continue;
      }
      out.push_back(text[i]);
    }
    return out;
  }
  // The model counts UTF-16 units, the FLTK buffer UTF-8 bytes. With the text a, CR, LF, b,
  // position 3 (before b) becomes 2.
  int ByteOffset(int pos) const {
    return static_cast<int>(WideToUtf8(DisplayText(model_.text(), pos)).size());
  }
  // The text goes in before the selection, whose byte offsets are computed for the new text.
  void Sync() {
    buffer_.text(WideToUtf8(DisplayText(model_.text(), model_.length())).c_str());
    SyncSelection();
  }
  void SyncSelection() {
    int a = ByteOffset(model_.sel_start());
    int b = ByteOffset(model_.sel_end());
    if (a == b) {
      buffer_.unselect();
    } else {
      buffer_.select(a, b);
    }
    // The insert position follows the selection's end, which is where show_insert_position scrolls
    // to.
    display_->insert_position(b);
  }

  Fl_Text_Display *display_;  // owned by the window
  Fl_Text_Buffer buffer_;
  EditModel model_;
};

class FltkDialog : public NativeDialog {
 public:
  FltkDialog(const DialogTemplate &t, DialogEvents *events) : events_(events) {
    // A template without a positive point size gets 8 points.
    int font_px = PointsToPixels(t.font_points > 0 ? t.font_points : 8);
    window_ = std::make_unique<Fl_Double_Window>(DialogUnitsToPixelsX(t.width),
                                                 DialogUnitsToPixelsY(t.height));
    window_->copy_label(t.caption.c_str());
    window_->callback(&FltkDialog::OnWindowCallback, this);
    // Widgets created between begin() and end() become children of the window, which deletes them,
    // so the plain `new` below needs no matching delete.
    window_->begin();
    for (const auto &c : t.controls) {
      PixelRect r = ToPixels(c);
      switch (c.kind) {
        case ControlKind::kPushButton:
        case ControlKind::kDefaultPushButton: {
          Fl_Button *b = c.kind == ControlKind::kDefaultPushButton
                             ? new Fl_Return_Button(r.x, r.y, r.width, r.height)
                             : new Fl_Button(r.x, r.y, r.width, r.height);
          b->copy_label(c.text.c_str());
          b->labelsize(font_px);
          auto control = std::make_unique<FltkButton>(this, c.id, b);
          // The callback data is the control object itself. Moving the unique_ptr into the map
          // leaves its address unchanged, and ids within a template must be distinct so that the
          // entry is not replaced.
          b->callback(&FltkDialog::OnButtonCallback, control.get());
          controls_[c.id] = std::move(control);
          break;
        }
        case ControlKind::kEdit: {
          auto *d = new Fl_Text_Display(r.x, r.y, r.width, r.height);
          d->textsize(font_px);
          d->box((c.style & style::kBorder) ? FL_DOWN_BOX : FL_FLAT_BOX);
          d->show_cursor(1);
          auto control = std::make_unique<FltkEdit>(this, c.id, d);
          control->SetText(Utf8ToWideOrReplace(c.text));
          controls_[c.id] = std::move(control);
          break;
        }
      }
    }
    window_->end();
  }

  ~FltkDialog() override { window_->hide(); }

  NativeControl *Control(int id) override {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second.get();
  }
  void SetTitle(const std::u16string &title) override {
    window_->copy_label(WideToUtf8(title).c_str());
  }
  std::u16string Title() const override {
    return Utf8ToWideOrReplace(window_->label() ? window_->label() : "");
  }
  void SetIcon(const Icon &icon, bool big) override {
    auto &slot = big ? big_icon_ : small_icon_;
    slot = std::make_unique<Fl_RGB_Image>(icon.rgba.data(), icon.width, icon.height, 4);
    // icons() replaces the window's whole list, so the image of the other size is passed again.
    // The images point at the caller's pixels without copying them, so both sets must still exist
    // at this call.
    std::vector<const Fl_RGB_Image *> icons;
    if (big_icon_) icons.push_back(big_icon_.get());
    if (small_icon_) icons.push_back(small_icon_.get());
    window_->icons(icons.data(), static_cast<int>(icons.size()));
  }
  void Show() override { window_->show(); }

  Fl_Window *window() const { return window_.get(); }

 private:
  static void OnButtonCallback(Fl_Widget *, void *data) {
    auto *control = static_cast<FltkControl *>(data);
    control->owner()->events_->OnNativeCommand(control->id());
  }
  // The close box and Escape.
  static void OnWindowCallback(Fl_Widget *, void *data) {
    // With a callback set, FLTK does not hide the window by itself; it stays open until the
    // receiver of the command acts.
    static_cast<FltkDialog *>(data)->events_->OnNativeCommand(kIdCancel);
  }

  DialogEvents *events_;
  std::unique_ptr<Fl_RGB_Image> big_icon_, small_icon_;
  // Declared before the window: the text displays use their buffers while
  // the window destroys them.
  std::map<int, std::unique_ptr<FltkControl>> controls_;
  std::unique_ptr<Fl_Double_Window> window_;
};

}  // namespace

FltkToolkit::FltkToolkit() {
  Fl::lock();  // enables Fl::awake from other threads
}

FltkToolkit::~FltkToolkit() { Fl::unlock(); }

void FltkToolkit::ApplyVisualStyle() { Fl::scheme("gtk+"); }

std::unique_ptr<NativeDialog> FltkToolkit::CreateDialog(const DialogTemplate &t,
                                                        DialogEvents *events) {
  return std::make_unique<FltkDialog>(t, events);
}

// Posted tasks run inside Fl::wait as well. The time limit makes done() be tested again after at
// most about a quarter second without events, so a change that comes with no event is still
// noticed.
void FltkToolkit::RunModalLoop(const std::function<bool()> &done) {
  while (!done()) Fl::wait(0.25);
}

// May be called from any thread; `fn` runs on the UI thread. Posts made while a wake-up is pending
// share it: three posts before the next drain make one Fl::awake call, and that drain runs all
// three tasks in order.
void FltkToolkit::Post(std::function<void()> fn) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(fn));
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  // A full wake-up ring leaves the tasks queued for the next post.
  if (wake && Fl::awake(&FltkToolkit::Drain, this) != 0) {
    // Left set, the flag would keep every later post from waking the UI thread.
    std::lock_guard<std::mutex> lock(mutex_);
    wake_pending_ = false;
  }
}

void FltkToolkit::Flush() { Fl::flush(); }

// Null for a null dialog or one made by another toolkit.
Fl_Window *FltkToolkit::WindowOf(NativeDialog *dialog) {
  auto *d = dynamic_cast<FltkDialog *>(dialog);
  return d ? d->window() : nullptr;
}

void FltkToolkit::Drain(void *toolkit) { static_cast<FltkToolkit *>(toolkit)->RunPending(); }

// The queue is swapped out so the tasks run without the mutex and may call Post themselves.
// Clearing the flag in the same locked step means such a post asks for a new wake-up and its task
// runs in a later drain.
void FltkToolkit::RunPending() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks.swap(queue_);
    wake_pending_ = false;
  }
  for (auto &task : tasks) task();
}

}  // namespace tovana::ui
