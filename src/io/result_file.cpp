/*
 * Formats each trait's weights as one line and hands it to the AtomicFile that the constructor
 * opens for kResultFileName inside dir.
 */
#include "io/result_file.hpp"

#include <string>

#include "io/number_format.hpp"

namespace gw {

ResultFile::ResultFile(const std::filesystem::path& dir) : file_(dir / kResultFileName, kResultFileName) {}

void ResultFile::write_line(const TraitWeights& weights) {
  std::string line;
  for (const double value : weights.columns()) {
    line += ' ';
    line += format_free(value);
  }
  line += '\n';
  file_.write(line);
}

}  // namespace gw
