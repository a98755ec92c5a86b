/*
 * Builds CHOLMOD copies of the mixed-model equations and chooses their symbolic analysis. One
 * Cholmod workspace carries the settings for every call. to_cholmod copies a lower triangle into
 * CHOLMOD's storage, and permuted reorders it by two transposes. analyse tries AMD and then METIS
 * through try_analyse, which rewrites the workspace's ordering settings on each call. Running out
 * of memory ends in a FatalError with the resource status; other CHOLMOD failures throw
 * runtime_error.
 */
#include "sparse/cholmod_handles.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/fatal.hpp"

namespace gw {

Cholmod::Cholmod() {
  cholmod_l_start(&common_);
  common_.print = 0;
  common_.error_handler = nullptr;
  common_.supernodal = CHOLMOD_SUPERNODAL;
  common_.postorder = 1;
  // METIS ends the process when it runs out of memory; with this, CHOLMOD
  // first tries to allocate twice METIS's usual peak and falls back to AMD
  // when that fails.
  common_.metis_memory = 2.0;
}

Cholmod::~Cholmod() { cholmod_l_finish(&common_); }

CholmodSparse to_cholmod(Cholmod& cm, const SparseLower& m) {
  // The arguments 1, 1, -1 ask for sorted rows, packed columns and a symmetric matrix that stores
  // its lower triangle; nzmax is exactly m's non-zeros, so the three copies below fill it.
  cholmod_sparse* p = cholmod_l_allocate_sparse(static_cast<std::size_t>(m.n), static_cast<std::size_t>(m.n),
                                                static_cast<std::size_t>(m.nonzeros()), 1, 1, -1, CHOLMOD_REAL,
                                                cm.get());
  if (!p)
    throw FatalError::diagnostic("not enough memory: building the mixed-model equations ran out of memory",
                                 ExitStatus::resource);
  CholmodSparse a(p, CholmodSparseDeleter{cm.get()});
  std::copy(m.colptr.begin(), m.colptr.end(), static_cast<std::int64_t*>(a->p));
  std::copy(m.rowind.begin(), m.rowind.end(), static_cast<std::int64_t*>(a->i));
  std::copy(m.values.begin(), m.values.end(), static_cast<double*>(a->x));
  return a;
}

namespace {

[[noreturn]] void analysis_out_of_memory() {
  throw FatalError::diagnostic("not enough memory: the analysis of the mixed-model equations ran out of memory",
                               ExitStatus::resource);
}

// The symbolic analysis of `a` by one ordering method; no factor when it
// runs out of memory (CHOLMOD's status says so).
Analysis try_analyse(Cholmod& cm, cholmod_sparse* a, int method, bool postorder) {
  // Only the given method is tried, so CHOLMOD's own choice among several methods is bypassed.
  cm->nmethods = 1;
  cm->method[0].ordering = method;
  cm->postorder = postorder;
  Analysis out;
  out.factor = CholmodFactor(cholmod_l_analyze(a, cm.get()), CholmodFactorDeleter{cm.get()});
  // Restored whether or not the analysis succeeded, so later analyses postorder by default;
  // nmethods and method[0] stay as set here.
  cm->postorder = 1;
  if (!out.factor) {
    // These two statuses return an empty factor, which lets analyse go on to the other ordering.
    if (cm->status == CHOLMOD_OUT_OF_MEMORY || cm->status == CHOLMOD_TOO_LARGE) return out;
    throw std::runtime_error("the analysis of the mixed-model equations failed (CHOLMOD status " +
                             std::to_string(cm->status) + ")");
  }
  out.flops = cm->fl;
  out.nonzeros = cm->lnz;
  // For example, xsize 1,000,000 and maxcsize 20,000 give 8,160,000 bytes.
  out.bytes = (static_cast<std::uint64_t>(out.factor->xsize) + out.factor->maxcsize) * sizeof(double);
  return out;
}

}  // namespace

CholmodSparse permuted(Cholmod& cm, CholmodSparse a, std::span<const std::int64_t> perm) {
  if (perm.size() != a->nrow) throw std::logic_error("permuted: the permutation does not fit the matrix");
  const CholmodSparseDeleter del{cm.get()};
  // Upper triangle of P A P', then its transpose; each transpose leaves its
  // rows sorted.
  std::vector<std::int64_t> p(perm.begin(), perm.end());
  // Mode 2 carries the values; with p this turns a's lower triangle into the upper triangle of P A
  // P'.
  CholmodSparse upper(cholmod_l_ptranspose(a.get(), 2, p.data(), nullptr, 0, cm.get()), del);
  // Freed before the second transpose, so no more than two copies are alive at once.
  a.reset();
  if (!upper)
    throw FatalError::diagnostic("not enough memory: ordering the mixed-model equations ran out of memory",
                                 ExitStatus::resource);
  // No permutation this time: the plain transpose turns the upper triangle into the lower one.
  CholmodSparse lower(cholmod_l_ptranspose(upper.get(), 2, nullptr, nullptr, 0, cm.get()), del);
  if (!lower)
    throw FatalError::diagnostic("not enough memory: ordering the mixed-model equations ran out of memory",
                                 ExitStatus::resource);
  return lower;
}

Analysis analyse_by(Cholmod& cm, cholmod_sparse* a, int method, bool postorder) {
  Analysis out = try_analyse(cm, a, method, postorder);
  if (!out.factor) analysis_out_of_memory();
  return out;
}

Analysis analyse_in_order(Cholmod& cm, cholmod_sparse* a) {
  Analysis out = analyse_by(cm, a, CHOLMOD_NATURAL, false);
  if (out.factor->ordering != CHOLMOD_NATURAL)
    throw std::logic_error("the analysis of the mixed-model equations reordered a matrix given in its order");
  return out;
}

Analysis analyse(Cholmod& cm, cholmod_sparse* a) {
  Analysis best;
  for (const int ordering : {CHOLMOD_AMD, CHOLMOD_METIS}) {
    Analysis next = try_analyse(cm, a, ordering, true);
    if (!next.factor) continue;
    // For example, best at 100 MB and next at 101 MB are near, so flops decide; next at 110 MB is
    // not, so bytes decide and best stays.
    const bool near = !best.factor || (next.bytes < best.bytes * 1.02 && best.bytes < next.bytes * 1.02);
    if (!best.factor || (near ? next.flops < best.flops : next.bytes < best.bytes)) best = std::move(next);
  }
  // Reached only when both orderings ran out of memory.
  if (!best.factor) analysis_out_of_memory();
  return best;
}

}  // namespace gw
