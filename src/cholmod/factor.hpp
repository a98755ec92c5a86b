// The numeric side of CHOLMOD's supernodal factor: the factorisation, the
// forward solve, and the factor's layout as the selected inverse reads it.
#pragma once

#include <cstdint>
#include <optional>

#include "cholmod/selected_inverse.hpp"
#include "sparse/cholmod_handles.hpp"

namespace gw {

// W = L^-1 B for a numeric LL' factor (L L' = P C P'): with B = P Y, that
// is Y' C^-1 Y = W' W. `b` is n x ncol with leading dimension n, in the
// factor's order; the result is left in `w` (allocated or resized as
// needed), `work_y` and `work_e` hold CHOLMOD's work space between calls.
// Deterministic for a given number of threads. Throws FatalError (exit
// status 3) when CHOLMOD runs out of memory.
struct ForwardSolve {
  CholmodDense w, work_y, work_e;
};
void forward_solve(Cholmod& cm, cholmod_factor* l, cholmod_dense* b, ForwardSolve& s);

// The numeric factorisation of `a` into `l`, analysed for it. Returns the
// unknown, in a's own order, at which the matrix proved not positive
// definite: CHOLMOD's own test of the pivots, and every diagonal element of
// the factor positive and finite (a pivot that is not a number would
// otherwise pass). BLAS runs on all threads only when the supernodes carry
// enough work to pay for it (see factor.cpp). Throws FatalError (exit
// status 3) when CHOLMOD runs out of memory.
std::optional<std::int64_t> factorise(Cholmod& cm, cholmod_sparse* a, cholmod_factor* l);

// Splits every supernode of the symbolic supernodal factor `l` that has more
// than `width` columns into panels of `width` columns (the last one
// narrower), each a supernode whose rows are those of the original from its
// first column down. The factor's pattern stays the same; what changes is
// what is stored: a supernode keeps its diagonal block as a square, so a
// dense front of n columns stored whole takes n^2 values, and in panels
// about n^2 / 2 + n width / 2; and the factorisation's largest update
// block, which for a front's children grows with the square of their rows
// in it, now grows with their rows times the width. Panels of one front
// form a chain, each the parent of the one before it, and its children hang
// from the panel that holds their first row: the elimination tree is then
// no longer postordered (a subtree need not be a contiguous range), which
// the factorisation does not need. Throws FatalError (exit status 3) when
// the new layout cannot be allocated.
void split_wide_supernodes(Cholmod& cm, cholmod_factor& l, std::int64_t width);

// The supernodal layout of a factor made with 64-bit indices (symbolic or
// numeric; x is null while it is symbolic).
SupernodalView supernodal_view(const cholmod_factor& l);

}  // namespace gw
