#pragma once
// How a refusal text names a JSON value of the wrong type: integer `5`, floating point `1.5`,
// boolean `true`, string "x", null, sequence, map.
#include <nlohmann/json.hpp>
#include <string>

namespace vantro::platform::bridge {

std::string describe_json_value(const nlohmann::json& value);

}  // namespace vantro::platform::bridge
