// The words of every failure of a computation (base/failure.hpp): the one
// place where a cause raised by a kernel, an engine or the index becomes the
// console line or the diagnostic a user reads, with its exit status; and the
// advice that follows some of them.
#pragma once

#include <string>

#include "base/failure.hpp"
#include "base/fatal.hpp"
#include "index/bending.hpp"
#include "model/model.hpp"

namespace gw {

// The failure as the run reports it. A failure about one animal carries its
// line (FatalError::animal_line), so that the run can name the animal in
// the file its pedigree was prepared from.
FatalError worded(const Failure& failure);

// The stops whose cause may be the scale of the parameters rather than
// their meaning: the absolute pivot threshold of the inversions, and the
// iteration of a candidate's system that overflows or never settles.
bool depends_on_scale(const Failure& f);

// Advice for those stops when the variances are far from 1, or one trait
// is in units far smaller than another's; empty when neither.
std::string rescaling_advice(const Parameters& par);

// The warning that names a value of the parameter table that --bend changed.
std::string bent_text(const BentValue& v);

}  // namespace gw
