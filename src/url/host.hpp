#pragma once
// The host parser: domains (through UTS #46), IPv4 in every number form, IPv6 and opaque hosts.
// Each function appends the serialised host to out and reports failure as false, leaving out in
// an unspecified state; the caller discards the whole record on failure.
#include <string>
#include <string_view>

namespace vantro::url::detail {

// input is the host text exactly as it appears in the URL (percent-escapes not yet decoded).
bool parse_host(std::string& out, std::string_view input, bool special);

// Domain to ASCII with beStrict false: lower-cases plain ASCII domains directly and hands the
// rest to ICU's UTS #46 processing. Appends to out; false on failure.
bool domain_to_ascii(std::string& out, std::string_view domain);

}  // namespace vantro::url::detail
