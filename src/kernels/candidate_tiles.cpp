// Register tiles of the candidate stage's pass over PPI, one set per
// instruction set: the portable tile in plain C++, and a vector tile from one
// source (candidate_vector_tile.inc) compiled for every vector set of the
// table in kernel_sets.hpp (SSE2, AVX2 and AVX-512 on x86-64, NEON on
// aarch64). Every output element is one sequential sum over u; vector lanes
// only ever hold different sums (different lanes of candidate and trait),
// and every product is rounded before it is added (no fused multiply-add),
// so all sets give the same bits as the plain candidate code.
#include <cstdint>

#include "kernels/candidate_pass.hpp"
#include "kernels/kernel_sets.hpp"

namespace gw::candidates_detail {

namespace {

// The vector tile's shape per set: as many accumulators as the registers
// hold beside one row of g and a product. SSE2 has no broadcast from
// memory, so its tiles take p widened: one instruction less per value.
struct TileShape {
  KernelSet set;
  int groups;   // lane groups of a full tile (1 to 3)
  int cols;     // columns of PPI
  bool wide_p;  // every value of p as a whole vector of copies
};
constexpr TileShape kTileShapes[]{
    {KernelSet::sse2, 1, 3, true},
    {KernelSet::avx2, 1, 6, false},
    {KernelSet::avx512, 3, 8, false},
    {KernelSet::neon, 1, 6, false},
};

namespace portable_set {

constexpr int NC = 8;

template <int G>
void tile_groups(const double* g, const double* p, std::int64_t depth, double* t, std::int64_t ldt) {
  constexpr int L = G * kLaneGroup;
  double acc[NC][L];
  for (int c = 0; c < NC; ++c)
    for (int x = 0; x < L; ++x) acc[c][x] = t[c * ldt + x];
  for (std::int64_t u = 0; u < depth; ++u) {
    const double* gu = g + u * L;
    const double* pu = p + u * NC;
    for (int c = 0; c < NC; ++c) {
      const double pc = pu[c];
      for (int x = 0; x < L; ++x) {
        const double prod = gu[x] * pc;
        acc[c][x] = acc[c][x] + prod;
      }
    }
  }
  for (int c = 0; c < NC; ++c)
    for (int x = 0; x < L; ++x) t[c * ldt + x] = acc[c][x];
}

void tile(int groups, const double* g, const double* p, std::int64_t depth, double* t, std::int64_t ldt) {
  switch (groups) {
    case 1:
      return tile_groups<1>(g, p, depth, t, ldt);
    case 2:
      return tile_groups<2>(g, p, depth, t, ldt);
    default:
      return tile_groups<3>(g, p, depth, t, ldt);
  }
}

constexpr Tiles kKernels{KernelSet::portable, 3, NC, 1, tile};

}  // namespace portable_set

#define GW_KERNEL_SET_SOURCE "kernels/candidate_vector_tile.inc"
#include "kernels/each_kernel_set.inc"

}  // namespace

const Tiles& tiles_for(KernelSet set) { return kernels_for(set); }

}  // namespace gw::candidates_detail
