/*
 * Collects a message behind its source location and level tag, and lets the destructor deliver it,
 * so an error throws only after the whole `<<` chain has run.
 */
#include "peltofst/csrc/log.h"

#include <cstring>
#include <exception>
#include <locale>
#include <stdexcept>

namespace peltofst {

Logger::Logger(const char *file, const char *func, int32_t line, LogLevel level)
    : file_(file), func_(func), line_(line), level_(level) {
  // Keeps numbers free of the global locale's digit grouping: 1234 never becomes "1,234".
  os_.imbue(std::locale::classic());
  const char *slash = std::strrchr(file_, '/');
  os_ << (slash ? slash + 1 : file_) << ":" << func_ << ":" << line_ << "\n";
  switch (level_) {
    case LogLevel::kInfo:
      os_ << "[I] ";
      break;
    case LogLevel::kWarning:
      os_ << "[W] ";
      break;
    case LogLevel::kError:
      os_ << "[E] ";
      break;
  }
}

Logger::~Logger() noexcept(false) {
  if (level_ == LogLevel::kError && std::uncaught_exceptions() == 0) {
    throw std::runtime_error(os_.str());
  }
}

}  // namespace peltofst
