// Small owning wrappers around CHOLMOD's C objects, and the symbolic
// analysis that chooses the fill-reducing ordering of the mixed-model
// equations for every sparse solver (see sparse/ordering.hpp).
//
// Every CHOLMOD object is made and freed through one cholmod_common, which
// must outlive it; the deleters hold a pointer to it.
#pragma once

#include <cholmod.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/sparse_lower.hpp"

namespace gw {

// A CHOLMOD workspace set up for the sparse path: 64-bit indices, nothing
// printed (failures are read from the status instead) and a supernodal LL'
// factor.
class Cholmod {
 public:
  Cholmod();
  ~Cholmod();
  Cholmod(const Cholmod&) = delete;
  Cholmod& operator=(const Cholmod&) = delete;

  cholmod_common* get() { return &common_; }
  cholmod_common* operator->() { return &common_; }

 private:
  cholmod_common common_{};
};

struct CholmodSparseDeleter {
  cholmod_common* common = nullptr;
  void operator()(cholmod_sparse* p) const { cholmod_l_free_sparse(&p, common); }
};
struct CholmodFactorDeleter {
  cholmod_common* common = nullptr;
  void operator()(cholmod_factor* p) const { cholmod_l_free_factor(&p, common); }
};

struct CholmodDenseDeleter {
  cholmod_common* common = nullptr;
  void operator()(cholmod_dense* p) const { cholmod_l_free_dense(&p, common); }
};

using CholmodSparse = std::unique_ptr<cholmod_sparse, CholmodSparseDeleter>;
using CholmodFactor = std::unique_ptr<cholmod_factor, CholmodFactorDeleter>;
using CholmodDense = std::unique_ptr<cholmod_dense, CholmodDenseDeleter>;

// A copy of a symmetric matrix (lower triangle by columns) as CHOLMOD's
// symmetric matrix that keeps its lower triangle. Throws FatalError (exit
// status 3) when it cannot be allocated.
CholmodSparse to_cholmod(Cholmod& cm, const SparseLower& m);

// The symbolic analysis of `a` with the fill-reducing ordering whose
// supernodal factor takes less memory: AMD and METIS are both tried, and the
// one whose stored values and largest update block (the work space of the
// factorisation) need fewer bytes is kept; between two within 2 % of each
// other, the one with fewer operations. (CHOLMOD's own choice counts the
// factor's non-zeros without the zeros that amalgamated supernodes store,
// which can favour the ordering that needs more memory and more work.)
struct Analysis {
  CholmodFactor factor;
  double flops = 0;     // of the factorisation
  double nonzeros = 0;  // of L, without amalgamation zeros
  std::uint64_t bytes = 0;  // stored values and update block
};
Analysis analyse(Cholmod& cm, cholmod_sparse* a);

// The lower triangle of P A P' (row and column k of the result are row and
// column perm[k] of `a`), rows sorted; `a` is freed as soon as it is no
// longer needed, so that at most two copies are held at a time. Throws
// FatalError (exit status 3) when it cannot be allocated.
CholmodSparse permuted(Cholmod& cm, CholmodSparse a, std::span<const std::int64_t> perm);

// The symbolic analysis of `a` by one of CHOLMOD's ordering methods
// (CHOLMOD_AMD, CHOLMOD_METIS or CHOLMOD_NATURAL), the elimination tree
// postordered or not. Throws FatalError (exit status 3) when it runs out
// of memory.
Analysis analyse_by(Cholmod& cm, cholmod_sparse* a, int method, bool postorder = true);

// The symbolic analysis of `a` in its own order (no ordering, no
// postorder): for a matrix already permuted into its elimination order,
// which the factorisation then reads as it stands instead of making two
// permuted copies of it.
Analysis analyse_in_order(Cholmod& cm, cholmod_sparse* a);

}  // namespace gw
