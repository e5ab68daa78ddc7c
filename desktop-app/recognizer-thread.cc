/*
 * Hands the worker thread to the dialog's recognition loop, whose result becomes the thread's own.
 */
#include "desktop-app/recognizer-thread.h"

#include "desktop-app/marvane-dlg.h"

namespace tovana {

int RecognizerThread::Run() { return m_dialog->RecognitionLoop(); }

}  // namespace tovana
