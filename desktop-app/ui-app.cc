/*
 * Lets the entry point find the application through a global pointer that the object's constructor
 * sets, then run it on a toolkit.
 */
#include "desktop-app/ui-app.h"

namespace tovana::ui {

namespace {
App *g_current = nullptr;
}  // namespace

App::App() { g_current = this; }

App::~App() {
  // A later application may have taken the place; its pointer is left alone.
  if (g_current == this) g_current = nullptr;
}

App *App::Current() { return g_current; }

int App::Run(Toolkit *toolkit) {
  toolkit_ = toolkit;
  InitInstance();
  int code = ExitInstance();
  // The toolkit is borrowed for the length of the run only.
  toolkit_ = nullptr;
  return code;
}

int AppMain(Toolkit *toolkit) {
  App *app = App::Current();
  // Without an application object the result is -1.
  return app ? app->Run(toolkit) : -1;
}

}  // namespace tovana::ui
