#include "desktop-app/marvane-app.h"

#include "desktop-app/marvane-dlg.h"

namespace tovana {

bool CMarvaneApp::InitInstance() {
  ui::App::InitInstance();
  toolkit()->ApplyVisualStyle();
  SetRegistryKey("Local AppWizard-Generated Applications");
  {
    CMarvaneDlg dlg(toolkit());  // initialises the audio library
    set_main_window(&dlg);
    dlg.DoModal();
    set_main_window(nullptr);
  }  // ends any capture, releases the recognizer, terminates the audio library
  return false;
}

}  // namespace tovana
