#include "fbank/fatal-error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace pnf {

void FatalError(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  std::fflush(stderr);
  std::exit(-1);
}

}  // namespace pnf
