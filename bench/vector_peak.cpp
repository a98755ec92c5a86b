// The rate one core reaches with separate vector multiplies and adds of a
// kernel set's width: the ceiling of code that, like every kernel set, never
// fuses a multiply into an add. Measured rather than taken from a table, so
// that "of peak" means the same on every processor and at every clock.
#include "vector_peak.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace gw::bench {

namespace {

// Two loops, for what may bound separate multiplies and adds: the latency
// of each operation, or the loads that feed them (vector_peak_loops.inc).
// c = 1 and d = 0 come from the caller at run time and the buffer holds
// zeros, so the values neither grow nor shrink and the compiler cannot fold
// the operations away.
constexpr int kBuffer = 256;  // doubles the fed loop cycles through

using Loop = double (*)(double c, double d, const double* buffer, std::int64_t iterations);

// A set's two loops and the operations of one iteration of each.
struct PeakLoops {
  Loop chains = nullptr;
  double chain_flops = 0;
  Loop fed = nullptr;
  double fed_flops = 0;
};

// The portable loops have no loops of their own here: they are measured
// with the baseline's vectors (vector_set).
namespace portable_set {
constexpr PeakLoops kKernels{};
}  // namespace portable_set

#define GW_KERNEL_SET_SOURCE "vector_peak_loops.inc"
#include "kernels/each_kernel_set.inc"

// GFLOP/s of one loop: scaled to run about 0.1 s, best of three.
template <class Run>
double rate(Run run, double flops_per_iteration, double one, double zero, const double* buffer) {
  using clock = std::chrono::steady_clock;
  volatile double sink = 0.0;
  std::int64_t iterations = 1 << 16;
  double seconds = 0.0;
  for (;;) {
    const auto t0 = clock::now();
    sink = sink + run(one, zero, buffer, iterations);
    seconds = std::chrono::duration<double>(clock::now() - t0).count();
    if (seconds > 0.05) break;
    iterations *= 4;
  }
  iterations = static_cast<std::int64_t>(static_cast<double>(iterations) * 0.1 / seconds) + 1;
  double best = 0.0;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = clock::now();
    sink = sink + run(one, zero, buffer, iterations);
    const double s = std::chrono::duration<double>(clock::now() - t0).count();
    best = std::max(best, flops_per_iteration * static_cast<double>(iterations) / s * 1e-9);
  }
  return best;
}

}  // namespace

KernelSet vector_set(KernelSet set) {
  if (set != KernelSet::portable) return set;
  // The narrowest vectors this processor runs: the baseline's.
  const std::vector<KernelSet> sets = supported_kernel_sets();
  return sets.size() > 1 ? sets[1] : set;
}

double vector_peak(KernelSet set) {
  const PeakLoops& loops = kernels_for(vector_set(set));
  if (loops.chains == nullptr) return 0.0;
  // Read at run time, so that the compiler cannot know them.
  volatile double one_store = 1.0, zero_store = 0.0;
  const double one = one_store, zero = zero_store;
  // Beyond kBuffer, room for the last offset's loads.
  alignas(64) std::array<double, 2 * kBuffer> buffer{};
  const double* b = buffer.data();
  return std::max(rate(loops.chains, loops.chain_flops, one, zero, b), rate(loops.fed, loops.fed_flops, one, zero, b));
}

}  // namespace gw::bench
