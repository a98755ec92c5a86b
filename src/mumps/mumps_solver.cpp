#include "mumps/mumps_solver.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "base/failure.hpp"
#include "base/fatal.hpp"
#include "base/memory.hpp"
#include "base/text.hpp"
#include "mumps/mpi.hpp"
#include "mumps/mumps.hpp"
#include "sparse/mixed_model.hpp"
#include "sparse/ordering.hpp"
#include "sparse/precise_variances.hpp"

namespace gw {

namespace {

// MUMPS is not reproducible from run to run across ranks with its default
// settings: it sums the contributions that several children send to a front
// in the order their messages arrive where a front is split over ranks (its
// "type 2" fronts, and the root in ScaLAPACK's 2D distribution), and where
// it assembles the child whose contribution block lies on top of its stack
// first. Measured on 20 000- and 40 000-animal herds over 2 ranks, the
// candidates' blocks differed in the last bits in one run of three to five.
// So every front stays whole on one rank (KEEP(9), the smallest front that
// is split, set beyond any order), the root is factorised like any other
// front (ICNTL(13) = 1), and the children are assembled in the tree's order
// (KEEP(234) = 0). (KEEP is MUMPS 5.5's array of internal parameters.) The
// solve is reproducible as it is: the right-hand sides of entries of C^-1
// are unit vectors, and the only non-zero contribution to an entry comes
// from one child, the others adding exact zeros.
//
// The solves of the form without cancellation (precise_variances.hpp) have
// dense right-hand sides, and their sums are not protected that way. They
// matter little to the result: that form puts the solve only in the
// second term, at most r / (1 - r) of Var(û) (r the reliability; 1e-3 and
// less on ordinary herds, where only candidates of reliability below about
// 1e-3 take that form). Measured on a 6000-animal herd with heritabilities
// of 1e-6 (its 1080 candidates of tiny reliability recomputed, all of them
// or as many as the cap of precise_variances.hpp allows), 3 to 5 runs each
// on 2 and 3 ranks wrote the same candidate file bit for bit.
//
// What this costs: the parallelism stays in the tree (independent subtrees
// on different ranks), and the largest front must fit on one rank. On the
// benchmark's herd of 1 000 000 animals, MUMPS's estimate for the largest
// rank is 127 GB on one rank and 144 GB on 2 or 4: the fronts at the top of
// the tree decide it.
constexpr MUMPS_INT kNeverSplit = std::numeric_limits<MUMPS_INT>::max() / 2;

// With --split-fronts the other layout: MUMPS's defaults for the fronts
// (KEEP(9), KEEP(234)), so that a front above its threshold is shared by a
// master and slave ranks, and the root factorised by ScaLAPACK over a grid
// of all ranks, split first (ICNTL(13) = -1: MUMPS cuts the root's order
// down and hands the rows cut off to split fronts below it), so that the
// dense solves through it for the entries of C^-1 are shared by the grid
// too. The largest rank then falls with the number of ranks (on the
// benchmark's herd 72.5 GB on 4 ranks, 23.8 GB on 32, see
// docs/performance.md), at the price of sums that follow the order of
// arrival of messages: the last bits may change from run to run.
constexpr MUMPS_INT kSplitRoot = -1;

// Columns of C^-1 computed together. Measured on the 40 000-animal herd
// (D = 120 000, 21 600 columns): 1 column at a time 125 s, 16 18.6 s, 64
// 7.8 s, 128 7.4 s, 256 6.2 to 7.2 s, 512 9.0 s with more memory; sorting
// the columns by their position in the elimination order, in separate
// calls, changed nothing measurable (MUMPS orders them along its tree
// itself).
constexpr int kBlock = 128;

// Candidates whose right-hand sides of the form without cancellation go
// to MUMPS in one solve (T columns each).
constexpr std::size_t kSolveBlock = 8;

// What every rank must know about the run, from rank 0.
struct Settings {
  std::string out_of_core;
  int block = kBlock;
  int ordering = -1;
  bool reproducible = true;
};

// Collective: rank 0 gives `options`, the others null.
Settings share(const Collective& all, const DistributedOptions* options) {
  Settings s;
  if (options) {
    s.out_of_core = options->out_of_core.string();
    s.block = options->block > 0 ? options->block : kBlock;
    s.ordering = options->ordering;
    s.reproducible = options->reproducible;
  }
  s.out_of_core = all.broadcast(s.out_of_core);
  s.block = static_cast<int>(all.broadcast(s.block));
  s.ordering = static_cast<int>(all.broadcast(s.ordering));
  s.reproducible = all.broadcast(s.reproducible ? 1 : 0) != 0;
  return s;
}

// The matrix and its ordering on rank 0, in MUMPS's triplets; everything is
// prepared before the first collective call of a phase, so that rank 0
// cannot fail on its own between two of them.
struct Problem {
  std::string what;  // for the messages: "the factor of the mixed-model equations of ..."
  MUMPS_INT n = 0;
  std::vector<MUMPS_INT> irn, jcn, perm_in;
  std::vector<double> a;
};

std::string bytes_text(std::int64_t bytes) { return plural(bytes, "byte"); }

// Ranks listed as "ranks 0, 1 and 2" or "rank 3".
std::string rank_list(const std::vector<int>& ranks) {
  std::string s = ranks.size() == 1 ? "rank " : "ranks ";
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    if (i > 0) s += i + 1 == ranks.size() ? " and " : ", ";
    s += std::to_string(ranks[i]);
  }
  return s;
}

// Each host's share: the sum over its ranks of what they need, against the
// least that any of its ranks found available (they share the memory).
struct HostNeed {
  std::vector<int> ranks;
  std::int64_t need = 0;
  std::optional<std::int64_t> available;
};

std::map<std::string, HostNeed> per_host(const std::vector<std::string>& hosts, const std::vector<std::int64_t>& need,
                                         const std::vector<std::int64_t>& available) {
  std::map<std::string, HostNeed> out;
  for (std::size_t r = 0; r < hosts.size(); ++r) {
    HostNeed& h = out[hosts[r]];
    h.ranks.push_back(static_cast<int>(r));
    h.need += need[r];
    if (available[r] >= 0) h.available = h.available ? std::min(*h.available, available[r]) : available[r];
  }
  return out;
}

// The memory check after the analysis, on rank 0: MUMPS's own estimate of
// every rank's memory for the factorisation and the solves (in core, or
// with the factor on disk), and the work space of a block of right-hand
// sides, against what each host has available. Nothing when it fits, else
// the diagnostic.
std::optional<std::string> memory_fault(const Problem& p, bool out_of_core, const std::vector<std::string>& hosts,
                                        const std::vector<std::int64_t>& in_core,
                                        const std::vector<std::int64_t>& on_disk,
                                        const std::vector<std::int64_t>& available) {
  const std::vector<std::int64_t>& need = out_of_core ? on_disk : in_core;
  const auto hosts_need = per_host(hosts, need, available);
  for (const auto& [host, h] : hosts_need) {
    if (!h.available || h.need <= *h.available) continue;
    std::int64_t total = 0, total_disk = 0, host_disk = 0;
    for (const std::int64_t b : need) total += b;
    for (std::size_t r = 0; r < on_disk.size(); ++r) total_disk += on_disk[r];
    for (const int r : h.ranks) host_disk += on_disk[static_cast<std::size_t>(r)];
    const std::int64_t machines = (total + *h.available - 1) / std::max<std::int64_t>(*h.available, 1);
    std::string msg = "not enough memory: " + p.what + " on " + plural(static_cast<long long>(hosts.size()), "rank") +
                      " needs " + bytes_text(h.need) + " on host " + host + " (" + rank_list(h.ranks) +
                      (out_of_core ? ", with the factor on disk" : "") +
                      "; MUMPS's estimate after its analysis), but only " + bytes_text(*h.available) +
                      " are available there. The whole problem needs about " + bytes_text(total) +
                      (out_of_core ? " with the factor on disk" : " in memory") +
                      ": with machines like this one, at least " + std::to_string(std::max<std::int64_t>(machines, 2)) +
                      " of them, one rank each (mpirun -np N --hostfile FILE)";
    if (!out_of_core)
      msg += "; or keep the factor on disk with --out-of-core DIR, which needs about " + bytes_text(host_disk) +
             " of memory on this host (" + bytes_text(total_disk) + " on all ranks)";
    return msg;
  }
  return std::nullopt;
}

// The factor on disk: each host's ranks against the space free in the
// out-of-core folder there.
std::optional<std::string> disk_fault(const std::string& folder, const std::vector<std::string>& hosts,
                                      const std::vector<std::int64_t>& factor_bytes,
                                      const std::vector<std::int64_t>& free_bytes) {
  for (const auto& [host, h] : per_host(hosts, factor_bytes, free_bytes))
    if (h.available && h.need > *h.available)
      return "not enough disk space: the factor of the mixed-model equations needs about " + bytes_text(h.need) +
             " in the out-of-core folder " + folder + " on host " + host + " (" + rank_list(h.ranks) +
             "), but only " + bytes_text(*h.available) +
             " are free there. Name a folder on a larger disk, or spread the run over more machines";
  return std::nullopt;
}

// A C string field of MUMPS's structure; `text` must fit.
template <std::size_t N>
void set_text(char (&field)[N], const std::string& text) {
  if (text.size() >= N) throw std::length_error("MUMPS: '" + text + "' is longer than its field");
  std::fill(field, field + N, '\0');
  std::copy(text.begin(), text.end(), field);
}

std::int64_t megabytes(MUMPS_INT mb) { return static_cast<std::int64_t>(mb) * 1'000'000; }

// Why a failed call stopped, on rank 0: the diagnostic and its exit status.
struct Stop {
  std::string text;
  ExitStatus status = ExitStatus::resource;
  bool memory = false;  // the memory check refused the layout
};


// The commands rank 0 sends the other ranks between the phases of a run.
enum Command : std::int64_t {
  kFinish = 0,     // the program ends
  kStart = 1,      // settings follow; every rank starts a MUMPS instance
  kFactorise = 2,  // analysis, memory check, factorisation
  kEntries = 3,    // the requested entries of C^-1
  kSolve = 4,      // one block of dense right-hand sides
  kEnd = 5,        // every rank ends its instance
  kEstimate = 6,   // the analysis alone
};

// Collective: the hosts on which the out-of-core folder does not exist
// (on rank 0; empty elsewhere).
std::string hosts_without_folder(const Collective& all, const Settings& s) {
  std::error_code ec;
  const std::vector<std::string> hosts = all.gather(host_name());
  const std::vector<std::int64_t> there = all.gather(std::filesystem::is_directory(s.out_of_core, ec) ? 1 : 0);
  std::string missing;
  for (std::size_t r = 0; r < there.size(); ++r)
    if (!there[r] && missing.find(hosts[r]) == std::string::npos) missing += (missing.empty() ? "" : ", ") + hosts[r];
  return missing;
}

// Collective: a MUMPS instance on every rank, set up for `s` (its layout,
// ordering and out-of-core folder).
std::unique_ptr<Mumps> configured(const Collective& all, const Settings& s) {
  auto m = std::make_unique<Mumps>(all.comm());
  DMUMPS_STRUC_C& id = m->id();
  if (s.reproducible) {
    m->icntl(13) = 1;
    id.keep[9 - 1] = kNeverSplit;
    id.keep[234 - 1] = 0;
  } else {
    m->icntl(13) = kSplitRoot;
  }
  m->icntl(33) = 1;  // the determinant: its sign and finiteness tell a failed factorisation
  if (s.ordering >= 0) {
    m->icntl(7) = s.ordering;
  } else {
    m->icntl(7) = 1;
    m->icntl(28) = 1;
  }
  if (!s.out_of_core.empty()) {
    m->icntl(22) = 1;
    // MUMPS's start fills these with a placeholder: the whole field is
    // written, up to its terminating zero.
    set_text(id.ooc_tmpdir, s.out_of_core);
    set_text(id.ooc_prefix, "gainweights");
  }
  return m;
}

// Collective, after kStart: the settings from rank 0 (`options` there, null
// elsewhere) and a MUMPS instance set up for them on every rank. Without
// the out-of-core folder on some host there is none: rank 0 throws the
// diagnostic, the others return null. MUMPS's own start failing throws
// MumpsStartFailure on every rank.
std::unique_ptr<Mumps> start(const Collective& all, const DistributedOptions* options, Settings& s) {
  s = share(all, options);
  if (!s.out_of_core.empty()) {
    const std::string missing = hosts_without_folder(all, s);
    if (all.broadcast(missing.empty() ? 0 : 1) != 0) {
      if (all.root())
        throw FatalError::diagnostic("--out-of-core " + s.out_of_core + ": no such folder on host " + missing +
                                         "; every host of the run needs it, at the same path",
                                     ExitStatus::bad_input);
      return nullptr;
    }
  }
  return configured(all, s);
}

// Every rank's figures after the analysis, on rank 0: for the memory check.
struct Figures {
  std::vector<std::string> hosts;
  std::vector<std::int64_t> in_core, on_disk, factors, available, free_disk;
  std::int64_t rhs_share = 0;  // each rank's share of a block of right-hand sides
};

// Collective: every rank's figures from MUMPS's analysis.
Figures gather_figures(const Collective& all, Mumps& m, const Settings& s, const Problem* p) {
  Figures f;
  f.hosts = all.gather(host_name());
  f.in_core = all.gather(megabytes(m.info(15)));
  f.on_disk = all.gather(megabytes(m.info(17)));
  f.factors = all.gather(mumps_count(m.info(3)) * static_cast<std::int64_t>(sizeof(double)));
  // The right-hand sides of a block: MUMPS's solve works on them densely
  // over each rank's share of the unknowns.
  const std::int64_t block_bytes =
      static_cast<std::int64_t>(s.block) * (all.root() ? p->n : 0) * static_cast<std::int64_t>(sizeof(double));
  f.rhs_share = all.broadcast(block_bytes) / all.size();
  const Bytes room = available_memory();
  f.available = all.gather(room ? static_cast<std::int64_t>(*room) : -1);
  std::error_code ec;
  f.free_disk = all.gather(!s.out_of_core.empty()
                               ? static_cast<std::int64_t>(std::filesystem::space(s.out_of_core, ec).available)
                               : -1);
  return f;
}

// Collective: MUMPS's analysis of rank 0's problem (`p`, null elsewhere);
// false, with the stop on rank 0, when it fails.
bool analyse(const Collective& all, Mumps& m, const Settings& s, Problem* p, std::optional<Stop>& stop) {
  if (all.root()) {
    DMUMPS_STRUC_C& id = m.id();
    id.n = p->n;
    id.nnz = static_cast<MUMPS_INT8>(p->a.size());
    id.irn = p->irn.data();
    id.jcn = p->jcn.data();
    id.a = p->a.data();
    if (s.ordering < 0) id.perm_in = p->perm_in.data();
  }
  if (const int e = m.run(1); e < 0) {
    if (all.root()) stop = Stop{"the analysis of the mixed-model equations failed: " + mumps_failure(e, m.infog(2))};
    return false;
  }
  return true;
}

// Each rank's memory for the factorisation and the solves: MUMPS's estimate
// (in core, or with the factor on disk) and its share of a block of
// right-hand sides.
std::vector<std::int64_t> rank_needs(const Figures& f, bool out_of_core) {
  std::vector<std::int64_t> need = out_of_core ? f.on_disk : f.in_core;
  for (auto& b : need) b += f.rhs_share;
  return need;
}

// On rank 0: what stops the factorisation before it starts (the memory or
// the disk the factor needs), or nothing.
std::optional<Stop> resource_fault(const Problem& p, const Settings& s, const Figures& f) {
  const bool out_of_core = !s.out_of_core.empty();
  if (std::optional<std::string> fault =
          memory_fault(p, out_of_core, f.hosts, rank_needs(f, false), rank_needs(f, true), f.available))
    return Stop{*fault, ExitStatus::resource, true};
  if (!out_of_core) return std::nullopt;
  if (std::optional<std::string> fault = disk_fault(s.out_of_core, f.hosts, f.factors, f.free_disk))
    return Stop{*fault};
  return std::nullopt;
}

// Collective: every rank's figures from MUMPS's analysis of rank 0's
// problem (`p`, null elsewhere) in the layout of --split-fronts, in an
// instance of its own that ends here; nothing when that analysis fails.
std::optional<Figures> split_figures(const Collective& all, const Settings& s, Problem* p) {
  Settings split = s;
  split.reproducible = false;
  std::unique_ptr<Mumps> m;
  try {
    m = configured(all, split);
  } catch (const MumpsStartFailure&) {
    return std::nullopt;  // on every rank alike
  }
  std::optional<Stop> failed;
  if (!analyse(all, *m, split, p, failed)) return std::nullopt;
  return gather_figures(all, *m, split, p);
}

// On rank 0, when the layout with every front whole does not fit (`whole`,
// refused with `refusal`): the stop that says whether the layout of
// --split-fronts (`split`) would, with what each layout needs on each host.
Stop split_advice(const Problem& p, const Settings& s, const Figures& whole, const Figures& split, Stop refusal) {
  const bool out_of_core = !s.out_of_core.empty();
  const auto whole_hosts = per_host(whole.hosts, rank_needs(whole, out_of_core), whole.available);
  const auto split_hosts = per_host(split.hosts, rank_needs(split, out_of_core), whole.available);
  for (const auto& [host, h] : split_hosts)
    if (h.available && h.need > *h.available) {
      refusal.text += "; --split-fronts, which splits the largest fronts and the root over the ranks, does not make "
                      "it fit either (about " + bytes_text(h.need) + " on host " + host + ")";
      return refusal;
    }
  std::string text = "not enough memory: " + p.what + " on " + plural(static_cast<long long>(whole.hosts.size()), "rank") +
                     " does not fit with every front whole on one rank, but fits with --split-fronts, which splits "
                     "the largest fronts and the root over the ranks. MUMPS's estimates after its analysis of each "
                     "layout" + (out_of_core ? ", with the factor on disk" : "") + ", per host: ";
  bool first = true;
  for (const auto& [host, h] : whole_hosts) {
    text += (first ? "" : "; ") + std::string("host ") + host + " (" + rank_list(h.ranks) + ") needs " +
            bytes_text(h.need) + " with every front whole and " + bytes_text(split_hosts.at(host).need) +
            " with --split-fronts" + (h.available ? ", of " + bytes_text(*h.available) + " available" : "");
    first = false;
  }
  refusal.text = text + ". Run again with --split-fronts; its results agree with --sparse to rounding but may differ "
                        "in their last bits from run to run";
  return refusal;
}

// On rank 0 after the factorisation (INFOG(1) = `e`): why it failed, as a
// cause or a diagnostic, or nothing.
void factorisation_fault(Mumps& m, int e, std::optional<Stop>& stop, std::optional<Failure>& failure) {
  const double det = m.rinfog(12);
  if (e < 0 && e != -10 && e != -40) {
    stop = Stop{"the factorisation of the mixed-model equations failed: " + mumps_failure(e, m.infog(2))};
  } else if (e < 0 || m.infog(12) > 0 || !std::isfinite(det) || !(det > 0.0)) {
    const std::string where = e == -10           ? "a pivot is zero"
                              : m.infog(12) > 0 ? plural(m.infog(12), "pivot") + (m.infog(12) == 1 ? " is" : " are") +
                                                      " negative"
                                                : "a pivot is not a finite number";
    failure = Failure(cause::FactorisationFailed{0, 0, where});
  }
}

// What a phase leaves rank 0 to throw once it is over on every rank.
struct Outcome {
  std::optional<Stop> stop;
  std::optional<Failure> failure;
  void raise() const {
    if (failure) throw *failure;
    if (stop) throw FatalError::diagnostic(stop->text, stop->status);
  }
};

// Collective, after kFactorise: the analysis, the memory check and the
// factorisation of rank 0's problem; `stages` and `stats` on rank 0 only.
Outcome factorise_phase(const Collective& all, Mumps& m, const Settings& s, Problem* p, StageSequence* stages,
                        SparseStats* stats) {
  const bool root = all.root();
  Outcome out;
  if (root) stages->next("analysing the mixed-model equations (MUMPS)");
  if (!analyse(all, m, s, p, out.stop)) return out;
  const Figures figures = gather_figures(all, m, s, p);
  if (root) out.stop = resource_fault(*p, s, figures);
  // Every front whole does not fit: would the layout of --split-fronts?
  if (s.reproducible && all.broadcast(root && out.stop && out.stop->memory ? 1 : 0) != 0) {
    const std::optional<Figures> split = split_figures(all, s, p);
    if (root && split) out.stop = split_advice(*p, s, figures, *split, *out.stop);
  }
  if (all.broadcast(out.stop ? 0 : 1) == 0) return out;
  if (root) stages->next("factorising the mixed-model equations (MUMPS)");
  const int e = m.run(2);
  if (!root) return out;
  // MUMPS has its own copy of the matrix, distributed.
  p->irn = {};
  p->jcn = {};
  p->a = {};
  stats->factor_flops = m.rinfog(1);
  stats->factor_entries = static_cast<double>(mumps_count(m.infog(29)));
  stats->largest_front = m.infog(11);
  factorisation_fault(m, e, out.stop, out.failure);
  return out;
}

// The requested entries of C^-1 on rank 0, as MUMPS takes them: the lower
// triangle of every candidate's T x T block (column c T + t2, rows
// c T + t2 .. c T + T - 1), 1-based.
struct Entries {
  std::vector<MUMPS_INT> ptr, rows;
  std::vector<double> values;
};

Entries entries_of(std::span<const int> candidates, int nt, MUMPS_INT n) {
  Entries e;
  e.ptr.assign(static_cast<std::size_t>(n) + 1, 0);
  std::vector<MUMPS_INT> count(static_cast<std::size_t>(n), 0);
  for (const int k : candidates)
    for (std::int64_t t2 = 0; t2 < nt; ++t2) count[static_cast<std::size_t>(k * nt + t2)] = static_cast<MUMPS_INT>(nt - t2);
  e.ptr[0] = 1;
  for (std::size_t j = 0; j < count.size(); ++j) e.ptr[j + 1] = e.ptr[j] + count[j];
  e.rows.resize(static_cast<std::size_t>(e.ptr.back() - 1));
  for (const int k : candidates)
    for (std::int64_t t2 = 0; t2 < nt; ++t2) {
      const std::size_t j = static_cast<std::size_t>(k * nt + t2);
      for (std::int64_t t1 = t2; t1 < nt; ++t1)
        e.rows[static_cast<std::size_t>(e.ptr[j] - 1 + (t1 - t2))] = static_cast<MUMPS_INT>(k * nt + t1 + 1);
    }
  e.values.assign(e.rows.size(), 0.0);
  return e;
}

// Collective, after kEntries: the entries `e` (rank 0's, null elsewhere)
// of C^-1.
Outcome entries_phase(const Collective& all, Mumps& m, const Settings& s, Entries* e, MUMPS_INT n) {
  Outcome out;
  if (all.root()) {
    DMUMPS_STRUC_C& id = m.id();
    id.nz_rhs = static_cast<MUMPS_INT>(e->rows.size());
    id.nrhs = n;
    id.irhs_ptr = e->ptr.data();
    id.irhs_sparse = e->rows.data();
    id.rhs_sparse = e->values.data();
  }
  m.icntl(30) = 1;
  m.icntl(27) = s.block;
  if (const int e3 = m.run(3); e3 < 0 && all.root())
    out.stop = Stop{"the entries of the inverse could not be computed: " + mumps_failure(e3, m.infog(2))};
  return out;
}

// Collective, after kSolve: x = C^-1 y for rank 0's dense right-hand sides
// (`rhs`, `nrhs` columns of n rows, overwritten by the solutions).
Outcome solve_phase(const Collective& all, Mumps& m, double* rhs, int nrhs, MUMPS_INT n) {
  Outcome out;
  m.icntl(30) = 0;
  m.icntl(20) = 0;
  if (all.root()) {
    DMUMPS_STRUC_C& id = m.id();
    id.nrhs = nrhs;
    id.lrhs = n;
    id.rhs = rhs;
  }
  if (const int e4 = m.run(3); e4 < 0 && all.root())
    out.stop = Stop{"the solves for the candidates of low reliability failed: " + mumps_failure(e4, m.infog(2))};
  return out;
}

// Collective, after kEstimate: the analysis alone, with every rank's
// figures in `estimate` on rank 0.
Outcome estimate_phase(const Collective& all, Mumps& m, const Settings& s, Problem* p, DistributedEstimate* estimate) {
  Outcome out;
  const auto t0 = std::chrono::steady_clock::now();
  if (!analyse(all, m, s, p, out.stop)) return out;
  const Figures f = gather_figures(all, m, s, p);
  if (!all.root()) return out;
  estimate->in_core = f.in_core;
  estimate->out_of_core = f.on_disk;
  estimate->factor_entries = mumps_count(m.infog(20));
  estimate->flops = m.rinfog(1);
  estimate->largest_front = m.infog(5);
  estimate->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return out;
}

// On rank 0: the problem for MUMPS from C (taken), and its ordering.
Problem prepare(SparseLower c, const SparseProblem& problem, int ordering, StageSequence& stages) {
  Problem p;
  p.what = problem.what();
  if (c.n > std::numeric_limits<MUMPS_INT>::max() - 1)
    throw FatalError::diagnostic("not enough memory: the mixed-model equations of " +
                                     plural(problem.animals, "animal") + " and " + plural(problem.traits, "trait") +
                                     " have more unknowns than MUMPS's 32-bit indices can number",
                                 ExitStatus::resource);
  p.n = static_cast<MUMPS_INT>(c.n);
  stages.next("ordering the mixed-model equations");
  if (ordering < 0) {
    // The ordering the CHOLMOD solver keeps, from the symbolic analysis.
    const std::vector<std::int64_t> position = fill_reducing_positions(
        c, problem.dense, ordering == -1 ? Ordering::least_memory : ordering == -2 ? Ordering::metis : Ordering::amd);
    p.perm_in.resize(static_cast<std::size_t>(c.n));
    for (std::int64_t k = 0; k < c.n; ++k) p.perm_in[static_cast<std::size_t>(k)] = static_cast<MUMPS_INT>(position[static_cast<std::size_t>(k)] + 1);
  }
  const auto nnz = static_cast<std::size_t>(c.nonzeros());
  p.irn.resize(nnz);
  p.jcn.resize(nnz);
  for (std::int64_t j = 0; j < c.n; ++j)
    for (std::int64_t e = c.colptr[static_cast<std::size_t>(j)]; e < c.colptr[static_cast<std::size_t>(j) + 1]; ++e) {
      // Equations that overflow already as they are built fail where the
      // first value is not finite: the unknown that the CHOLMOD solver names
      // then too. (MUMPS would only tell that some pivot is not a number.)
      if (!std::isfinite(c.values[static_cast<std::size_t>(e)]))
        throw Failure(cause::FactorisationFailed{j / problem.traits + 1, static_cast<int>(j % problem.traits + 1), {}});
      p.irn[static_cast<std::size_t>(e)] = static_cast<MUMPS_INT>(c.rowind[static_cast<std::size_t>(e)] + 1);
      p.jcn[static_cast<std::size_t>(e)] = static_cast<MUMPS_INT>(j + 1);
    }
  p.a = std::move(c.values);
  return p;
}

class MumpsSolver : public SparseSolver {
 public:
  explicit MumpsSolver(const DistributedOptions& options) : options_(options), all_(options.comm) {}
  ~MumpsSolver() override { end(); }

  void factorise(SparseLower c, const SparseProblem& problem, StageSequence& stages, SparseStats& st) override {
    Problem p = prepare(std::move(c), problem, options_.ordering, stages);
    st.order = p.n;
    n_ = p.n;
    all_.broadcast_waiting(kStart);
    mumps_ = start(all_, &options_, settings_);
    all_.broadcast_waiting(kFactorise);
    factorise_phase(all_, *mumps_, settings_, &p, &stages, &st).raise();
  }

  void inverse_blocks(std::span<const int> candidates, int nt, double* blocks, StageSequence& stages) override {
    Entries e = entries_of(candidates, nt, n_);
    stages.next("computing the candidates' blocks of the inverse (MUMPS)");
    all_.broadcast_waiting(kEntries);
    entries_phase(all_, *mumps_, settings_, &e, n_).raise();
    for (std::size_t b = 0; b < candidates.size(); ++b) {
      const std::int64_t c = candidates[b];
      double* pev = blocks + b * static_cast<std::size_t>(nt) * nt;
      for (int t2 = 0; t2 < nt; ++t2) {
        const std::size_t j = static_cast<std::size_t>(c * nt + t2);
        for (MUMPS_INT k = e.ptr[j] - 1; k < e.ptr[j + 1] - 1; ++k) {
          const std::int64_t t1 = e.rows[static_cast<std::size_t>(k)] - 1 - c * nt;
          pev[static_cast<std::size_t>(t1 + t2 * nt)] = e.values[static_cast<std::size_t>(k)];
        }
      }
    }
  }

  std::size_t batch() const override { return kSolveBlock; }

  void begin_quadratic_forms(StageSequence& stages) override {
    stages.next("solving for the candidates of low reliability (MUMPS)", true);
  }

  void quadratic_forms(std::size_t count, int nt, const double* y, double* second) override {
    const std::size_t size = count * static_cast<std::size_t>(nt) * static_cast<std::size_t>(n_);
    try {
      rhs_.assign(y, y + size);
    } catch (const std::bad_alloc&) {
      throw FatalError::diagnostic("not enough memory: the solves for the candidates of low reliability ran out of "
                                   "memory on rank 0; run on a machine with more memory for rank 0",
                                   ExitStatus::resource);
    }
    all_.broadcast_waiting(kSolve);
    solve_phase(all_, *mumps_, rhs_.data(), static_cast<int>(count) * nt, n_).raise();
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = i * static_cast<std::size_t>(nt) * static_cast<std::size_t>(n_);
      cross_lower(nt, y + at, rhs_.data() + at, n_, n_, second + i * static_cast<std::size_t>(nt) * nt);
    }
  }

 private:
  // Every rank ends its MUMPS instance (also while an exception leaves
  // rank 0: the others wait for the next command).
  void end() {
    if (!mumps_) return;
    all_.broadcast_waiting(kEnd);
    mumps_.reset();
  }

  DistributedOptions options_;
  Collective all_;
  Settings settings_;
  std::unique_ptr<Mumps> mumps_;
  MUMPS_INT n_ = 0;
  std::vector<double> rhs_;
};

}  // namespace

std::unique_ptr<SparseSolver> make_mumps_solver(const DistributedOptions& options) {
  return std::make_unique<MumpsSolver>(options);
}

DistributedEstimate distributed_estimate(const SparseModel& model, const DistributedOptions& options,
                                         StageObserver* observer) {
  StageSequence stages(observer);
  MixedModelEquations eq = mixed_model_equations(model, stages);
  const SparseProblem problem{model.ped.nanim, static_cast<int>(model.g0.rows),
                              genotyped_unknowns(model.genotypes, static_cast<int>(model.g0.rows)), false};
  Problem p = prepare(std::move(eq.c), problem, options.ordering, stages);
  const Collective all(options.comm);
  all.broadcast_waiting(kStart);
  Settings s;
  std::unique_ptr<Mumps> m = start(all, &options, s);
  all.broadcast_waiting(kEstimate);
  DistributedEstimate e;
  const Outcome out = estimate_phase(all, *m, s, &p, &e);
  all.broadcast_waiting(kEnd);
  m.reset();
  out.raise();
  return e;
}

// On every other rank: the phases rank 0 commands, each collective, with
// the instance of the run between them.
void serve_distributed(MPI_Comm comm) {
  const Collective all(comm);
  try {
    std::unique_ptr<Mumps> m;
    Settings s;
    for (;;) {
      switch (all.broadcast_waiting(std::int64_t{0})) {
        case kFinish:
          return;
        case kStart:
          try {
            m = start(all, nullptr, s);
          } catch (const MumpsStartFailure&) {
            // Every rank failed to start its instance at the same point;
            // rank 0 reports it.
            m.reset();
          }
          break;
        case kFactorise:
          factorise_phase(all, *m, s, nullptr, nullptr, nullptr);
          break;
        case kEntries:
          entries_phase(all, *m, s, nullptr, 0);
          break;
        case kSolve:
          solve_phase(all, *m, nullptr, 0, 0);
          break;
        case kEstimate:
          estimate_phase(all, *m, s, nullptr, nullptr);
          break;
        case kEnd:
          m.reset();
          break;
        default:
          throw std::logic_error("serve_distributed: an unknown command");
      }
    }
  } catch (...) {
    // A rank that cannot go on cannot tell rank 0 in the middle of a
    // collective call either: the whole job ends.
    MPI_Abort(comm, static_cast<int>(ExitStatus::resource));
  }
}

void finish_workers(MPI_Comm comm) {
  const Collective all(comm);
  if (all.size() > 1) all.broadcast_waiting(std::int64_t{kFinish});
}

}  // namespace gw
