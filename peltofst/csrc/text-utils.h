// Small text helpers of the FST library: splitting and shell-style quoting of
// names in messages.
#ifndef PELTOFST_CSRC_TEXT_UTILS_H_
#define PELTOFST_CSRC_TEXT_UTILS_H_

#include <string>
#include <vector>

namespace peltofst {

// Splits `full` at any of the characters of `delimiters`. Without
// `omit_empty`, "" gives one empty piece and "a," gives "a" and "".
void SplitStringToVector(const std::string &full, const char *delimiters,
                         bool omit_empty, std::vector<std::string> *out);

// True for "" and for text holding a byte other than an ASCII letter, digit
// or one of "[]~#^_-+=:.,/".
bool MustBeQuoted(const std::string &text);

// Double quotes when the text holds a single quote and none of " ` $ \;
// otherwise single quotes with each inner ' written as '\''.
std::string QuoteAndEscape(const std::string &text);

// QuoteAndEscape(text) when MustBeQuoted(text), else text unchanged.
std::string ShellEscape(const std::string &text);

}  // namespace peltofst

#endif  // PELTOFST_CSRC_TEXT_UTILS_H_
