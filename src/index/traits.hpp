// The trait covariance matrices of the parameter table and the reference
// weights of a single animal with its own records of all traits.
#pragma once

#include <vector>

#include "base/matrix.hpp"
#include "io/inputs.hpp"
#include "kernels/kernels.hpp"

namespace gw {

struct TraitMatrices {
  Matrix<double> g0;   // genetic covariances
  Matrix<double> r0;   // residual covariances
  Matrix<double> p0i;  // inverse of the phenotypic covariances g0 + r0
};

// G0 and R0 from the parameter table (p0i left n x n zero): the diagonal
// and lower triangle of GP are genetic, its upper triangle residual, and the
// residual variance is the phenotypic variance less the genetic one.
TraitMatrices trait_matrices(const Parameters& par);

// P0I = (G0 + R0)^-1, inverted with the kernels of that set.
void invert_phenotypic(TraitMatrices& t, const PivotSteps& pivots, KernelSet kernels = KernelSet::automatic);

// The reference weights of one animal with its own records of all traits and
// no relatives, as computed: V0 = (G0' P0I G0)^-1 K0 (G0' P0I G0 inverted
// with the kernels of that set).
std::vector<double> raw_reference_weights(ConstMatView g0, ConstMatView p0i, const std::vector<double>& k0,
                                          const PivotSteps& pivots, KernelSet kernels = KernelSet::automatic);

// `v0` scaled by the first trait at which both V0 and VV0 differ from zero,
// so that V0 agrees with VV0 there; `v0` as it is when there is none.
std::vector<double> scaled_reference_weights(std::vector<double> v0, const std::vector<double>& vv0);

// The reference weights scaled to the averages `vv0`: the two steps above.
std::vector<double> reference_weights(ConstMatView g0, ConstMatView p0i, const std::vector<double>& k0,
                                      const std::vector<double>& vv0, const PivotSteps& pivots,
                                      KernelSet kernels = KernelSet::automatic);

}  // namespace gw
