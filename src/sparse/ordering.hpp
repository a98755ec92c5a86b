// The fill-reducing ordering of the mixed-model equations, for a solver that
// takes an ordering from outside (MUMPS): the one the CHOLMOD solver keeps
// (AMD or METIS, whichever factor takes less memory, see
// cholmod_handles.hpp), or one of them by name.
#pragma once

#include <cstdint>
#include <vector>

#include "base/sparse_lower.hpp"

namespace gw {

enum class Ordering {
  least_memory,  // AMD or METIS, whichever supernodal factor takes less memory
  metis,
  amd,
};

// The position of every unknown of `c` in the ordering (0-based): unknown
// j is eliminated as the position[j]-th. Throws FatalError (exit status 3)
// when the analysis runs out of memory.
std::vector<std::int64_t> fill_reducing_positions(const SparseLower& c, Ordering ordering);

}  // namespace gw
