// The worker thread of a capture: runs the dialog's recognition loop.
#ifndef TOVANA_DESKTOP_APP_RECOGNIZER_THREAD_H_
#define TOVANA_DESKTOP_APP_RECOGNIZER_THREAD_H_

#include "desktop-app/ui-worker-thread.h"

namespace tovana {

class CMarvaneDlg;

class RecognizerThread : public ui::WorkerThread {
 public:
  explicit RecognizerThread(CMarvaneDlg *dialog) : m_dialog(dialog) {}

  bool InitInstance() override { return true; }
  int Run() override;

 private:
  CMarvaneDlg *m_dialog;
};

}  // namespace tovana

#endif  // TOVANA_DESKTOP_APP_RECOGNIZER_THREAD_H_
