// A run's averages from one engine, as the run command forms them: the
// engine's systems, then the weights of the index. For the benchmarks and
// the tests that time or compare the engines apart from the program.
#pragma once

#include <cstdint>

#include "base/stages.hpp"
#include "engine/engine.hpp"
#include "index/traits.hpp"
#include "index/weights.hpp"
#include "model/model.hpp"

namespace gw::testing {

struct EngineRun {
  CandidateAverages avg;
  std::int64_t nrec = 0;
};

inline EngineRun run_engine(Engine& engine, const Parameters& par, const TraitMatrices& tr, const Pedigree& ped,
                            StageObserver* stages = nullptr) {
  const CandidateSystems systems = engine.systems(EngineInput{tr.g0.cview(), tr.r0.cview(), ped, stages});
  return {average_weights(systems, tr.g0.cview(), ped, par.k0, nullptr, stages), systems.nrec};
}

}  // namespace gw::testing
