#include "cli/messages.hpp"

#include <string>
#include <type_traits>

#include "io/input_file.hpp"
#include "io/number_format.hpp"

namespace gw {

namespace {

// A line of the console report that ends the run (the inversions' and the
// iteration's stops keep the console texts they have always had).
FatalError console_stop(std::string text) {
  return FatalError(std::move(text), ExitStatus::failure, Channel::console);
}

FatalError stop(std::string text) { return FatalError::diagnostic(std::move(text), ExitStatus::failure); }

// "Pedigree&Record.csv line 12"
std::string animal(std::int64_t line) { return std::string(kPedigreeFileName) + " line " + std::to_string(line); }

// Targets below this in magnitude make products of two of them underflow.
constexpr double kTinyTargets = 1e-140;

FatalError word(const cause::OrderBelowOne&) { return console_stop(" Order of matrix is less than 1 !"); }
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
  if (c.largest_target > 0.0 && c.largest_target < kTinyTargets)
    return stop(std::string(kParameterFileName) + ": the target values K0 (field 1) are tiny (the largest is " +
                format_short(c.largest_target) + "), so the sums of the iteration for the candidate on " +
                animal(c.line) +
                " underflow to zero; scale the targets up, for example by a power of ten: the weights scale with "
                "them")
        .about_animal(c.line, false);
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
  return std::visit([](const auto& c) { return word(c); }, failure.cause());
}

}  // namespace gw
