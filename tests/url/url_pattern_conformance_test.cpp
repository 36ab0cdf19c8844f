// URL pattern conformance on urlpatterntestdata.json within the supported subset: constructor
// strings and component dictionaries without a base URL or options, matched against URL strings.
#include <gtest/gtest.h>

#include <string>

#include "tests/url/wpt_data.hpp"
#include "url/url_pattern.hpp"

namespace vantro::url::test {
namespace {

// Compiles patterns from JSON cases and compares the outcome with the expected error, the expected
// components and the expected match. Cases outside the supported subset leave the loop as not
// applicable, some before compiling and others once the compiler refuses their syntax. For a
// compiled pattern, component and match mismatches gather in one flag, so a case is tallied once.
const char* const kComponents[] = {"protocol", "username", "password", "hostname",
                                   "port",     "pathname", "search",   "hash"};

// Returns a pointer into init, so it can be used both to fill a dictionary and to read one, and is
// valid only while init lives. Null means the name is not a component, as with "baseURL".
std::optional<std::string>* member(UrlPatternInit& init, const std::string& name) {
  if (name == "protocol") return &init.protocol;
  if (name == "username") return &init.username;
  if (name == "password") return &init.password;
  if (name == "hostname") return &init.hostname;
  if (name == "port") return &init.port;
  if (name == "pathname") return &init.pathname;
  if (name == "search") return &init.search;
  if (name == "hash") return &init.hash;
  return nullptr;
}

bool is_unsupported(const Error& e) {
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. It depends on the exact wording of the compiler's message.
  return e.message.rfind("pattern syntax not supported", 0) == 0;
}

TEST(UrlPatternConformance, UrlPatternTestData) {
  VANTRO_LOAD_WPT_OR_SKIP(data, "urlpatterntestdata.json");
  Tally tally("urlpatterntestdata.json");
  for (const auto& t : data) {
    const auto& args = t["pattern"];
    const std::string label = "pattern " + args.dump();
    if (args.size() > 1 || args.empty()) {
      tally.not_applicable("base URL or options argument not supported");
      continue;
    }
    Result<UrlPattern> pattern;
    if (args[0].is_string()) {
      pattern = UrlPattern::compile(args[0].get<std::string>());
    } else if (args[0].is_object()) {
      UrlPatternInit init;
      bool usable = true;
      for (const auto& [key, value] : args[0].items()) {
        auto* slot = member(init, key);
        // One unknown key or non-string value rules out the whole dictionary, since compiling the
        // rest would test a different pattern.
        if (slot == nullptr || !value.is_string()) {
          usable = false;
          break;
        }
        *slot = value.get<std::string>();
      }
      if (!usable) {
        tally.not_applicable("component dictionary with a base URL not supported");
        continue;
      }
      pattern = UrlPattern::compile(init);
    } else {
      tally.not_applicable("pattern argument of another type");
      continue;
    }
    const bool expect_error = t.contains("expected_obj") && t["expected_obj"] == "error";
    if (!pattern) {
      // Tested before expect_error so that a refusal for unsupported syntax does not pass as the
      // error the case expects.
      if (is_unsupported(pattern.error())) {
        tally.not_applicable("pattern syntax not supported");
      } else if (expect_error) {
        tally.pass();
      } else {
        ADD_FAILURE() << label << ": unexpected compile error: " << pattern.error().message;
        tally.fail();
      }
      continue;
    }
    if (expect_error) {
      ADD_FAILURE() << label << ": compiled, expected an error";
      tally.fail();
      continue;
    }
    bool ok = true;
    if (t.contains("expected_obj") && t["expected_obj"].is_object()) {
      UrlPatternInit got = pattern->components();
      for (const char* name : kComponents) {
        if (!t["expected_obj"].contains(name)) continue;
        const std::string expected = t["expected_obj"][name];
        const std::string actual = member(got, name)->value_or("<none>");
        if (actual != expected) {
          ADD_FAILURE() << label << ": component " << name << " is " << actual << ", expected "
                        << expected;
          ok = false;
        }
      }
    }
    bool inputs_usable = true;
    if (t.contains("inputs")) {
      const auto& inputs = t["inputs"];
      // Usable inputs are one URL string, or a URL string followed by a base URL string.
      if (inputs.empty() || !inputs[0].is_string() || inputs.size() > 2 ||
          (inputs.size() == 2 && !inputs[1].is_string())) {
        inputs_usable = false;
      } else {
        const std::string input = inputs[0];
        Result<Url> url = inputs.size() == 2
                              ? Url::parse(input, std::string_view(inputs[1].get<std::string>()))
                              : Url::parse(input);
        // A match is expected only when the result is an object; null or a missing key means no
        // match.
        const bool expected = t.contains("expected_match") && t["expected_match"].is_object();
        // An input that does not parse as a URL counts as no match, not as a failure of the case.
        const bool got = url && pattern->matches(*url);
        if (got != expected) {
          ADD_FAILURE() << label << " input " << inputs.dump() << ": match is " << got
                        << ", expected " << expected;
          ok = false;
        }
      }
    }
    // A component mismatch found earlier still fails the case, even though its input cannot be
    // tried.
    if (!inputs_usable && ok) {
      tally.not_applicable("input given as a component dictionary (only URLs are matched)");
      continue;
    }
    ok ? tally.pass() : tally.fail();
  }
  EXPECT_EQ(tally.failed(), 0);
}

}  // namespace
}  // namespace vantro::url::test
