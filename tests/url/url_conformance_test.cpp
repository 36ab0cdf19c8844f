// Conformance of the parser, the host parser's IDNA processing and the form parser on the
// web-platform-tests data.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/uversion.h>

#include <string>
#include <vector>

#include "tests/url/wpt_data.hpp"
#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

namespace vantro::url::test {
namespace {

// Runs JSON case lists against the URL parser, its IDNA host processing and the form parser, and
// counts the outcomes in a Tally as passed, failed or not applicable. URL cases are parsed, with a
// base where one is given, and their getters and serialisation are then compared. IDNA cases put
// the input in the host position of an https URL. A mismatch there is excused only when the ICU
// helpers find a code point whose status depends on the Unicode version.
const char* const kGetters[] = {"href",     "origin", "protocol", "username", "password", "host",
                                "hostname", "port",   "pathname", "search",   "hash"};

std::string getter(const Url& url, const std::string& name) {
  if (name == "href") return url.href();
  if (name == "origin") return url.origin();
  if (name == "protocol") return url.protocol();
  if (name == "username") return url.username();
  if (name == "password") return url.password();
  if (name == "host") return url.host();
  if (name == "hostname") return url.hostname();
  if (name == "port") return url.port();
  if (name == "pathname") return url.pathname();
  if (name == "search") return url.search();
  // Any name not tested above falls through to the hash, so a name added to kGetters needs its own
  // branch here or it would be compared with the fragment.
  return url.hash();
}

std::string describe(const nlohmann::json& t) {
  std::string s = "input " + t["input"].dump();
  if (t.contains("base") && !t["base"].is_null()) s += " base " + t["base"].dump();
  return s;
}

void run_url_file(const std::string& name) {
  VANTRO_LOAD_WPT_OR_SKIP(data, name);
  Tally tally(name);
  for (const auto& t : data) {
    // The arrays mix plain strings, used as remarks, with the case objects.
    if (!t.is_object()) continue;
    const std::string input = t["input"];
    // Declared outside the if because the parse below takes a pointer into it; a null pointer
    // means the case has no base.
    Result<Url> base;
    const bool has_base = t.contains("base") && t["base"].is_string();
    if (has_base) {
      base = Url::parse(t["base"].get<std::string>());
      if (!base) {
        ADD_FAILURE() << describe(t) << ": base does not parse";
        tally.fail();
        continue;
      }
    }
    const Result<Url> url = Url::parse(input, has_base ? &*base : nullptr);
    // The key is absent from cases that should parse, hence the default of false.
    if (t.value("failure", false)) {
      if (url) {
        ADD_FAILURE() << describe(t) << ": expected failure, got " << url->href();
        tally.fail();
      } else {
        tally.pass();
      }
      continue;
    }
    if (!url) {
      ADD_FAILURE() << describe(t) << ": unexpected failure (" << url.error().message << ")";
      tally.fail();
      continue;
    }
    // From here on ok gathers the results, so one case can report several mismatches but is
    // tallied once.
    bool ok = url->validate();
    if (!ok) ADD_FAILURE() << describe(t) << ": validate() is false for " << url->href();
    for (const char* name : kGetters) {
      // A case need not list every getter, and one it leaves out is not checked.
      if (!t.contains(name)) continue;
      const std::string got = getter(*url, name);
      if (got != t[name].get<std::string>()) {
        ADD_FAILURE() << describe(t) << ": " << name << " is " << nlohmann::json(got).dump()
                      << ", expected " << t[name].dump();
        ok = false;
      }
    }
    // A serialisation parses back to itself.
    const auto again = Url::parse(url->href());
    // The serialisation is parsed without a base, so it must be absolute even when the input was
    // relative.
    if (!again || again->href() != url->href()) {
      ADD_FAILURE() << describe(t) << ": href " << url->href() << " does not reparse to itself";
      ok = false;
    }
    ok ? tally.pass() : tally.fail();
  }
  EXPECT_EQ(tally.failed(), 0);
}

TEST(UrlConformance, UrlTestData) {
  run_url_file("urltestdata.json");
}
// Lone surrogates reach the parser as U+FFFD, as the script binding converts them.
TEST(UrlConformance, UrlTestDataJavascriptOnly) {
  run_url_file("urltestdata-javascript-only.json");
}

// ICU's Unicode version decides some IDNA cases differently from the data's newer version.
// A case counts as not applicable when the input or the expected labels hold a code point that
// ICU's Unicode version does not assign.
std::u32string code_points(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the length, which assumes well-formed UTF-8. For "ß", bytes C3 9F,
    // the length is 2, the lead contributes 3, and (3 << 6) | 0x1F gives U+00DF.
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    // The bound on i + k stops a sequence cut off at the end of the string from reading past it.
    for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string to_unicode(const std::string& ascii) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened on the first call and kept for the rest of the run.
  static UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_UNICODE, &status);
  std::string out(ascii.size() * 4 + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  const int32_t n =
      uidna_nameToUnicodeUTF8(idna, ascii.data(), static_cast<int32_t>(ascii.size()), out.data(),
                              static_cast<int32_t>(out.size()), &info, &status);
  // A conversion failure, including a buffer that is too small, gives an empty string and so no
  // code points to examine. Invalid labels are reported in info rather than status, so their text
  // is still returned.
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<char32_t> unassigned_in_icu(const nlohmann::json& t) {
  std::vector<std::string> texts{t["input"].get<std::string>()};
  // The expected host is ASCII, so its non-ASCII characters are hidden in Punycode. Decoding
  // brings them back for the check: "xn--zca" becomes "ß".
  if (t["output"].is_string()) texts.push_back(to_unicode(t["output"].get<std::string>()));
  for (const auto& text : texts) {
    for (char32_t cp : code_points(text)) {
      if (!u_isdefined(static_cast<UChar32>(cp))) return cp;
    }
  }
  return std::nullopt;
}

// Whether ICU's UTS #46 data disallows a code point on its own (after "a", so that no rule
// about label starts applies).
bool icu_disallows(char32_t cp) {
  UErrorCode status = U_ZERO_ERROR;
  static UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  // Room for "a" and one code point, which takes at most two UTF-16 units.
  UChar text[4] = {u'a'};
  int32_t length = 1;
  UBool error = false;
  U16_APPEND(text, length, 4, static_cast<UChar32>(cp), error);
  // A value that cannot be written as UTF-16 counts as disallowed.
  if (error) return true;
  UChar dest[64];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  uidna_labelToASCII(idna, text, length, dest, 64, &info, &status);
  // Other bits in info.errors are ignored, since they concern the label's form and not the status
  // of the code point.
  return U_FAILURE(status) || (info.errors & UIDNA_ERROR_DISALLOWED) != 0;
}

// UTS #46 for Unicode 15.1 re-derived its table: default-ignorable code points are ignored and a
// disallowed code point whose case folding is valid is mapped to it (Georgian capitals, U+2132,
// U+04C0, ...); U+1E9E maps to "ß" rather than "ss"; U+2F868 became mapped to U+36FC. ICU data
// older than 15.1 still applies the old status to these.
bool changed_in_uts46_15_1(char32_t cp) {
  // The rule below would miss both: U+1E9E is already mapped in older data, so it is not
  // disallowed, and U+2F868 has no case folding.
  if (cp == 0x1E9E || cp == 0x2F868) return true;
  if (cp < 0x80 || !icu_disallows(cp)) return false;
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
    return true;
  // For example, U+04C0 folds to U+04CF; because ICU accepts the folded form, the capital counts
  // as changed.
  const UChar32 folded = u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT);
  return folded != static_cast<UChar32>(cp) && !icu_disallows(static_cast<char32_t>(folded));
}

std::optional<char32_t> changed_since_icu(const nlohmann::json& t) {
  UVersionInfo v;
  u_getUnicodeVersion(v);
  // Data from 15.1 on already has the new table, so nothing is excused: 15.0 goes on to the scan,
  // while 15.1 and 16.0 return here.
  if (v[0] > 15 || (v[0] == 15 && v[1] >= 1)) return std::nullopt;
  for (char32_t cp : code_points(t["input"].get<std::string>())) {
    if (changed_in_uts46_15_1(cp)) return cp;
  }
  return std::nullopt;
}

std::string icu_unicode_version() {
  UVersionInfo v;
  u_getUnicodeVersion(v);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(v, text);
  return text;
}

void run_idna_file(const std::string& name) {
  VANTRO_LOAD_WPT_OR_SKIP(data, name);
  Tally tally(name);
  for (const auto& t : data) {
    if (!t.is_object()) continue;
    const std::string input = t["input"];
    if (input.empty()) {
      tally.not_applicable("empty input cannot be written as the host of a URL");
      continue;
    }
    const Result<Url> url = Url::parse("https://" + input + "/x");
    bool ok;
    std::string got;
    // A null output means the host must be rejected.
    if (t["output"].is_null()) {
      ok = !url;
      if (url) got = url->host();
    } else {
      const std::string expected = t["output"];
      // Checking the path and the whole href as well shows that the input stayed within the host
      // and did not spill into a later component.
      ok = url && url->host() == expected && url->hostname() == expected &&
           url->pathname() == "/x" && url->href() == "https://" + expected + "/x";
      got = url ? url->host() : std::string("failure");
    }
    if (ok) {
      tally.pass();
      continue;
    }
    // The excuses are tried only after a mismatch, so a case that ICU gets right counts as a pass
    // even if it holds such code points.
    if (const auto cp = unassigned_in_icu(t)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(*cp));
      tally.not_applicable("uses code points unassigned in ICU's Unicode " + icu_unicode_version() +
                           ", e.g. " + hex);
      continue;
    }
    if (const auto cp = changed_since_icu(t)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(*cp));
      tally.not_applicable(
          "UTS #46 status changed in Unicode 15.1 (ignored, case-folded or "
          "re-mapped code points, e.g. " +
          std::string(hex) + "); ICU's Unicode " + icu_unicode_version() +
          " data applies the older status");
      continue;
    }
    ADD_FAILURE() << name << " input " << t["input"].dump() << ": got "
                  << nlohmann::json(got).dump() << ", expected " << t["output"].dump();
    tally.fail();
  }
  EXPECT_EQ(tally.failed(), 0);
}

TEST(UrlConformance, IdnaTestV2) {
  run_idna_file("IdnaTestV2.json");
}
TEST(UrlConformance, IdnaTestV2Removed) {
  run_idna_file("IdnaTestV2-removed.json");
}
TEST(UrlConformance, ToAscii) {
  run_idna_file("toascii.json");
}

TEST(UrlConformance, UrlencodedParser) {
  VANTRO_LOAD_WPT_OR_SKIP(data, "urlencoded-parser.json");
  Tally tally("urlencoded-parser.json");
  for (const auto& t : data) {
    if (!t.is_object()) continue;
    FormPairs expected;
    for (const auto& pair : t["output"]) expected.emplace_back(pair[0], pair[1]);
    const FormPairs got = parse_form_urlencoded(t["input"].get<std::string>());
    // Pairs are compared in sequence, so order and repeated names matter.
    if (got == expected) {
      tally.pass();
    } else {
      ADD_FAILURE() << "input " << t["input"].dump() << ": got " << nlohmann::json(got).dump()
                    << ", expected " << t["output"].dump();
      tally.fail();
    }
  }
  EXPECT_EQ(tally.failed(), 0);
}

}  // namespace
}  // namespace vantro::url::test
