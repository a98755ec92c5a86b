#include "dense/dense_engine.hpp"

#include <cstdint>

#include "base/fatal.hpp"
#include "base/memory.hpp"
#include "dense/record_matrix.hpp"
#include "kernels/kernels.hpp"

namespace gw {

namespace {

// The record matrix dominates the memory of a run. The relationship matrix
// is built in the record matrix's own storage and only the candidates'
// relationships are kept apart from it, in compact form; the candidate
// stage adds work space of a few NTRAIT x D arrays, and the systems T x T
// each. Checks that all of it fits before anything large is allocated.
void check_memory(int ntrait, int nanim, std::uint64_t ncand) {
  const auto d = static_cast<std::uint64_t>(ntrait) * static_cast<std::uint64_t>(nanim);
  const Bytes systems = array_bytes(ncand * static_cast<std::uint64_t>(ntrait) * static_cast<std::uint64_t>(ntrait) +
                                        2 * ncand,
                                    sizeof(double));
  const Bytes needed = add_bytes(
      add_bytes(matrix_bytes(d, d), add_bytes(CandidateRelationships::bytes(nanim, ncand),
                                              candidate_work_bytes(ntrait, nanim, ncand))),
      systems);
  check_fits("the record covariance matrix of " + plural(nanim, "animal") + " and " + plural(ntrait, "trait"), needed,
             available_memory(), "The sparse path (gainweights --sparse) handles large populations in far less memory");
}

}  // namespace

CandidateSystems DenseEngine::systems(const EngineInput& in) {
  const Pedigree& ped = in.ped;
  const int ntrait = static_cast<int>(in.g0.rows);
  const int nanim = ped.nanim;
  check_memory(ntrait, nanim, static_cast<std::uint64_t>(ped.candidate_count()));

  CandidateSystems out = CandidateSystems::sized(ped.candidates(), ntrait);
  Matrix<double> ppi = allocate_record_matrix(static_cast<std::int64_t>(ntrait) * nanim);
  const MatView a0 = relationship_block(ppi.view(), nanim);
  CandidateRelationships relationships;
  {
    const Stage stage(in.stages, kBuildStage, false);
    amrx(ped.id1.data(), ped.id2.data(), a0, nanim);
    relationships = CandidateRelationships(a0, ped.cand);
    record_covariance_in_place(in.g0, in.r0, nanim, ppi.view());
  }
  {
    // Every pivot step of the inversion costs the same, so the share of the
    // steps done is the share of the work done.
    const Stage stage(in.stages, kInversionStage);
    const auto records = static_cast<double>(ped.record_count());
    out.nrec = invert_present_block(
        ped.nonr.cview(), ntrait, nanim, ppi.view(),
        [&](int step) {
          if (in.pivot_steps) in.pivot_steps(step);
          stage.update(step / records);
        },
        options_.kernels);
  }
  const Stage stage(in.stages, kSystemsStage);
  const auto block = static_cast<std::size_t>(ntrait) * static_cast<std::size_t>(ntrait);
  candidate_systems(in.g0, relationships, ppi.cview(), ped.nonr.cview(), options_,
                    [&](int index, ConstMatView lhs) {
                      const auto b = static_cast<std::size_t>(index);
                      double* var = out.var.data() + b * block;
                      for (int j = 0; j < ntrait; ++j)
                        for (int i = 0; i < ntrait; ++i) var[i + static_cast<std::size_t>(j) * ntrait] = lhs(i, j);
                      out.a_diag[b] = relationships.diagonal(index);
                      stage.update(static_cast<double>(index + 1) / relationships.count());
                    });
  return out;
}

}  // namespace gw
