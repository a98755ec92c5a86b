// The sparse solver in this process: CHOLMOD's supernodal Cholesky factor
// of the mixed-model equations, the blocks of C^-1 from its selected
// inverse (selected_inverse.hpp), and the quadratic forms from forward
// solves with the factor.
#pragma once

#include <memory>

#include "sparse/solver.hpp"

namespace gw {

// A new CHOLMOD solver for the sparse engine.
std::unique_ptr<SparseSolver> make_cholmod_solver();

}  // namespace gw
