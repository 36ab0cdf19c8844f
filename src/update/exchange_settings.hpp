#pragma once
// The settings the privileged helper is built with (exchange_settings.cpp.in): the update key,
// its own version, the identifier and the caps. A test build of the helper links its own.
#include "update/staged_exchange.hpp"

namespace vantro::update {

HelperSettings built_in_helper_settings();

}  // namespace vantro::update
