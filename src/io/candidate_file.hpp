// The candidate file: every candidate's own weights, the reliabilities of
// its predicted breeding values, the standard deviation of its index, the
// expected response of each trait and its line in the file given to
// prepare, one line per candidate in file order. It is written like the result file
// (to a temporary file beside it, renamed over it only when complete, and
// together with it: see commit_together), or as text for standard output.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "io/atomic_file.hpp"
#include "io/fixed_file.hpp"
#include "model/model.hpp"
#include "model/result.hpp"

namespace gw {

// What every line of the file shares: the traits' names in the column
// headers, their targets, from which the responses come, and the groups'
// names in the group column.
struct CandidateColumns {
  std::vector<std::string> traits;  // one per trait: "1", "2", ... or the names given
  std::vector<double> k0;           // the desired gains
  std::array<std::string, 2> groups{};  // the names of groups 1 and 2; empty: the numbers
  bool ebv = false;  // the columns index, rank and index_own end every line (--ebv)
  // The run's contemporary groups: the column contemporary_group follows,
  // each candidate's own group. Null: no such column.
  const ContemporaryGroups* fixed = nullptr;
  // Per 0-based pedigree line, whether the animal is genotyped: the column
  // genotyped (1 or 0) comes last. Empty: no such column.
  std::vector<bool> genotyped;

  // The columns of the traits of targets `k0` and of the groups, named as
  // `names` names them (unnamed: 1, 2, ...).
  static CandidateColumns of(const std::vector<double>& k0, const Names& names = {});
};

// The header line "line,id,group,w_1,...,rel_1,...,sd_index,undetermined,
// response_1,...,source_line" (the trait names in place of 1, 2, ... when
// given; a header field that needs it quoted as append_identifier quotes),
// with EBVs ",index,rank,index_own", with contemporary groups
// ",contemporary_group", with genotypes ",genotyped", and LF.
std::string candidate_header(const CandidateColumns& columns);

// Appends one line: the identifier, the group's name (its number when the
// groups are unnamed) and the reason as append_identifier writes them
// (io/pedigree_ids.hpp), the numbers with 17 significant digits. The response of trait t is K0(t) / sd_index: the expected change
// of its breeding value per unit of selection intensity on this
// candidate's index. A row whose weights are not determined has no
// weights, no sd_index and no responses. `source_line` is the candidate's
// line in the file given to prepare (empty when unknown). With EBVs the
// row's index, rank and own index follow, empty for a candidate without;
// then the name of the candidate's contemporary group (empty when it has
// none, an animal without records) and whether it is genotyped (1 or 0).
void append_candidate_line(std::string& out, const CandidateRow& row, std::string_view id,
                           const CandidateColumns& columns, std::string_view source_line);

// Appends `x` with 17 significant digits, as every number of the file.
void append_number(std::string& out, double x);

// Whether a file that starts with `start` is a candidate file this program
// wrote (its header line), which a run may replace.
bool is_candidate_file(std::string_view start);

class CandidateFile {
 public:
  // Creates the temporary file beside the target of `path`; `shown` names
  // the file in messages (empty: `path`). Throws FatalError (exit status 3)
  // when it cannot be created.
  CandidateFile(const std::filesystem::path& path, CandidateColumns columns, std::string shown = {});

  // One line (see append_candidate_line).
  void write(const CandidateRow& row, std::string_view id, std::string_view source_line = {});

  // For its commit, with the other files of a run (see commit_together).
  AtomicFile& file() { return file_; }

 private:
  AtomicFile file_;
  CandidateColumns columns_;
  std::string line_;
};

}  // namespace gw
