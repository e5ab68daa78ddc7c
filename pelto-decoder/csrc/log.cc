/*
 * Collects one message in a string stream: the constructor writes place and level, callers append
 * the text, and the destructor throws it for errors.
 */
#include "pelto-decoder/csrc/log.h"

#include <cstring>
#include <exception>
#include <locale>
#include <stdexcept>

namespace pelto_decoder {

Logger::Logger(const char *file, const char *func, int32_t line, LogLevel level)
    : level_(level) {
  // Keeps a global locale from putting grouping marks into the line number.
  os_.imbue(std::locale::classic());
  const char *slash = std::strrchr(file, '/');
  os_ << (slash ? slash + 1 : file) << ":" << func << ":" << line << "\n";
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

}  // namespace pelto_decoder
