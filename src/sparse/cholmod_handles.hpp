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

}  // namespace gw
