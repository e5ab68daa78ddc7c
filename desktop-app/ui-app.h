// The application object: one per program, constructed before main; the entry
// point hands it the toolkit and runs its InitInstance.
#ifndef TOVANA_DESKTOP_APP_UI_APP_H_
#define TOVANA_DESKTOP_APP_UI_APP_H_

#include <string>

#include "desktop-app/ui-toolkit.h"

namespace tovana::ui {

class Dialog;

class App {
 public:
  App();  // becomes the current application
  virtual ~App();
  App(const App &) = delete;
  App &operator=(const App &) = delete;

  static App *Current();

  // Sets the toolkit, runs InitInstance and returns ExitInstance's result.
  // The program has no event loop besides its dialogs' modal loops, so a true
  // result of InitInstance leads nowhere else either.
  int Run(Toolkit *toolkit);

  virtual bool InitInstance() { return true; }
  virtual int ExitInstance() { return 0; }

  Toolkit *toolkit() const { return toolkit_; }
  Dialog *main_window() const { return main_window_; }
  void set_main_window(Dialog *dialog) { main_window_ = dialog; }
  // Names where settings would be kept; nothing is stored.
  void SetRegistryKey(const std::string &key) { registry_key_ = key; }
  const std::string &registry_key() const { return registry_key_; }

 private:
  Toolkit *toolkit_ = nullptr;
  Dialog *main_window_ = nullptr;
  std::string registry_key_;
};

// The program's entry: runs the current application on the toolkit.
int AppMain(Toolkit *toolkit);

}  // namespace tovana::ui

#endif  // TOVANA_DESKTOP_APP_UI_APP_H_
