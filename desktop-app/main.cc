// The dictation program: one dialog on real windows.
#include "desktop-app/fltk-toolkit.h"
#include "desktop-app/marvane-app.h"

tovana::CMarvaneApp theApp;

int main() {
  tovana::ui::FltkToolkit toolkit;
  return tovana::ui::AppMain(&toolkit);
}
