/*
 * Computes the standard normal quantile and the selection intensity, ranks each group's candidates
 * on an EBV index, and builds the summary of expected responses for groups 1, 2 and all. with_ebvs
 * picks the rows that have EBVs and fills a key vector, indexed by row position, with their index
 * values. ordered then sorts those positions, highest key first, with a full tie-break so that
 * ranks repeat from run to run. rank_candidates writes the ranks into the rows. summarize turns
 * each group's Var(û) sum into the index's standard deviation and responses, and with EBVs also
 * counts the selected and averages their EBVs.
 */
#include "index/selection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace gw {

namespace {

// Marks rows without EBVs in the key vector, and the statistics of a group with no candidates.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A polynomial of degree 7 at x, coefficients from the constant term up.
double poly7(const double (&c)[8], double x) {
  // Horner's rule, from the highest coefficient down, so a degree-7 polynomial costs seven
  // multiply-adds.
  double s = c[7];
  for (int i = 6; i >= 0; --i) s = s * x + c[i];
  return s;
}

// The coefficients of AS 241 (Wichura, Applied Statistics 37, 1988).
constexpr double kA[8] = {3.3871328727963666080e0, 1.3314166789178437745e2, 1.9715909503065514427e3,
                          1.3731693765509461125e4, 4.5921953931549871457e4, 6.7265770927008700853e4,
                          3.3430575583588128105e4, 2.5090809287301226727e3};
constexpr double kB[8] = {1.0, 4.2313330701600911252e1, 6.8718700749205790830e2, 5.3941960214247511077e3,
                          2.1213794301586595867e4, 3.9307895800092710610e4, 2.8729085735721942674e4,
                          5.2264952788528545610e3};
constexpr double kC[8] = {1.42343711074968357734e0, 4.63033784615654529590e0, 5.76949722146069140550e0,
                          3.64784832476320460504e0, 1.27045825245236838258e0, 2.41780725177450611770e-1,
                          2.27238449892691845833e-2, 7.74545014278341407640e-4};
constexpr double kD[8] = {1.0, 2.05319162663775882187e0, 1.67638483018380384940e0, 6.89767334985100004550e-1,
                          1.48103976427480074590e-1, 1.51986665636164571966e-2, 5.47593808499534494600e-4,
                          1.05075007164441684324e-9};
constexpr double kE[8] = {6.65790464350110377720e0, 5.46378491116411436990e0, 1.78482653991729133580e0,
                          2.96560571828504891230e-1, 2.65321895265761230930e-2, 1.24266094738807843860e-3,
                          2.71155556874348757815e-5, 2.01033439929228813265e-7};
constexpr double kF[8] = {1.0, 5.99832206555887937690e-1, 1.36929880922735805310e-1, 1.48753612908506148525e-2,
                          7.86869131145613259100e-4, 1.84631831751005468180e-5, 1.42151175831644588870e-7,
                          2.04426310338993978564e-15};

// Row positions of `members` in order of `key` (highest first), ties by
// identifier, then line.
std::vector<std::size_t> ordered(std::vector<std::size_t> members, const std::vector<double>& key,
                                 const std::vector<CandidateRow>& rows, std::span<const std::string> ids) {
  // Equal indexes fall back to identifier, then line, which gives a total order, so the result
  // does not depend on the sort's instability. Example: two rows with index 3.0 and identifiers
  // "B" and "A" come out "A", then "B".
  std::sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
    if (key[a] != key[b]) return key[a] > key[b];
    if (ids[a] != ids[b]) return ids[a] < ids[b];
    return rows[a].line < rows[b].line;
  });
  return members;
}

// Runs over a's length, so b needs at least that many elements.
double dot(std::span<const double> a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t t = 0; t < a.size(); ++t) s += a[t] * b[t];
  return s;
}

// The rows' positions with EBVs, in group `group` (0: all), and their
// indexes with weights `w` (indexed by row position, NaN elsewhere).
std::vector<std::size_t> with_ebvs(const std::vector<CandidateRow>& rows, const EbvTable& ebv, int group,
                                   const std::vector<double>& w, std::vector<double>& key) {
  std::vector<std::size_t> members;
  // Every position starts as NaN; only members get a value, so the key of a row left out stays
  // NaN.
  key.assign(rows.size(), kNaN);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Lines are 1-based and the EBV table is indexed from 0; an empty span means the candidate has
    // no EBVs, and such a row is skipped.
    const std::span<const double> e = ebv.of(rows[i].line - 1);
    if (e.empty() || (group != 0 && rows[i].group != group)) continue;
    key[i] = dot(e, w);
    members.push_back(i);
  }
  return members;
}

// Var(û) sum S, count n and weights w of a group: the index's standard
// deviation √(w′Sw / n) and the responses i · (Sw / n) / sd.
void add_responses(GroupSummary& row, const std::vector<double>& sum, const std::vector<double>& w,
                   double intensity) {
  // sum is T×T with element (i, j) at i + j·T. sw = S·w and quad = w′Sw; dividing by n gives the
  // per-candidate mean.
  const std::size_t T = w.size();
  const auto n = static_cast<double>(row.candidates);
  std::vector<double> sw(T, 0.0);
  for (std::size_t j = 0; j < T; ++j)
    for (std::size_t i = 0; i < T; ++i) sw[i] += sum[i + j * T] * w[j];
  double quad = 0.0;
  for (std::size_t i = 0; i < T; ++i) quad += w[i] * sw[i];
  // With no candidates the standard deviation is NaN, and so every response is NaN too. Example: T
  // = 1, S = 8, n = 2, w = 1 gives sw = 8, sd = √(8/2) = 2 and response = i · 4 / 2 = 2i.
  row.sd_index = row.candidates > 0 ? std::sqrt(quad / n) : kNaN;
  row.response.resize(T);
  for (std::size_t t = 0; t < T; ++t) row.response[t] = intensity * (sw[t] / n) / row.sd_index;
}

// The mean reliabilities of the averaged candidates of `group` (0: all).
std::vector<double> mean_reliabilities(const std::vector<CandidateRow>& rows, int group, std::size_t ntrait) {
  std::vector<double> sum(ntrait, 0.0);
  std::int64_t n = 0;
  for (const CandidateRow& r : rows) {
    // Only candidates with determined weights count, the same ones whose Var(û) enters the
    // averages.
    if (!r.undetermined.empty() || (group != 0 && r.group != group)) continue;
    for (std::size_t t = 0; t < ntrait; ++t) sum[t] += r.rel[t];
    ++n;
  }
  for (double& s : sum) s = n > 0 ? s / static_cast<double>(n) : kNaN;
  return sum;
}

// The selected of `group` (0: all, on the overall weights) and the means
// of their EBVs.
void add_selected(GroupSummary& row, const std::vector<CandidateRow>& rows, const EbvTable& ebv,
                  const std::vector<double>& w, double p, std::span<const std::string> ids) {
  std::vector<double> key;
  // For group 0, every row with EBVs is ranked on the overall weights passed in.
  const std::vector<std::size_t> top = ordered(with_ebvs(rows, ebv, row.group, w, key), key, rows, ids);
  // The share is taken of the candidates with EBVs, not of row.candidates.
  row.selected = selected_count(p, static_cast<std::int64_t>(top.size()));
  row.mean_ebv.assign(static_cast<std::size_t>(ebv.ntrait), 0.0);
  for (std::int64_t s = 0; s < row.selected; ++s) {
    // top is sorted highest first, so its first `selected` entries are the selected candidates.
    const std::span<const double> e = ebv.of(rows[top[static_cast<std::size_t>(s)]].line - 1);
    for (std::size_t t = 0; t < e.size(); ++t) row.mean_ebv[t] += e[t];
  }
  for (double& m : row.mean_ebv) m = row.selected > 0 ? m / static_cast<double>(row.selected) : kNaN;
}

}  // namespace

double normal_quantile(double p) {
  // The negated test also rejects a NaN p.
  if (!(p > 0.0 && p < 1.0)) throw std::domain_error("normal_quantile: p outside (0, 1)");
  const double q = p - 0.5;
  // In the central region the rational function is in r = 0.425² − q², which is non-negative
  // there.
  if (std::fabs(q) <= 0.425) {
    const double r = 0.180625 - q * q;
    return q * poly7(kA, r) / poly7(kB, r);
  }
  // In the tails, r comes from the smaller of p and 1 − p. r ≤ 5 and r > 5 use different rational
  // functions, and the sign follows q. Example: p = 0.975 gives r = √(−ln 0.025) ≈ 1.92 and z ≈
  // 1.96.
  double r = std::sqrt(-std::log(q < 0.0 ? p : 1.0 - p));
  const double z = r <= 5.0 ? poly7(kC, r - 1.6) / poly7(kD, r - 1.6) : poly7(kE, r - 5.0) / poly7(kF, r - 5.0);
  return q < 0.0 ? -z : z;
}

double selection_intensity(double p) {
  // z is the truncation point above which the top share p lies; p must lie in (0, 1), or
  // normal_quantile throws. Example: p = 0.5 gives z = 0 and intensity φ(0) / 0.5 ≈ 0.798.
  const double z = normal_quantile(1.0 - p);
  return std::exp(-0.5 * z * z) / std::sqrt(2.0 * std::numbers::pi) / p;
}

std::int64_t selected_count(double p, std::int64_t n) {
  const double x = p * static_cast<double>(n);
  const double whole = std::round(x);
  // A product within 1e-9 (relative above 1) of a whole number counts as that number. Example: p =
  // 0.1, n = 30 gives x ≈ 3.0000000000000004, so 3, not 4. With p = 0.25, n = 10, x = 2.5 is far
  // from whole, so ⌈2.5⌉ = 3.
  return static_cast<std::int64_t>(std::fabs(x - whole) <= 1e-9 * std::max(1.0, x) ? whole : std::ceil(x));
}

void rank_candidates(std::vector<CandidateRow>& rows, const EbvTable& ebv, const CandidateAverages& avg,
                     std::span<const std::string> ids) {
  // Each group is ranked on its own average weights; a row in neither group keeps its index and
  // rank untouched.
  for (const int group : {1, 2}) {
    std::vector<double> key;
    const std::vector<double>& w = group == 1 ? avg.vv1 : avg.vv2;
    const std::vector<std::size_t> order = ordered(with_ebvs(rows, ebv, group, w, key), key, rows, ids);
    for (std::size_t r = 0; r < order.size(); ++r) {
      CandidateRow& row = rows[order[r]];
      row.index = key[order[r]];
      row.rank = static_cast<std::int64_t>(r) + 1;
      // The own-weights index only exists where the candidate's weights are determined.
      if (row.undetermined.empty()) row.index_own = dot(ebv.of(row.line - 1), row.w);
    }
  }
}

Summary summarize(const std::vector<CandidateRow>& rows, const CandidateAverages& avg, double p,
                  const EbvTable* ebv, std::span<const std::string> ids) {
  Summary summary;
  summary.proportion = p;
  summary.intensity = selection_intensity(p);
  summary.ebv = ebv != nullptr;
  const std::size_t T = avg.vv0.size();
  std::vector<double> all_sum(avg.var_sum1.size());
  // The all row's Var(û) sum is the two groups' sums element by element, matching its count ncand1
  // + ncand2.
  for (std::size_t i = 0; i < all_sum.size(); ++i) all_sum[i] = avg.var_sum1[i] + avg.var_sum2[i];
  // The order 1, 2, 0 puts the rows as group 1, group 2, then all.
  for (const int group : {1, 2, 0}) {
    GroupSummary row;
    row.group = group;
    row.candidates = group == 1 ? avg.ncand1 : group == 2 ? avg.ncand2 : avg.ncand1 + avg.ncand2;
    row.rel = mean_reliabilities(rows, group, T);
    const std::vector<double>& w = group == 1 ? avg.vv1 : group == 2 ? avg.vv2 : avg.vv0;
    add_responses(row, group == 1 ? avg.var_sum1 : group == 2 ? avg.var_sum2 : all_sum, w, summary.intensity);
    if (ebv) add_selected(row, rows, *ebv, w, p, ids);
    summary.rows.push_back(std::move(row));
  }
  return summary;
}

}  // namespace gw
