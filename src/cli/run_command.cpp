#include "cli/run_command.hpp"

#include <optional>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "base/fatal.hpp"
#include "base/text.hpp"
#include "cli/engines.hpp"
#include "cli/flags.hpp"
#include "cli/messages.hpp"
#include "cli/run_checks.hpp"
#include "cli/run_outputs.hpp"
#include "cli/run_report.hpp"
#include "cli/source_names.hpp"
#include "index/bending.hpp"
#include "index/parameter_checks.hpp"
#include "index/selection.hpp"
#include "index/traits.hpp"
#include "index/weights.hpp"
#include "io/input_file.hpp"
#include "io/ebv_file.hpp"
#include "io/fixed_file.hpp"
#include "io/genotype_file.hpp"
#include "io/inputs.hpp"
#include "kernels/kernel_sets.hpp"

namespace gw {

namespace {

// The trait matrices of the parameters, with P0 inverted. Parameters that
// describe no population are refused before anything is computed from
// them; a singular P0 still stops at its inversion, as it always has, with
// the cause after the console line; a singular G0 stops too, since then
// every candidate's Var(û) is singular.
TraitMatrices trait_stage(const Parameters& par, const std::vector<BentValue>& bent, const Warnings& warn,
                          const PivotSteps& pivots, KernelSet kernels) {
  TraitMatrices traits = trait_matrices(par);
  for (const std::string& w : par.warnings) warn(w);
  for (const BentValue& v : bent) warn(bent_text(v));
  const ParameterReview review =
      review_parameters(par.k0, par.wvp, traits.g0.cview(), traits.r0.cview(), kParameterFileName);
  try {
    invert_phenotypic(traits, pivots, kernels);
  } catch (const Failure& f) {
    if (review.faults.empty()) throw;
    throw worded(f).with_advice(parameter_faults_text(review, kParameterFileName));
  }
  if (!review.faults.empty())
    throw FatalError::diagnostic(parameter_faults_text(review, kParameterFileName), ExitStatus::bad_input);
  for (const std::string& w : review.warnings) warn(w);
  if (singular_traits(traits.g0.cview()))
    throw FatalError::diagnostic(std::string(kParameterFileName) +
                                     ": the genetic covariance matrix is singular (see the warning above), so no "
                                     "candidate's index weights are determined; correct the genetic (co)variances "
                                     "of the traits named there, or leave a trait that has no breeding value of its "
                                     "own out of both input files",
                                 ExitStatus::failure);
  return traits;
}

// The EBVs of --ebv, read once the animals are known, before anything is
// computed; nothing without it.
std::optional<EbvTable> read_ebvs(const std::filesystem::path& dir, const RunOptions& options, const Pedigree& ped,
                                  const std::optional<PedigreeIds>& ids, const Names& names, const Warnings& warn) {
  if (options.ebv_file.empty()) return std::nullopt;
  const std::string name = options.ebv_file.string();
  std::optional<InputText> file = load_existing_file(dir, name);
  if (!file)
    throw FatalError::diagnostic(std::string(flag_name(&RunOptions::ebv_file)) + " " + name +
                                     ": no such file; name the file of the animals' EBVs",
                                 ExitStatus::bad_input);
  EbvTable ebv = read_ebv_file(name, file->text,
                               EbvLayout{static_cast<int>(ped.nonr.cols()), ped.nanim, names.traits,
                                         ids ? std::span<const std::string>(ids->ids) : std::span<const std::string>()});
  if (!ebv.warning.empty()) warn(ebv.warning);
  return ebv;
}

// The groups that hold a single record of some trait, in one warning: the
// count and the first names.
void single_record_groups(const ContemporaryGroups& groups, const Pedigree& ped, const Warnings& warn) {
  const auto nt = static_cast<std::size_t>(ped.nonr.cols());
  std::vector<std::int64_t> records(groups.names.size() * nt, 0);
  for (int a = 0; a < ped.nanim; ++a)
    if (const std::int32_t g = groups.of_line[static_cast<std::size_t>(a)]; g > 0)
      for (std::size_t t = 0; t < nt; ++t)
        if (ped.recorded(a, static_cast<int>(t))) ++records[static_cast<std::size_t>(g - 1) * nt + t];
  std::vector<std::string> single;
  for (std::size_t g = 0; g < groups.names.size(); ++g)
    for (std::size_t t = 0; t < nt; ++t)
      if (records[g * nt + t] == 1) {
        single.push_back(groups.names[g]);
        break;
      }
  if (single.empty()) return;
  std::string names;
  for (std::size_t i = 0; i < single.size() && i < 10; ++i) names += (i == 0 ? "" : ", ") + gw::quoted(single[i]);
  if (single.size() > 10) names += " and " + std::to_string(single.size() - 10) + " more";
  warn(std::string(kFixedFileName) + ": " + plural(static_cast<long long>(single.size()), "contemporary group") +
       (single.size() == 1 ? " holds" : " hold") + " a single record of a trait (" + names + "); its group's effect absorbs such a record, which then "
       "tells nothing of its animal's breeding value: merge the group with a like one in the phenotype table and "
       "prepare again to make use of it");
}

// The contemporary groups that prepare wrote for the pedigree file, fitted
// as fixed effects by the sparse path; nothing without them. The dense path
// has no fixed effects and refuses them.
std::optional<ContemporaryGroups> read_groups(const std::filesystem::path& dir, const InputText& pedigree_file,
                                              const Pedigree& ped, const RunOptions& options, const Warnings& warn) {
  std::optional<ContemporaryGroups> groups = read_fixed_file(dir, pedigree_file.text, ped.nanim);
  if (!groups) return std::nullopt;
  if (!options.sparse)
    throw FatalError::diagnostic(std::string(kFixedFileName) + ": the pedigree has contemporary groups (prepare "
                                     "--fixed), which only the sparse path fits as fixed effects; run with " +
                                     std::string(flag_name(&RunOptions::sparse)) +
                                     ", or prepare again without --fixed",
                                 ExitStatus::bad_input);
  single_record_groups(*groups, ped, warn);
  return groups;
}

// The genotypes of --genotypes, read once the animals are known, before
// anything is computed; nothing without it. The notes of the reading
// (missing codes, markers left out) go out as warnings.
std::optional<Genotypes> read_genotypes(const std::filesystem::path& dir, const RunOptions& options,
                                        const Pedigree& ped, const std::optional<PedigreeIds>& ids,
                                        const Warnings& warn) {
  if (options.genotypes_file.empty()) return std::nullopt;
  const std::string flag(flag_name(&RunOptions::genotypes_file));
  if (!options.sparse)
    throw FatalError::diagnostic(flag + " adds genomic relationships to the sparse mixed-model equations, which the "
                                        "default path does not form: give " +
                                     std::string(flag_name(&RunOptions::sparse)) + " as well",
                                 ExitStatus::bad_input);
  if (!(options.blend > 0.0 && options.blend <= 1.0))
    throw FatalError::diagnostic(std::string(flag_name(&RunOptions::blend)) + " " + six_digits(options.blend) +
                                     ": the share of pedigree relationships must be above 0 and at most 1; write "
                                     "it as a decimal number with a point, such as 0.05",
                                 ExitStatus::bad_input);
  const std::string name = options.genotypes_file.string();
  std::optional<InputText> file = load_existing_file(dir, name);
  if (!file)
    throw FatalError::diagnostic(flag + " " + name + ": no such file; name the file of the animals' genotypes",
                                 ExitStatus::bad_input);
  GenotypeReading reading = read_genotype_file(
      name, file->text,
      GenotypeLayout{ped.nanim, ids ? std::span<const std::string>(ids->ids) : std::span<const std::string>()});
  for (const std::string& note : reading.notes) warn(note);
  reading.genotypes.blend = options.blend;
  return std::move(reading.genotypes);
}

// The candidates' indexes and ranks from the EBVs, and the summary.
void select_stage(Result& result, const CandidateAverages& avg, const std::optional<EbvTable>& ebv,
                  const RunOptions& options, const Pedigree& ped, const std::optional<PedigreeIds>& ids,
                  const Warnings& warn) {
  std::vector<std::string> row_ids;
  if (ebv) {
    for (const CandidateRow& row : result.candidates) row_ids.push_back(animal_identifier(row.line, ped, ids));
    rank_candidates(result.candidates, *ebv, avg, row_ids);
    report_missing_ebvs(result.candidates, ids, options.ebv_file.string(), warn);
  }
  if (!options.summary_file.empty())
    result.summary = summarize(result.candidates, avg, options.select, ebv ? &*ebv : nullptr, row_ids);
}

// The console report of a complete run, after its files.
// With `heading`, the weight table's heading goes there right before the
// table (standard output is flushed line by line, so it comes in order).
void report(Console& console, const Result& result, const Names& names, std::ostream* heading) {
  console.count("No. of animals = ", result.nanim);
  console.count("No. of records = ", result.nrec);
  console.empty();
  if (heading) *heading << weight_heading_line(names.group(1), names.group(2)) << '\n' << std::flush;
  for (const TraitWeights& w : result.traits) console.weights(w);
  console.empty();
  console.date_time();
  console.check();
}

void compute(const std::filesystem::path& dir, Console& console, const RunOptions& options,
             const RunFeedback& feedback, const Parameters& par, const std::vector<BentValue>& bent) {
  const KernelSet kernels = options.kernels;
  // The pivot-step lines of the console report go out with the progress
  // line out of the way.
  const PivotSteps pivots = [&](int step) {
    if (feedback.progress)
      feedback.progress->write([&] { console.progress(step); });
    else
      console.progress(step);
  };
  const Warnings warn(feedback.warnings);
  const TraitMatrices traits = trait_stage(par, bent, warn, pivots, kernels);

  const InputText pedigree_file = load_input_file(dir, kPedigreeFileName);
  const Pedigree ped = read_pedigree(pedigree_file, par.ntrait);
  const bool keep_rows = !options.candidates_file.empty() || !options.plot_file.empty() ||
                         !options.summary_file.empty();
  const std::optional<PedigreeIds> ids =
      candidate_ids(dir, pedigree_file, ped.nanim, keep_rows ? feedback.warnings : nullptr);
  check_pedigree(ped, pedigree_file.name, ids, options.sparse, warn);
  const Names names = run_names(dir, pedigree_file, options.trait_names, par.ntrait, feedback.warnings);
  const std::optional<EbvTable> ebv = read_ebvs(dir, options, ped, ids, names, warn);
  const std::optional<ContemporaryGroups> groups = read_groups(dir, pedigree_file, ped, options, warn);
  const std::optional<Genotypes> genotypes = read_genotypes(dir, options, ped, ids, warn);

  const std::unique_ptr<Engine> engine = make_engine(options);
  EngineInput input{traits.g0.cview(), traits.r0.cview(), ped, feedback.progress, pivots};
  if (groups) input.fixed_groups = groups->of_line;
  input.genotypes = genotypes ? &*genotypes : nullptr;
  const CandidateSystems systems = engine->systems(input);
  Result result;
  result.nanim = ped.nanim;
  result.nrec = systems.nrec;
  const CandidateAverages avg = average_weights(systems, traits.g0.cview(), ped, par.k0,
                                                keep_rows ? &result.candidates : nullptr, feedback.progress,
                                                !options.summary_file.empty());
  report_candidates(avg, systems, ids, options, pedigree_file.name, warn);
  select_stage(result, avg, ebv, options, ped, ids, warn);
  const std::vector<double> raw_v0 =
      raw_reference_weights(traits.g0.cview(), traits.p0i.cview(), par.k0, pivots, kernels);
  const std::vector<double> v0 = scaled_reference_weights(raw_v0, avg.vv0);
  for (int t = 0; t < par.ntrait; ++t)
    result.traits.push_back({avg.vv1[t], avg.vv2[t], avg.vv0[t], v0[t], raw_v0[t]});

  // The result file, the candidate file and the picture are written whole
  // and replace the earlier ones together; the closing report follows only
  // then, so that a run that cannot write its files shows no weights.
  write_outputs(dir, options, result, OutputNames{par, ped, ids, names, groups ? &*groups : nullptr, input.genotypes},
                feedback.candidates_out);
  report(console, result, names, feedback.heading);
}

}  // namespace

void run(const std::filesystem::path& dir, Console& console, const RunOptions& options, const RunFeedback& feedback) {
  check_outputs(dir, options);

  console.date_time();
  console.empty();
  // A standard output that takes nothing (a full disk, closed) stops the
  // run before anything is computed or replaced.
  console.check();

  Parameters par = read_parameters(load_input_file(dir, kParameterFileName));
  check_trait_names(options.trait_names, par.ntrait);
  const std::vector<BentValue> bent = options.bend ? bend_parameters(par) : std::vector<BentValue>();
  try {
    compute(dir, console, options, feedback, par, bent);
  } catch (const Failure& f) {
    const FatalError e = worded(f);
    if (e.animal_line() > 0) throw named_in_source(dir, e);
    const std::string advice = depends_on_scale(f) ? rescaling_advice(par) : std::string();
    if (advice.empty()) throw e;
    throw e.with_advice(advice);
  } catch (const FatalError& e) {
    if (e.animal_line() > 0) throw named_in_source(dir, e);
    throw;
  }
}

}  // namespace gw
