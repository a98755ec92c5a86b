/*
 * Reads the local clock and writes the console report. Each Console method formats its line with a
 * format_* helper and hands it to line, which writes and flushes it at once and records the errno
 * of the first write that fails. check, called later, turns that failure into a FatalError. The
 * clock is a function object, so a Console can be given another time source.
 */
#include "io/console.hpp"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>

#include "base/fatal.hpp"

namespace gw {

LocalTime local_time_now() {
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch = now.time_since_epoch();
  // Flooring, unlike truncation, keeps the millisecond part from 0 to 999 even for times before
  // the epoch.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds);
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  // Converts the whole seconds to the local zone; tm_year counts from 1900 and tm_mon from 0,
  // hence the offsets below.
  localtime_r(&whole, &local);
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min,         local.tm_sec,     static_cast<int>(milliseconds.count())};
}

std::string weight_heading_line(const std::string& group1, const std::string& group2) {
  // A weight field is 12 characters wide; a longer name keeps one blank
  // before it.
  constexpr std::size_t kWidth = 12;
  std::string line;
  for (const std::string& name : {group1, group2, std::string("overall"), std::string("reference")})
    line += std::string(name.size() < kWidth ? kWidth - name.size() : 1, ' ') + name;
  return line;
}

// Every line is flushed at once, so that the report is complete up to the
// point where a run ends, whatever ends it.
void Console::date_time() { line(format_date_time_line(clock_())); }
void Console::empty() { line(""); }
void Console::count(std::string_view label, std::int64_t n) { line(format_count_line(label, n)); }
void Console::weights(const TraitWeights& weights) { line(format_weight_line(weights)); }
void Console::progress(std::int64_t step) { line(format_progress_line(step)); }
void Console::line(std::string_view text) {
  // Only a write that turns a good stream bad records an error, so error_ keeps the first cause;
  // errno is cleared first so that a stale value is not taken, and EIO stands in when the failed
  // write set no errno.
  const bool good = static_cast<bool>(out_);
  errno = 0;
  out_ << text << '\n' << std::flush;
  if (good && !out_) error_ = errno != 0 ? errno : EIO;
}

// Passes whenever the stream is good, whatever error_ holds.
void Console::check() const {
  if (out_) return;
  throw FatalError::diagnostic("cannot write the console report to standard output: " +
                                   std::error_code(error_ != 0 ? error_ : EIO, std::generic_category()).message() +
                                   "; write it to a file or a terminal that takes it",
                               ExitStatus::resource);
}

}  // namespace gw
