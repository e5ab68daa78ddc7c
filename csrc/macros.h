// Diagnostics of the speech library: one line on stderr, "file:function:line message".
#ifndef TOVANA_CSRC_MACROS_H_
#define TOVANA_CSRC_MACROS_H_

namespace tovana {

// Writes "<base name of file>:<func>:<line> <formatted message>\n" with a single write.
void LogLine(const char *file, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Flushes stdout and stderr and ends the process at once: no exit handlers, no
// static destructors, so a broken state cannot run any more of our code.
[[noreturn]] void FatalExit(int code);

}  // namespace tovana

// Text from outside (paths, metadata, hotwords) must be passed as a "%s" argument.
#define TOVANA_LOGE(...) ::tovana::LogLine(__FILE__, __func__, __LINE__, __VA_ARGS__)

// For a helper that logs on behalf of another function: the line names `func`,
// the function the diagnostics are documented under.
#define TOVANA_LOGE_AS(func, ...) ::tovana::LogLine(__FILE__, func, __LINE__, __VA_ARGS__)

// Lines that matter only when the configuration asks for debug output.
#define TOVANA_LOGD(debug, ...)  \
  do {                           \
    if (debug) {                 \
      TOVANA_LOGE(__VA_ARGS__);  \
    }                            \
  } while (0)

#define TOVANA_EXIT(code) ::tovana::FatalExit(code)

// Logs the line, then ends the process with status -1.
#define TOVANA_FATAL(...)     \
  do {                        \
    TOVANA_LOGE(__VA_ARGS__); \
    TOVANA_EXIT(-1);          \
  } while (0)

#endif  // TOVANA_CSRC_MACROS_H_
