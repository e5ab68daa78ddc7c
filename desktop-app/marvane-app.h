// The dictation program's application object: runs the dialog modally.
#ifndef TOVANA_DESKTOP_APP_MARVANE_APP_H_
#define TOVANA_DESKTOP_APP_MARVANE_APP_H_

#include "desktop-app/ui-app.h"

namespace tovana {

class CMarvaneApp : public ui::App {
 public:
  // Runs the dialog and returns false: the program ends when it closes.
  bool InitInstance() override;
};

}  // namespace tovana

#endif  // TOVANA_DESKTOP_APP_MARVANE_APP_H_
