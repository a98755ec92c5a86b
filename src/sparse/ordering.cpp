/*
 * Computes the elimination order of C's lower-triangle pattern with a given set of dense-block
 * unknowns placed last. elimination_order numbers the other unknowns compactly, restricted_pattern
 * copies only their pattern into a CHOLMOD pattern matrix, and CHOLMOD's symbolic analysis orders
 * it by the chosen method. That order is mapped back to C's numbering and the dense unknowns are
 * appended. fill_reducing_positions inverts the result.
 */
#include "sparse/ordering.hpp"

#include "base/fatal.hpp"
#include "sparse/cholmod_handles.hpp"

namespace gw {

namespace {

// The pattern of `c` restricted to the unknowns `kept` (ascending), in
// their numbering 0 .. kept.size()-1; `index` maps an unknown of `c` to
// its number there, or -1.
CholmodSparse restricted_pattern(Cholmod& cm, const SparseLower& c, std::span<const std::int64_t> kept,
                                 const std::vector<std::int64_t>& index) {
  const std::size_t n = kept.size();
  // Counting first sizes the allocation exactly; entries in a dense unknown's row (index -1) are
  // skipped here and in the copy below.
  std::int64_t nnz = 0;
  for (const std::int64_t j : kept)
    for (std::int64_t e = c.colptr[static_cast<std::size_t>(j)]; e < c.colptr[static_cast<std::size_t>(j) + 1]; ++e)
      nnz += index[static_cast<std::size_t>(c.rowind[e])] >= 0;
  // Sorted, packed, lower-triangle (stype -1) pattern with no numerical values, as C itself stores
  // only its lower triangle.
  cholmod_sparse* raw = cholmod_l_allocate_sparse(n, n, static_cast<std::size_t>(nnz), 1, 1, -1, CHOLMOD_PATTERN,
                                                  cm.get());
  if (!raw)
    throw FatalError::diagnostic("not enough memory: ordering the mixed-model equations ran out of memory",
                                 ExitStatus::resource);
  // The handle owns the matrix, so it is freed on every path, including an exception from the
  // analysis.
  CholmodSparse p(raw, CholmodSparseDeleter{cm.get()});
  auto* colptr = static_cast<std::int64_t*>(p->p);
  auto* rowind = static_cast<std::int64_t*>(p->i);
  std::int64_t q = 0;
  for (std::size_t k = 0; k < n; ++k) {
    colptr[k] = q;
    const auto j = static_cast<std::size_t>(kept[k]);
    for (std::int64_t e = c.colptr[j]; e < c.colptr[j + 1]; ++e)
      if (const std::int64_t r = index[static_cast<std::size_t>(c.rowind[e])]; r >= 0) rowind[q++] = r;
  }
  colptr[n] = q;
  return p;
}

}  // namespace

EliminationOrder elimination_order(const SparseLower& c, std::span<const std::int64_t> dense, Ordering ordering) {
  // The unknowns outside the block are eliminated first: the factor's
  // columns of theirs are the factor of their own equations (the block's
  // entries lie in later columns), so their order is the one for their
  // equations alone.
  std::vector<std::int64_t> index(static_cast<std::size_t>(c.n), 0);
  // index first marks the dense unknowns with -1, then gives each kept unknown its compact number:
  // with c.n = 5 and dense {1, 3}, index becomes {0, -1, 1, -1, 2} and kept {0, 2, 4}.
  for (const std::int64_t j : dense) index[static_cast<std::size_t>(j)] = -1;
  std::vector<std::int64_t> kept;
  kept.reserve(static_cast<std::size_t>(c.n) - dense.size());
  for (std::int64_t j = 0; j < c.n; ++j)
    if (index[static_cast<std::size_t>(j)] >= 0) {
      index[static_cast<std::size_t>(j)] = static_cast<std::int64_t>(kept.size());
      kept.push_back(j);
    }
  EliminationOrder out;
  // When every unknown is dense, no analysis runs, perm is just the dense unknowns and method
  // stays empty.
  if (!kept.empty()) {
    Cholmod cm;
    CholmodSparse p = restricted_pattern(cm, c, kept, index);
    const CholmodFactor f = ordering == Ordering::least_memory
                                ? std::move(analyse(cm, p.get()).factor)
                                : std::move(analyse_by(cm, p.get(), ordering == Ordering::metis ? CHOLMOD_METIS
                                                                                                 : CHOLMOD_AMD)
                                                .factor);
    const auto* perm = static_cast<const std::int64_t*>(f->Perm);
    out.perm.reserve(static_cast<std::size_t>(c.n));
    // CHOLMOD's Perm is in the compact numbering; kept maps it back, so {2, 0, 1} becomes {4, 0,
    // 2}.
    for (std::size_t k = 0; k < kept.size(); ++k) out.perm.push_back(kept[static_cast<std::size_t>(perm[k])]);
    out.method = f->ordering == CHOLMOD_METIS ? "METIS" : f->ordering == CHOLMOD_AMD ? "AMD" : "other";
  }
  out.perm.insert(out.perm.end(), dense.begin(), dense.end());
  return out;
}

std::vector<std::int64_t> fill_reducing_positions(const SparseLower& c, std::span<const std::int64_t> dense,
                                                  Ordering ordering) {
  const std::vector<std::int64_t> perm = elimination_order(c, dense, ordering).perm;
  std::vector<std::int64_t> position(perm.size());
  // Inverts perm, so position[perm[k]] = k.
  for (std::size_t k = 0; k < perm.size(); ++k) position[static_cast<std::size_t>(perm[k])] = static_cast<std::int64_t>(k);
  return position;
}

}  // namespace gw
