/*
 * Formats one diagnostic line for stderr and ends the process without cleanup. The fatal macro
 * calls the two functions in that order.
 */
#include "csrc/macros.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

namespace tovana {

void LogLine(const char *file, const char *func, int line, const char *fmt, ...) {
  const char *slash = std::strrchr(file, '/');
  const char *base = slash ? slash + 1 : file;

  std::string text;
  char prefix[512];
  int n = std::snprintf(prefix, sizeof(prefix), "%s:%s:%d ", base, func, line);
  // snprintf returns the untruncated length, so it is capped at what the buffer holds.
  if (n > 0) text.assign(prefix, std::min<size_t>(n, sizeof(prefix) - 1));

  va_list args;
  va_start(args, fmt);
  va_list copy;
  // Measuring the message uses up an argument list, so it works on a copy.
  va_copy(copy, args);
  int len = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (len > 0) {
    size_t old = text.size();
    text.resize(old + len + 1);
    std::vsnprintf(&text[old], len + 1, fmt, args);
    text.resize(old + len);
  }
  va_end(args);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void FatalExit(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace tovana
