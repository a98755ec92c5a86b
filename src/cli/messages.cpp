/*
 * Turns each cause of a failed computation into the FatalError a user reads. worded visits the
 * failure's cause and calls the word overload for its type. Some overloads keep a fixed console
 * line through console_stop; the others build a diagnostic through stop, and many tie it to one
 * animal's pedigree line. depends_on_scale picks out the causes that rescaling may cure, and
 * rescaling_advice then looks at the parameters' variances to say how to rescale. bent_text words
 * one covariance that --bend changed.
 */
#include "cli/messages.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

#include "io/input_file.hpp"
#include "io/number_format.hpp"

namespace gw {

namespace {

// A line of the console report that ends the run (the inversions' and the
// iteration's stops keep the console texts they have always had).
FatalError console_stop(std::string text) {
  // Unlike stop, this builds the error directly on Channel::console rather than through
  // FatalError::diagnostic; both use ExitStatus::failure.
  return FatalError(std::move(text), ExitStatus::failure, Channel::console);
}

FatalError stop(std::string text) { return FatalError::diagnostic(std::move(text), ExitStatus::failure); }

// "Pedigree&Record.csv line 12"
std::string animal(std::int64_t line) { return std::string(kPedigreeFileName) + " line " + std::to_string(line); }

// Targets below this in magnitude make products of two of them underflow.
constexpr double kTinyTargets = 1e-140;

FatalError word(const cause::OrderBelowOne&) { return console_stop(" Order of matrix is less than 1 !"); }
// A system with no present record gets the same console line as one whose order is below one.
FatalError word(const cause::NoPresentRecord&) { return console_stop(" Order of matrix is less than 1 !"); }
FatalError word(const cause::SingularPivot&) { return console_stop(" Matrix is singular !"); }
FatalError word(const cause::IterationLimit& c) { return console_stop(format_iteration_limit_line(c.limit)); }
FatalError word(const cause::DegenerateDirection&) {
  return stop("a system of the computation is singular or not positive definite (p'Ap = 0 for a direction p != 0)");
}
FatalError word(const cause::IterationOverflow&) {
  return stop("the numbers of a conjugate gradient iteration exceed the range of double precision");
}

FatalError word(const cause::CandidateUnsolvable& c) {
  // The underflow text needs a largest target that is positive and below kTinyTargets; a zero,
  // negative or larger one falls through to the singular-system text.
  if (c.largest_target > 0.0 && c.largest_target < kTinyTargets)
    return stop(std::string(kParameterFileName) + ": the target values K0 (field 1) are tiny (the largest is " +
                format_short(c.largest_target) + "), so the sums of the iteration for the candidate on " +
                animal(c.line) +
                " underflow to zero; scale the targets up, for example by a power of ten: the weights scale with "
                "them")
        .about_animal(c.line, false);
  // about_animal attaches the candidate's pedigree line, so the run can name the animal in its
  // source file.
  return stop(animal(c.line) +
              ": the candidate's weights cannot be computed: no present record carries information on it (its "
              "system matrix is singular)")
      .about_animal(c.line, false);
}

FatalError word(const cause::CandidateOverflow& c) {
  return stop(animal(c.line) +
              ": the candidate's system overflows the range of double precision (its weights or the sums that give "
              "them exceed about 1.8e308); scale the target values K0 (field 1 of " + kParameterFileName +
              ") down, for example by a power of ten: the weights scale with them")
      .about_animal(c.line, false);
}

FatalError word(const cause::InbredParents& c) {
  return stop(animal(c.line) +
              ": the animal's parents are nearly completely inbred (their mean F is 0.999996 or more), so its "
              "breeding value is fixed by theirs with almost no Mendelian sampling and the relationship matrix is "
              "too close to singular for the sparse path to keep its accuracy; run this pedigree without --sparse")
      .about_animal(c.line, false);
}

FatalError word(const cause::CovarianceNotPositiveDefinite& c) {
  // The genetic case names no animal and attaches no line; only the residual case, which concerns
  // the traits recorded on one animal, carries c.line.
  if (!c.residual)
    return stop(std::string(kParameterFileName) + ": the genetic covariance matrix is not positive definite: " +
                c.detail +
                ". The sparse path needs every genetic variance positive and the genetic covariances of a proper "
                "covariance matrix; correct them");
  return stop(std::string(kParameterFileName) + ": the residual covariance matrix of the traits recorded on " +
              animal(c.line) + " is not positive definite: " + c.detail +
              ". Correct the residual (co)variances (the phenotypic variance less the genetic one on the diagonal)")
      .about_animal(c.line, false);
}

FatalError word(const cause::FactorisationFailed& c) {
  // A positive animal_line names the trait and the animal inside the parentheses; otherwise the
  // cause's own reason text fills them.
  const std::string where =
      c.animal_line > 0 ? "at the breeding value of trait " + std::to_string(c.trait) + " of the animal on " +
                              animal(c.animal_line)
                        : c.reason;
  return stop("the mixed-model equations cannot be factorised in double precision (" + where +
              "): to working precision they are not positive definite or they overflow, although the genetic and "
              "residual covariance matrices are positive definite; check " + kParameterFileName +
              " for (co)variances that differ by many orders of magnitude, and the pedigree for long runs of "
              "matings of close relatives");
}

}  // namespace

FatalError worded(const Failure& failure) {
  // std::visit calls the word overload that matches the alternative the cause holds, so every
  // alternative needs an overload here or this line fails to compile.
  return std::visit([](const auto& c) { return word(c); }, failure.cause());
}

bool depends_on_scale(const Failure& f) {
  // Only these three causes lead to rescaling advice; every other failure returns false.
  return f.is<cause::SingularPivot>() || f.is<cause::IterationLimit>() || f.is<cause::CandidateOverflow>();
}

namespace {

// Variances far from 1 for the advice: within these bounds a stop more
// likely has another cause (the bundled herd still runs with all its
// variances scaled by 1e-10 and by 1e150; it stops at 1e-12 and 1e200).
constexpr double kSmallVariances = 1e-3;
constexpr double kLargeVariances = 1e30;
// Traits whose variances differ by more than this factor are in units far
// apart: the absolute threshold and sums then meet the small one first.
constexpr double kUnitsApart = 1e6;

}  // namespace

// First checks the overall size of the (co)variances. Only when that is within bounds does it look
// for two traits far apart in units.
std::string rescaling_advice(const Parameters& par) {
  double largest = 0.0;
  for (int i = 0; i < par.ntrait; ++i) {
    largest = std::max(largest, std::fabs(par.wvp[i]));
    // largest is the greatest magnitude over the phenotypic variances wvp and every entry of the
    // genetic matrix gp.
    for (int j = 0; j < par.ntrait; ++j) largest = std::max(largest, std::fabs(par.gp(i, j)));
  }
  // A non-finite value or all-zero parameters give no advice.
  if (!std::isfinite(largest) || largest == 0.0) return {};
  // For example, a largest value of 5e-4 is below kSmallVariances and gets the "small" text.
  if (largest < kSmallVariances || largest > kLargeVariances)
    return std::string(kParameterFileName) + ": the (co)variances are very " +
           (largest < kSmallVariances ? "small" : "large") + " (the largest is " + format_short(largest) +
           "), and the singularity threshold and the sums of the computation are absolute, not relative to them. "
           "Rescale the parameters to values near 1: dividing every variance and covariance by a factor f and every "
           "target K0 by the square root of f describes the same traits in other units, and multiplies every "
           "weight by the square root of f";
  // One trait in units far smaller than the others'.
  int big = 0, small = 0;
  // big and small both start at trait 0 and end as the indices of the largest and smallest
  // phenotypic variance.
  for (int i = 0; i < par.ntrait; ++i) {
    if (par.wvp[i] > par.wvp[big]) big = i;
    if (par.wvp[i] < par.wvp[small]) small = i;
  }
  const double ratio = par.wvp[big] / par.wvp[small];
  // The negated comparisons also reject a NaN ratio and a smallest variance that is zero or
  // negative. For example, variances 1e8 and 1 give a ratio of 1e8, which passes because it
  // exceeds kUnitsApart.
  if (!(par.wvp[small] > 0.0) || !(ratio > kUnitsApart)) return {};
  // f is the power of ten nearest the square root of the ratio. A ratio of 1e8 gives sqrt 1e4,
  // log10 4, and so f = 1e4; multiplying the small trait's values by 1e4 scales its variance by
  // 1e8, up to the big trait's.
  const double f = std::pow(10.0, std::round(std::log10(std::sqrt(ratio))));
  // Traits are numbered from 1 in the text, while indices are 0-based, so trait index small is
  // shown as small + 1 and its field as small + 3.
  const std::string t = std::to_string(small + 1);
  return std::string(kParameterFileName) + ": trait " + t + " is in units far smaller than trait " +
         std::to_string(big + 1) + "'s (phenotypic variance " + format_short(par.wvp[small]) + " against " +
         format_short(par.wvp[big]) + "), and the singularity threshold and the sums of the computation are "
         "absolute, so trait " + t + "'s part falls below them. Express trait " + t +
         " in smaller units: with its values multiplied by a factor f, its variances (fields 2 and " +
         std::to_string(small + 3) + " of line " + t + ") are multiplied by f squared, its genetic and residual "
         "covariances with the other traits and its target K0 by f, and its weight is divided by f (f = " +
         format_short(f) + " brings its variance near trait " + std::to_string(big + 1) + "'s)";
}

std::string bent_text(const BentValue& v) {
  const char* kind = v.genetic ? "genetic" : "residual";
  std::string s = std::string(kParameterFileName) + " line " + std::to_string(v.line) + ", field " +
                  std::to_string(v.field) + ": --bend changed the " + kind + " covariance of traits " +
                  std::to_string(v.a + 1) + " and " + std::to_string(v.b + 1) + " from " + format_exact(v.before) +
                  " to " + format_exact(v.after);
  // A NaN r_before marks a trait with no variance of this kind, for which no correlation exists,
  // so the text explains that in place of correlations.
  if (std::isnan(v.r_before))
    return s + " (a trait without " + kind + " variance has no " + kind + " covariances)";
  return s + " (" + kind + " correlation " + format_short(v.r_before) + " to " + format_short(v.r_after) + ")";
}

}  // namespace gw
