/*
 * Builds the engine a run asks for: the dense engine unless --sparse is set, else the sparse
 * engine over MUMPS when distributed settings are given in an MPI build, else over CHOLMOD.
 */
#include "cli/engines.hpp"

#include "cholmod/cholmod_solver.hpp"
#include "dense/dense_engine.hpp"
#include "sparse/sparse_engine.hpp"
#if GAINWEIGHTS_MPI
#include "mumps/mumps_solver.hpp"
#endif

namespace gw {

std::unique_ptr<Engine> make_engine(const RunOptions& options) {
  if (!options.sparse) {
    CandidateOptions dense;
    dense.kernels = options.kernels;
    return std::make_unique<DenseEngine>(dense);
  }
#if GAINWEIGHTS_MPI
  if (options.distributed) {
    DistributedOptions distributed = *options.distributed;
    // Split fronts make sums depend on message order, so reproducibility is asked for only without
    // --split-fronts.
    distributed.reproducible = !options.split_fronts;
    return std::make_unique<SparseEngine>(make_mumps_solver(distributed));
  }
#endif
  return std::make_unique<SparseEngine>(make_cholmod_solver());
}

}  // namespace gw
