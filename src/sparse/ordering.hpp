// The fill-reducing ordering of the mixed-model equations, for every sparse
// solver: the one CHOLMOD's symbolic analysis keeps (AMD or METIS,
// whichever factor takes less memory, see cholmod_handles.hpp), or one of
// them by name.
//
// Unknowns that a dense block joins to one another (the single step's
// genotyped animals, sparse/genomic.hpp) are ordered last, together: any
// elimination order makes them one dense front, and eliminating them last
// keeps that front from spreading further. The others are then ordered as
// their own equations (C without the block's rows and columns) would be:
// eliminated first, their columns of the factor are those of their own
// equations' factor. The analysis never sees the block, which the
// analysis of the whole pattern would copy twice over.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/sparse_lower.hpp"

namespace gw {

enum class Ordering {
  least_memory,  // AMD or METIS, whichever supernodal factor takes less memory
  metis,
  amd,
};

struct EliminationOrder {
  // perm[k] is the unknown eliminated k-th. Without a dense block the
  // elimination tree in this order is postordered (every subtree a
  // contiguous range of positions); with one, the others' part of it is.
  std::vector<std::int64_t> perm;
  std::string method;  // "AMD" or "METIS"
};

// The order for `c`, with the unknowns `dense` (ascending; empty when
// there is no dense block) last, in ascending order. Only `c`'s pattern is
// read; the block's entries among the `dense` unknowns are never
// looked at. Throws FatalError (exit status 3) when the analysis runs out of
// memory.
EliminationOrder elimination_order(const SparseLower& c, std::span<const std::int64_t> dense, Ordering ordering);

// The position of every unknown of `c` in that order (0-based): unknown j
// is eliminated as the position[j]-th.
std::vector<std::int64_t> fill_reducing_positions(const SparseLower& c, std::span<const std::int64_t> dense,
                                                  Ordering ordering);

}  // namespace gw
