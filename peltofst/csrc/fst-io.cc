/*
 * Turns the outcome of a checked read into an FST the caller owns, or into an error report. Both
 * readers switch off OpenFst's fatal errors, let ReadCheckedFst do the parsing, then branch on the
 * step that failed. ReadFstPeltoGeneric throws or returns nullptr, while ReadGraph writes lines to
 * stderr and returns nullptr. Any non-null result can go on to CastOrConvertToConstFst, because a
 * checked read yields only "vector" and "const" FSTs.
 */
#include "peltofst/csrc/fst-io.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "fst/vector-fst.h"
#include "peltofst/csrc/fst-check.h"
#include "peltofst/csrc/log.h"
#include "peltofst/csrc/pelto-io.h"

namespace peltofst {

namespace {

// ReadGraph reports like the speech library: one line on stderr,
// "<file>:<function>:<line> <message>".
__attribute__((format(printf, 4, 5))) void LogLine(const char *file, const char *func,
                                                   int line, const char *fmt, ...) {
  const char *slash = std::strrchr(file, '/');
  std::string text;
  char prefix[512];
  const int n = std::snprintf(prefix, sizeof(prefix), "%s:%s:%d ", slash ? slash + 1 : file,
                              func, line);
  // snprintf returns the length it wanted, not what it stored: a 600-character prefix gives n =
  // 600 with only 511 characters in the buffer, hence the cap.
  if (n > 0) text.assign(prefix, std::min<size_t>(n, sizeof(prefix) - 1));
  va_list args;
  va_start(args, fmt);
  // Measuring consumes a va_list, so it runs on a copy and leaves `args` fresh for the formatting
  // pass.
  va_list copy;
  va_copy(copy, args);
  const int len = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (len > 0) {
    const size_t old = text.size();
    // vsnprintf also writes a terminating NUL: with old = 20 and len = 5 the text grows to 26,
    // then is cut back to 25.
    text.resize(old + len + 1);
    std::vsnprintf(&text[old], len + 1, fmt, args);
    text.resize(old + len);
  }
  va_end(args);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
}

#define PELTOFST_LOGE(...) LogLine(__FILE__, __func__, __LINE__, __VA_ARGS__)

}  // namespace

fst::Fst<fst::StdArc> *ReadFstPeltoGeneric(const std::string &rxfilename,
                                           bool throw_on_error) {
  DisableFstFatalErrors();
  const std::string name = rxfilename.empty() ? std::string("-") : rxfilename;
  Input ki(name);
  // Rule FSTs are small: every property they claim is checked.
  CheckedFst read = ReadCheckedFst(ki.Stream(), StoredProperties::kRecomputeAll);
  switch (read.failure) {
    case CheckedFst::kNone:
      return read.fst.release();
    case CheckedFst::kHeader:
      if (throw_on_error) {
        // The temporary logger throws at the end of this statement, so the nullptr return below
        // normally serves only callers that passed false.
        PELTOFST_ERR << "Reading FST: error reading FST header from "
                     << DisplayRxfilename(name);
      }
      PELTOFST_WARN << "We fail to read FST header from " << DisplayRxfilename(name)
                    << ". A NULL pointer is returned.";
      return nullptr;
    case CheckedFst::kArcType:
      if (throw_on_error) {
        PELTOFST_ERR << "FST with arc type " << read.header.ArcType() << " is not supported.";
      }
      PELTOFST_WARN << "Fst with arc type" << read.header.ArcType()
                    << " is not supported. A NULL pointer is returned.";
      return nullptr;
    case CheckedFst::kFstType:
    // Both failures leave their reason in `read.why`, so they share the report after the switch.
    case CheckedFst::kBody:
      break;
  }
  if (throw_on_error) {
    PELTOFST_ERR << "Could not read fst from " << DisplayRxfilename(name) << ": " << read.why;
  }
  PELTOFST_WARN << "Could not read fst from " << DisplayRxfilename(name)
                << ". A NULL pointer is returned.";
  return nullptr;
}

fst::ConstFst<fst::StdArc> *CastOrConvertToConstFst(fst::Fst<fst::StdArc> *fst) {
  PELTOFST_ASSERT(fst != nullptr);
  // Owned from here on, so a failed check does not leak it.
  std::unique_ptr<fst::Fst<fst::StdArc>> owned(fst);
  const std::string real_type = fst->Type();
  PELTOFST_ASSERT(real_type == "vector" || real_type == "const");
  if (real_type == "const") {
    // The cast holds because OpenFst gives the plain name "const" only to the default offset
    // width; other widths carry a suffix and fail the assertion above.
    return static_cast<fst::ConstFst<fst::StdArc> *>(owned.release());
  }
  // The copy is complete before `owned` deletes the source on return.
  return new fst::ConstFst<fst::StdArc>(*fst);
}

fst::Fst<fst::StdArc> *ReadGraph(const std::string &path) {
  DisableFstFatalErrors();
  std::ifstream is(path, std::ios_base::in | std::ios_base::binary);
  if (!is.good()) {
    // Reading goes on: a stream that did not open yields no bytes and comes back as kHeader, so
    // three lines are logged.
    PELTOFST_LOGE("Could not open decoding-graph FST %s", path.c_str());
  }
  // Graphs reach millions of states: only what the search relies on is
  // checked, in single passes.
  CheckedFst read = ReadCheckedFst(is, StoredProperties::kVerifyInOnePass);
  // One line for what is wrong, then the line every failure ends with.
  switch (read.failure) {
    case CheckedFst::kNone:
      return read.fst.release();
    case CheckedFst::kHeader:
      PELTOFST_LOGE("Reading FST: error reading FST header.");
      break;
    case CheckedFst::kArcType:
      PELTOFST_LOGE("FST with arc type %s not supported", read.header.ArcType().c_str());
      break;
    case CheckedFst::kFstType:
      PELTOFST_LOGE("Reading FST: unsupported FST type: %s", read.header.FstType().c_str());
      break;
    case CheckedFst::kBody:
      PELTOFST_LOGE("Reading FST: %s", read.why.c_str());
      break;
  }
  PELTOFST_LOGE("Error reading FST (after reading header).");
  return nullptr;
}

int32_t MaxInputLabel(const fst::Fst<fst::StdArc> &fst) {
  // Starting at 0 makes 0 the result for an FST without arcs; labels 0, 7 and 3 give 7.
  int32_t max_label = 0;
  for (fst::StateIterator<fst::Fst<fst::StdArc>> siter(fst); !siter.Done(); siter.Next()) {
    for (fst::ArcIterator<fst::Fst<fst::StdArc>> aiter(fst, siter.Value()); !aiter.Done();
         aiter.Next()) {
      max_label = std::max<int32_t>(max_label, aiter.Value().ilabel);
    }
  }
  return max_label;
}

}  // namespace peltofst
