// The console report: every line the program shows on standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "io/number_format.hpp"

namespace gw {

// Reads the local wall clock.
LocalTime local_time_now();

// The heading of the console's weight table: the names of its four columns
// (`group1`, `group2`, then "overall" and "reference"), each right-aligned
// over its column of format_weight_line.
std::string weight_heading_line(const std::string& group1, const std::string& group2);

class Console {
 public:
  using Clock = std::function<LocalTime()>;

  explicit Console(std::ostream& out, Clock clock = local_time_now) : out_(out), clock_(std::move(clock)) {}

  void date_time();  // reads the clock anew
  void empty();
  void count(std::string_view label, std::int64_t count);
  void weights(const TraitWeights& weights);
  void progress(std::int64_t step);
  // A line exactly as given (the text of a fatal condition).
  void line(std::string_view text);

  // Throws FatalError (exit status 3) when a line could not be written (a
  // full disk, a closed standard output), naming the cause.
  void check() const;

 private:
  std::ostream& out_;
  Clock clock_;
  int error_ = 0;  // errno of the first line that could not be written
};

}  // namespace gw
