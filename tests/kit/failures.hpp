// The cause of a Failure as a short text, for tests that compare the causes
// of failed computations ("singular pivot", "iteration limit 200").
#pragma once

#include <string>
#include <type_traits>
#include <variant>

#include "base/failure.hpp"

namespace gw::testing {

inline std::string cause_name(const gw::Failure& f) {
  return std::visit(
      [](const auto& c) -> std::string {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cause::OrderBelowOne>) return "order below one";
        else if constexpr (std::is_same_v<C, cause::SingularPivot>) return "singular pivot";
        else if constexpr (std::is_same_v<C, cause::IterationLimit>) return "iteration limit " + std::to_string(c.limit);
        else if constexpr (std::is_same_v<C, cause::DegenerateDirection>) return "degenerate direction";
        else if constexpr (std::is_same_v<C, cause::IterationOverflow>) return "iteration overflow";
        else return "other cause";
      },
      f.cause());
}

}  // namespace gw::testing
