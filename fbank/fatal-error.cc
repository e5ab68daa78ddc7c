/*
 * Formats a fatal message and leaves in one of two ways, chosen by a per-thread count of living
 * guards: an exception while the count is above zero, otherwise stderr and process exit.
 */
#include "fbank/fatal-error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace pnf {

namespace {
thread_local int throw_depth = 0;
}  // namespace

ScopedThrowOnFatalError::ScopedThrowOnFatalError() { ++throw_depth; }
ScopedThrowOnFatalError::~ScopedThrowOnFatalError() { --throw_depth; }

void FatalError(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  if (throw_depth > 0) {
    va_list copy;
    // The measuring call uses up its argument list, so it gets a copy and args stays fresh for the
    // real formatting.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::vector<char> buf(n > 0 ? n + 1 : 1, '\0');
    if (n > 0) std::vsnprintf(buf.data(), buf.size(), fmt, args);
    va_end(args);
    std::string message(buf.data());
    while (!message.empty() && message.back() == '\n') message.pop_back();
    throw std::runtime_error(message);
  }
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  std::fflush(stderr);
  std::exit(-1);
}

}  // namespace pnf
