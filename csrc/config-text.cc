/*
 * Assembles a record's text as one growing string: the constructor writes the name and opening
 * bracket, each call appends a pair through Raw, and Finish returns a copy with the closing
 * bracket. A record with x = 1 and y = true, named A, comes out as A(x=1, y=True).
 */
#include "csrc/config-text.h"

#include <locale>
#include <sstream>

namespace tovana {

std::string FormatFloat(float value) {
  std::ostringstream os;
  // Without this the global locale could supply a decimal comma or digit grouping.
  os.imbue(std::locale::classic());
  os << value;  // default float field: %g with precision 6
  return os.str();
}

ConfigText::ConfigText(const char *name) : text_(std::string(name) + "(") {}

ConfigText &ConfigText::Raw(const char *key, const std::string &value) {
  // The first pair gets no separator, so a record without pairs prints as Name().
  if (!first_) text_ += ", ";
  first_ = false;
  text_ += key;
  text_ += "=";
  text_ += value;
  return *this;
}

ConfigText &ConfigText::Add(const char *key, int32_t value) {
  return Raw(key, std::to_string(value));
}

ConfigText &ConfigText::Add(const char *key, int64_t value) {
  return Raw(key, std::to_string(value));
}

ConfigText &ConfigText::Add(const char *key, float value) {
  return Raw(key, FormatFloat(value));
}

// A string literal passed to Add would land here, since a pointer converts to bool, and print
// True; text goes through Quoted.
ConfigText &ConfigText::Add(const char *key, bool value) {
  return Raw(key, value ? "True" : "False");
}

ConfigText &ConfigText::Quoted(const char *key, const std::string &value) {
  return Raw(key, "\"" + value + "\"");
}

ConfigText &ConfigText::Nested(const char *key, const std::string &record_text) {
  return Raw(key, record_text);
}

}  // namespace tovana
