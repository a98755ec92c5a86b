// The words of every failure of a computation (base/failure.hpp): the one
// place where a cause raised by a kernel, an engine or the index becomes the
// console line or the diagnostic a user reads, with its exit status.
#pragma once

#include "base/fatal.hpp"
#include "base/failure.hpp"

namespace gw {

// The failure as the run reports it. A failure about one animal carries its
// line (FatalError::animal_line), so that the run can name the animal in
// the file its pedigree was prepared from.
FatalError worded(const Failure& failure);

}  // namespace gw
