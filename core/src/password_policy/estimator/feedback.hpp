// Feedback of the estimator: what the weakest part of a password is, and how to do better.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "password_policy/estimator/estimator.hpp"
#include "password_policy/estimator/matching.hpp"

namespace noctavel_core::password_policy::estimator {

// The feedback for a password of `score` whose cheapest covering sequence is `sequence`; none
// for scores of 3 and more.
std::optional<Feedback> feedback_for(std::uint8_t score, std::span<const Match> sequence,
                                     std::u32string_view password);

}  // namespace noctavel_core::password_policy::estimator
