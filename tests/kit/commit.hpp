// One output file committed on its own. The program commits the files of a
// run as one group (commit_together); the tests and the benchmarks often
// write a single file.
#pragma once

#include <span>

#include "io/atomic_file.hpp"
#include "io/candidate_file.hpp"
#include "io/result_file.hpp"

namespace gw::testing {

// A group of one: see commit_together.
inline bool commit_alone(AtomicFile& file, AtomicFile::Replace replace = AtomicFile::Replace::allow) {
  AtomicFile* const member = &file;
  return commit_together(std::span<AtomicFile* const>(&member, 1), replace);
}

inline void commit_alone(ResultFile& file) { commit_alone(file.file()); }
inline void commit_alone(CandidateFile& file) { commit_alone(file.file()); }

}  // namespace gw::testing
