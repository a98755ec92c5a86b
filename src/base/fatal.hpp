// The exception for conditions of the input files and of resources that end
// a run, worded where they are met.
//
// Code that reads or writes a file, or that finds the memory short, throws
// FatalError with the exact text to show and the process exit status; only
// main() prints it and exits. The text goes either to the console report
// (standard output, as one report line) or to standard error as a
// diagnostic. Failures of a computation are typed causes instead
// (base/failure.hpp), worded by the command in one place.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/text.hpp"

namespace gw {

enum class ExitStatus : int {
  success = 0,
  failure = 1,    // the computation cannot give a result (singular matrix, ...)
  bad_input = 2,  // malformed input files or bad command line
  resource = 3,   // memory or a file that cannot be written
};

enum class Channel {
  console,     // a line of the console report, on standard output
  diagnostic,  // a diagnostic on standard error
};

class FatalError : public std::runtime_error {
 public:
  FatalError(std::string text, ExitStatus status, Channel channel)
      : std::runtime_error(text), text_(std::move(text)), status_(status), channel_(channel) {}

  static FatalError diagnostic(std::string text, ExitStatus status) {
    return FatalError(std::move(text), status, Channel::diagnostic);
  }

  const std::string& text() const noexcept { return text_; }
  ExitStatus status() const noexcept { return status_; }
  int exit_code() const noexcept { return static_cast<int>(status_); }
  Channel channel() const noexcept { return channel_; }

  // Advice that follows the text as a diagnostic on standard error (also
  // after a console line, which keeps its own fixed text); may be empty.
  const std::string& advice() const noexcept { return advice_; }
  FatalError with_advice(std::string advice) const {
    FatalError e = *this;
    e.advice_ = std::move(advice);
    return e;
  }

  // The 1-based line of the pedigree file whose animal the failure is
  // about (0: none), so that the run can name the animal and its line in
  // the file the pedigree was prepared from; `in_line`: the fault is in what
  // that line says (a value, a parent), so the cure is to correct it there.
  std::int64_t animal_line() const noexcept { return animal_line_; }
  bool fault_in_line() const noexcept { return fault_in_line_; }
  FatalError about_animal(std::int64_t line, bool in_line) const {
    FatalError e = *this;
    e.animal_line_ = line;
    e.fault_in_line_ = in_line;
    return e;
  }

 private:
  std::string text_;
  ExitStatus status_;
  Channel channel_;
  std::string advice_;
  std::int64_t animal_line_ = 0;
  bool fault_in_line_ = false;
};

}  // namespace gw
