// Linked into every program that uses the library (see CMakeLists.txt), so
// OpenFst errors are results, not process exits, from the very start.
#include "fst/const-fst.h"
#include "fst/register.h"
#include "fst/util.h"
#include "fst/vector-fst.h"
#include "peltofst/csrc/fst-io.h"

extern "C" {
// Referenced by the linker option of the library target.
__attribute__((visibility("default"), used)) int peltofst_init_anchor = 0;
}

namespace peltofst {

void DisableFstFatalErrors() {
  // Written only while still set: after start-up the readers of any thread
  // merely read the flag, so concurrent recognizer creation does not race.
  if (FLAGS_fst_error_fatal) FLAGS_fst_error_fatal = false;
}

namespace {

struct FstErrorsNotFatal {
  FstErrorsNotFatal() { DisableFstFatalErrors(); }
};

const FstErrorsNotFatal kFstErrorsNotFatal;

}  // namespace

}  // namespace peltofst

// The type register behind Fst::Read is a template singleton, and with hidden
// symbols this library has its own copy of it, apart from the one filled
// inside libfst. Register the types the readers accept in ours.
namespace fst {
REGISTER_FST(VectorFst, StdArc);
REGISTER_FST(ConstFst, StdArc);
}  // namespace fst
