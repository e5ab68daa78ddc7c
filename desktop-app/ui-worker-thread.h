// A worker thread object: created suspended or running, resumed, waited for,
// and deleted by its owner or, when it deletes itself, by its own thread.
#ifndef TOVANA_DESKTOP_APP_UI_WORKER_THREAD_H_
#define TOVANA_DESKTOP_APP_UI_WORKER_THREAD_H_

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tovana::ui {

class WorkerThread {
 public:
  WorkerThread() = default;
  // Waits for a running thread; a thread still suspended never runs.
  virtual ~WorkerThread();
  WorkerThread(const WorkerThread &) = delete;
  WorkerThread &operator=(const WorkerThread &) = delete;

  // Starts the thread; with suspended it waits for ResumeThread before running.
  bool CreateThread(bool suspended);
  void ResumeThread();
  // With auto-delete (the default) the thread deletes this object when it
  // ends; set it before resuming.
  void SetAutoDelete(bool auto_delete);
  // Waits until the thread has ended (not for an auto-deleting one).
  void Join();
  int exit_code() const;

  // Run runs only when InitInstance returns true; its result is the exit code.
  virtual bool InitInstance() { return true; }
  virtual int Run() = 0;

 private:
  void ThreadMain();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::thread thread_;
  bool released_ = false;   // may run (created running, or resumed)
  bool cancelled_ = false;  // destroyed while suspended
  bool auto_delete_ = true;
  int exit_code_ = 0;
};

}  // namespace tovana::ui

#endif  // TOVANA_DESKTOP_APP_UI_WORKER_THREAD_H_
