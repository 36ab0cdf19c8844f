#pragma once
// application/x-www-form-urlencoded, as URLSearchParams reads and writes it.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantro::url {

using FormPair = std::pair<std::string, std::string>;
using FormPairs = std::vector<FormPair>;

// Splits at "&", then at the first "=", replaces "+" by space and percent-decodes; invalid
// UTF-8 after decoding becomes U+FFFD. Empty sequences are skipped.
FormPairs parse_form_urlencoded(std::string_view input);

// Encodes names and values with the form percent-encode set, space as "+", joined by "&"/"=".
std::string serialize_form_urlencoded(const FormPairs& pairs);

}  // namespace vantro::url
