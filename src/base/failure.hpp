// The causes that end a computation: what failed, where, and the numbers.
//
// Kernels, engines and the index raise a Failure with its cause where they
// meet it; they word nothing. The command that runs them words every cause
// in one place (cli/messages.cpp), as a console line of the report or a
// diagnostic on standard error, with its exit status. Failures of the
// input files and of resources, which their readers and writers word
// themselves, are FatalError (base/fatal.hpp).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>
#include <vector>

namespace gw {

namespace cause {

// A dense inversion of order below 1.
struct OrderBelowOne {};
// A dense inversion met a pivot below its (absolute) threshold.
struct SingularPivot {};
// Conjugate gradients reached their limit of iterations.
struct IterationLimit {
  std::int64_t limit = 0;
};
// Conjugate gradients met p'Ap = 0 for a direction p that is not zero.
struct DegenerateDirection {};
// The numbers of conjugate gradients left the range of double precision
// although the system was finite.
struct IterationOverflow {};

// No record flag is 1: there is nothing to invert (the sparse engine's
// counterpart of an inversion of order 0).
struct NoPresentRecord {};
// The candidate on `line` (1-based) has a system that the iteration finds
// singular, although its weights passed the test of determinedness: no
// present record carries information on it, or `largest_target`, the
// largest target in magnitude, is so small that the iteration's sums
// underflow.
struct CandidateUnsolvable {
  std::int64_t line = 0;
  double largest_target = 0;
};
// The candidate on `line` has a system whose iteration overflows.
struct CandidateOverflow {
  std::int64_t line = 0;
};

// The sparse engine: the animal on `line` has parents so nearly completely
// inbred that A0 is too close to singular for the sparse path's accuracy.
struct InbredParents {
  std::int64_t line = 0;
};
// The sparse engine: a trait covariance matrix restricted to some traits is
// not positive definite. `residual` tells R0 from G0; `line` is the animal
// whose recorded traits restrict R0 (0 for G0); `detail` says why in words
// (definiteness_fault in sparse/mixed_model.hpp).
struct CovarianceNotPositiveDefinite {
  bool residual = false;
  std::int64_t line = 0;
  std::string detail;
};
// The sparse engine: the mixed-model equations cannot be factorised in
// double precision. `animal_line` and `trait` (1-based) name the unknown
// where that showed, when known; `reason` otherwise ("a pivot is zero").
struct FactorisationFailed {
  std::int64_t animal_line = 0;
  int trait = 0;
  std::string reason;
};

}  // namespace cause

using Cause = std::variant<cause::OrderBelowOne, cause::SingularPivot, cause::IterationLimit, cause::DegenerateDirection,
                           cause::IterationOverflow, cause::NoPresentRecord, cause::CandidateUnsolvable,
                           cause::CandidateOverflow, cause::InbredParents, cause::CovarianceNotPositiveDefinite,
                           cause::FactorisationFailed>;

class Failure : public std::exception {
 public:
  explicit Failure(Cause cause) : cause_(std::move(cause)) {}

  const Cause& cause() const noexcept { return cause_; }
  template <class T>
  bool is() const noexcept {
    return std::holds_alternative<T>(cause_);
  }
  // Not for users: the cause's type, for logs of tests.
  const char* what() const noexcept override { return "gw::Failure"; }

 private:
  Cause cause_;
};

}  // namespace gw
