#include "cli/run_report.hpp"

#include <string_view>
#include <vector>

#include "base/fatal.hpp"
#include "cli/source_names.hpp"
#include "io/input_file.hpp"
#include "io/number_format.hpp"

namespace gw {

namespace {

// At most this many candidates are listed by line in a diagnostic or
// warning; the rest are counted.
constexpr std::size_t kMaxListed = 20;

// Beyond this order of the record matrix a run of the default path gets a
// note that the sparse path exists.
constexpr std::int64_t kSparseHintOrder = 10000;

// A run that cannot give every candidate weights because a trait has no
// record at all: no candidate's breeding value for it can be predicted
// independently of the other traits, so every candidate's Var(û) is
// singular. Checked right after reading, before any matrix is built.
void check_every_trait_recorded(const Pedigree& ped, const std::string& pedigree_file,
                                const std::optional<PedigreeIds>& ids) {
  for (int t = 0; t < ped.nonr.cols(); ++t) {
    bool recorded = false;
    for (int k = 0; k < ped.nanim && !recorded; ++k) recorded = ped.recorded(k, t);
    if (recorded) continue;
    const std::string trait = std::to_string(t + 1);
    throw FatalError::diagnostic(
        pedigree_file + ": no animal has a record of trait " + trait + " (field " + std::to_string(t + 6) +
            ", its record flag, is never 1), so no candidate's breeding value for trait " + trait +
            " can be predicted on its own and no index weights are determined. Record the trait, or leave it out "
            "of both files (line " + trait + " and field " + std::to_string(t + 3) + " of every line of " +
            kParameterFileName + ", and " +
            (ids ? "its record flag in every line of " + source_name(*ids) + ", then " + prepare_again(*ids)
                 : "field " + std::to_string(t + 6) + " of " + pedigree_file) +
            ")",
        ExitStatus::failure);
  }
}

// Lines "  line 12 (...): TEXT" for at most kMaxListed items, then a count.
template <class Item, class Text>
std::string listed(const std::vector<Item>& items, const std::optional<PedigreeIds>& ids, Text text) {
  std::string s;
  for (std::size_t i = 0; i < items.size() && i < kMaxListed; ++i)
    s += "\n  " + candidate_name(items[i].line, ids) + ": " + text(items[i]);
  if (items.size() > kMaxListed) s += "\n  and " + std::to_string(items.size() - kMaxListed) + " more";
  return s;
}

// One line per undetermined candidate (the first kMaxListed), then a count.
std::string undetermined_list(const std::vector<Undetermined>& list, const std::optional<PedigreeIds>& ids) {
  return listed(list, ids, [](const Undetermined& u) { return u.reason(); });
}

// Var(û) not positive semi-definite is the parameters' fault, whatever the
// candidates: no candidate flag and no --skip-undetermined helps.
void refuse_impossible(const CandidateAverages& avg, const std::optional<PedigreeIds>& ids) {
  std::vector<Undetermined> impossible;
  for (const Undetermined& u : avg.undetermined)
    if (u.indefinite) impossible.push_back(u);
  if (impossible.empty()) return;
  throw FatalError::diagnostic(
      std::string(kParameterFileName) + ": the covariance matrix of the predicted breeding values, Var(û), of " +
          plural(static_cast<long long>(impossible.size()), "candidate") +
          " is not positive semi-definite, which no population gives: the genetic and residual (co)variances "
          "together describe no possible population at the precision of the computation:" +
          undetermined_list(impossible, ids) + "\nCorrect the (co)variances of " + kParameterFileName +
          ", or run with --bend to bend the genetic and residual covariance matrices to the nearest positive "
          "definite ones",
      ExitStatus::bad_input);
}

// Undetermined candidates: a stop that says what to do, or with
// --skip-undetermined a warning (a stop when that leaves no candidate).
void report_undetermined(const CandidateAverages& avg, const std::optional<PedigreeIds>& ids,
                         const RunOptions& options, const std::string& pedigree_file, const Warnings& warn) {
  if (avg.undetermined.empty()) return;
  const std::string what = pedigree_file + ": the index weights of " +
                           plural(static_cast<long long>(avg.undetermined.size()), "candidate") +
                           " are not determined: the covariance matrix of their predicted breeding values, "
                           "Var(û), is singular (or not positive definite), so any weights would be arbitrary";
  const std::string list = undetermined_list(avg.undetermined, ids);
  if (!options.skip_undetermined) {
    const std::string where =
        ids ? " in " + source_name(*ids) + " and write the pedigree again with " + prepare_again(*ids) +
                  " (an edit of " + pedigree_file + " itself would part it from " + kPedigreeIdsFileName + ")"
            : std::string(" (field 4)");
    throw FatalError::diagnostic(what + ":" + list + "\nGive these animals candidate flag 0" + where +
                                     ", or run with --skip-undetermined to leave them out of the group averages",
                                 ExitStatus::failure);
  }
  if (avg.ncand1 + avg.ncand2 == 0)
    throw FatalError::diagnostic(what + "; that is every candidate, so there is nothing to average:" + list,
                                 ExitStatus::failure);
  warn(what + "; they are left out of the group averages" +
       (options.candidates_file.empty() ? std::string()
                                        : " and have no weights in " + options.candidates_file.string()) +
       ":" + list);
}

struct Inaccurate {
  int line = 0;
  double error = 0;
};

}  // namespace

void Warnings::operator()(const std::string& text) const {
  if (!out_) return;
  std::string_view rest = text;
  *out_ << "gainweights: warning: ";
  for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1))
    *out_ << rest.substr(0, end) << "\ngainweights: ";
  *out_ << rest << std::endl;
}

void check_pedigree(const Pedigree& ped, const std::string& pedigree_file, const std::optional<PedigreeIds>& ids,
                    bool sparse, const Warnings& warn) {
  // Without any record the inversion of the record block stops the run on
  // its own; otherwise a run without candidates is refused before the
  // costly work.
  if (ped.record_count() > 0 && ped.candidate_count() == 0)
    throw FatalError::diagnostic(pedigree_file + ": no animal has candidate flag 1 (field 4" +
                                     (ids ? " of " + pedigree_file + "; give candidates flag 1 in " +
                                                source_name(*ids) + ", then " + prepare_again(*ids)
                                          : std::string()) +
                                     "), so there is nothing to compute",
                                 ExitStatus::failure);
  if (ped.record_count() > 0) check_every_trait_recorded(ped, pedigree_file, ids);
  // The dense path's inversion grows with the cube of the records: beyond
  // an order of 10 000 it takes minutes to hours, where the sparse path
  // takes seconds.
  if (!sparse && ped.record_count() > kSparseHintOrder && warn.stream())
    *warn.stream() << "gainweights: note: the covariance matrix of the present records is of order "
                   << ped.record_count() << "; gainweights --sparse gives the same weights to 1e-9 in a "
                   << "fraction of the time and memory" << std::endl;
}

void report_candidates(const CandidateAverages& avg, const CandidateSystems& systems,
                       const std::optional<PedigreeIds>& ids, const RunOptions& options,
                       const std::string& pedigree_file, const Warnings& warn) {
  refuse_impossible(avg, ids);
  report_undetermined(avg, ids, options, pedigree_file, warn);
  if (!avg.ill_conditioned.empty())
    warn(pedigree_file + ": the systems Var(û) w = K0 of " +
         plural(static_cast<long long>(avg.ill_conditioned.size()), "candidate") +
         " are ill-conditioned, so their weights carry fewer significant digits than the 1e-9 to which the default "
         "and the sparse path agree (the paths may differ beyond the digits given):" +
         listed(avg.ill_conditioned, ids,
                [](const IllConditioned& c) {
                  return "condition number " + format_short(c.condition) + ", about " + plural(c.digits(), "digit") +
                         " to trust";
                }) +
         "\nTraits whose breeding values are nearly one and the same (genetic correlations near 1 or -1) cause "
         "this; the averages carry no more digits than these candidates' weights");
  std::vector<Inaccurate> inaccurate;
  for (std::size_t b = 0; b < systems.candidates.size(); ++b)
    if (systems.error[b] > kPromisedAccuracy) inaccurate.push_back({systems.candidates[b] + 1, systems.error[b]});
  if (!inaccurate.empty())
    warn(pedigree_file + ": the sparse path may not hold its 1e-9 agreement with the default path for " +
         plural(static_cast<long long>(inaccurate.size()), "candidate") +
         " (the estimated relative error of their Var(û) below): near complete inbreeding the mixed-model "
         "equations are too close to singular for double precision to keep more digits, and of the candidates "
         "of tiny reliability the sparse path recomputes without cancellation only as many as its "
         "factorisation's work pays for; run without --sparse where the last digits of these candidates' weights "
         "matter:" +
         listed(inaccurate, ids, [](const Inaccurate& c) { return "about " + format_short(c.error); }));
}

// The candidates without EBVs of every trait (rank 0), in one warning: the
// first ten, then a count.
void report_missing_ebvs(const std::vector<CandidateRow>& rows, const std::optional<PedigreeIds>& ids,
                         const std::string& ebv_file, const Warnings& warn) {
  constexpr std::size_t kNamed = 10;
  std::string names;
  std::size_t missing = 0;
  for (const CandidateRow& row : rows) {
    if (row.rank > 0) continue;
    if (++missing <= kNamed) names += (missing > 1 ? ", " : "") + candidate_name(row.line, ids);
  }
  if (missing == 0) return;
  if (missing > kNamed) names += " and " + std::to_string(missing - kNamed) + " more";
  warn(ebv_file + ": " + plural(static_cast<long long>(missing), "candidate") + " without EBVs of every trait " +
       "(no index and no rank; left out of the summary's selected): " + names +
       "; add their rows or fill their empty cells where they should be ranked");
}

}  // namespace gw
