// Registers the lattice arc types, so generic OpenFst readers know them. The
// linker option of the library target makes sure this object is linked.
#include "pelto-decoder/csrc/lattice-weight.h"

#include "fst/const-fst.h"
#include "fst/register.h"
#include "fst/vector-fst.h"

extern "C" {
__attribute__((visibility("default"), used)) int pelto_decoder_lattice_anchor = 0;
}

namespace fst {
using PeltoLatticeArc = pelto_decoder::LatticeArc;  // the macro pastes the name
REGISTER_FST(VectorFst, PeltoLatticeArc);
REGISTER_FST(ConstFst, PeltoLatticeArc);
}  // namespace fst
