// The real FLTK window under a virtual X server: clicks Start and Stop with X
// button events and reads what the window shows. PortAudio and the recognizer
// are the scripted fakes. Run by CTest through xvfb-run.
// gtest first: the X headers define macros (None, Bool) that clash with it.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "desktop-app/fltk-toolkit.h"
#include "desktop-app/marvane-dlg.h"
#include "tests/desktop-test-util.h"

namespace tovana {
namespace {

using test::FakePortAudio;
using test::FakeRecognizer;

// Serves the window until pred holds or 10 s have passed.
bool PumpUntil(const std::function<bool()> &pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Fl::wait(0.02);
  }
  return true;
}

// A left click at the centre of a control, sent as X events to the window.
void Click(Fl_Window *window, int id) {
  for (const auto &c : MarvaneDialogTemplate().controls) {
    if (c.id != id) continue;
    ui::PixelRect r = ui::ToPixels(c);
    XEvent ev{};
    ev.xbutton.display = fl_display;
    ev.xbutton.window = fl_xid(window);
    ev.xbutton.root = RootWindow(fl_display, fl_screen);
    ev.xbutton.x = r.x + r.width / 2;
    ev.xbutton.y = r.y + r.height / 2;
    ev.xbutton.x_root = window->x() + ev.xbutton.x;
    ev.xbutton.y_root = window->y() + ev.xbutton.y;
    ev.xbutton.button = Button1;
    ev.xbutton.same_screen = True;
    ev.xbutton.time = CurrentTime;
    ev.type = ButtonPress;
    XSendEvent(fl_display, ev.xbutton.window, True, ButtonPressMask, &ev);
    ev.type = ButtonRelease;
    ev.xbutton.state = Button1Mask;
    XSendEvent(fl_display, ev.xbutton.window, True, ButtonReleaseMask, &ev);
    XFlush(fl_display);
  }
}

template <typename W>
W *Find(Fl_Window *window, const std::function<bool(W *)> &match) {
  for (int i = 0; i < window->children(); ++i) {
    auto *w = dynamic_cast<W *>(window->child(i));
    if (w && match(w)) return w;
  }
  return nullptr;
}

std::string Shown(Fl_Text_Display *box) {
  char *text = box->buffer()->text();
  std::string s = text;
  std::free(text);
  return s;
}

struct Seen {
  std::string title, started_label, started_text, transcript, stopped_label, stopped_text;
  bool reached_end = false;
};

TEST(DesktopFltkSmoke, StartAndStopInTheRealWindow) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  test::ResetFakes();
  FakeRecognizer::Get().SetScript({{1, "HELLO", false}, {1, "HELLO WORLD", false}});
  test::ModelFolder folder(test::TransducerFiles());

  ui::FltkToolkit toolkit;
  toolkit.ApplyVisualStyle();
  CMarvaneDlg dlg(&toolkit, FakePortAudio::Api(), FakeRecognizer::Api());
  Seen seen;
  struct Context {
    CMarvaneDlg *dlg;
    Seen *seen;
  } context{&dlg, &seen};

  // The script runs inside the modal loop and serves the window itself.
  Fl::add_timeout(0.1, [](void *data) {
    auto *ctx = static_cast<Context *>(data);
    Fl_Window *window = ui::FltkToolkit::WindowOf(ctx->dlg->native());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return window->visible() != 0; }));
    Fl_Button *button = Find<Fl_Button>(
        window, [](Fl_Button *b) { return std::string(b->label()) != "Exit"; });
    Fl_Text_Display *box = Find<Fl_Text_Display>(window, [](Fl_Text_Display *) { return true; });
    ASSERT_NE(button, nullptr);
    ASSERT_NE(box, nullptr);
    ctx->seen->title = window->label();

    Click(window, kIdStartStop);
    PumpUntil([&] { return std::string(button->label()) == "Stop"; });
    ctx->seen->started_label = button->label();
    ctx->seen->started_text = Shown(box);

    PumpUntil([&] { return Shown(box) == "0: HELLO WORLD"; });
    ctx->seen->transcript = Shown(box);

    Click(window, kIdStartStop);
    PumpUntil([&] { return std::string(button->label()) == "Start"; });
    ctx->seen->stopped_label = button->label();
    ctx->seen->stopped_text = Shown(box);

    ctx->seen->reached_end = true;
    Click(window, kIdExit);
  }, &context);
  int result = dlg.DoModal();

  EXPECT_TRUE(seen.reached_end);
  EXPECT_EQ(result, ui::kIdCancel);
  EXPECT_EQ(seen.title, "Real-time speech recogntion with Tovana");
  EXPECT_EQ(seen.started_label, "Stop");
  // The window shows line breaks without the CR.
  EXPECT_EQ(seen.started_text,
            "\nSelected device Fake Microphone\nCreating recognizer...\n"
            "It will take several seconds. Please wait\nRecognizer created!\n"
            "Started! Please speak");
  EXPECT_EQ(seen.transcript, "0: HELLO WORLD");
  EXPECT_EQ(seen.stopped_label, "Start");
  EXPECT_EQ(seen.stopped_text, "0: HELLO WORLD\nStopped");
  EXPECT_FALSE(dlg.running());
}

}  // namespace
}  // namespace tovana
