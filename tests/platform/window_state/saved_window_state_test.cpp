// The window-state file's text: written in one exact form, read strictly.
#include "platform/window_state/saved_window_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantro::platform {
namespace {

// Expected output byte for byte: two-space indents, a fixed member order and no newline after the
// last brace. The reading tests feed the same text back in, so a change to the written form has to
// be made here too.
constexpr std::string_view kMainText =
    "{\n"
    "  \"main\": {\n"
    "    \"width\": 2560,\n"
    "    \"height\": 1720,\n"
    "    \"x\": 100,\n"
    "    \"y\": 80,\n"
    "    \"prev_x\": 0,\n"
    "    \"prev_y\": 0,\n"
    "    \"maximized\": false,\n"
    "    \"visible\": true,\n"
    "    \"decorated\": true,\n"
    "    \"fullscreen\": false\n"
    "  }\n"
    "}";

// Sets only size and position. The other six members come from the defaults of SavedWindowState,
// so changing one of those defaults breaks the comparison with kMainText and with entries parsed
// from main_members().
SavedWindowState main_state() {
  SavedWindowState s;
  s.width = 2560;
  s.height = 1720;
  s.x = 100;
  s.y = 80;
  return s;
}

TEST(WindowStateFormat, OneEntryIsWrittenInTheExactPrettyForm) {
  EXPECT_EQ(format_window_states({{"main", main_state()}}), kMainText);
}

TEST(WindowStateFormat, AnEmptyCacheIsAPairOfBraces) {
  EXPECT_EQ(format_window_states({}), "{}");
}

// The values sit at the edges of their ranges and the second label needs escaping for its quotes,
// backslash and newline, so a loss in either direction shows up in the final comparison.
TEST(WindowStateFormat, SeveralEntriesAndOddLabelsRoundTrip) {
  SavedWindowState other;
  other.width = 4294967295u;
  // The literal 2147483648 does not fit a 32-bit int, so the lowest value is reached by
  // subtraction.
  other.x = -2147483647 - 1;
  other.y = 2147483647;
  other.prev_x = -5;
  other.maximized = true;
  other.visible = false;
  other.decorated = false;
  other.fullscreen = true;
  const WindowStates states{{"main", main_state()},
                            {"a \"quoted\"\\ label\n", other},
                            {"f\xc3\xbcr", SavedWindowState{}}};
  const std::string text = format_window_states(states);
  // "main" is listed first above but must follow another entry in the text; by label order, "a"
  // and "f" come before "main".
  EXPECT_NE(text.find("},\n  \"main\": {\n"), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
  auto parsed = parse_window_states(text);
  // Stops the test here on failure, because the next line dereferences the result.
  ASSERT_TRUE(parsed) << text;
  EXPECT_EQ(*parsed, states);
}

// One entry's members as name and value text, so a case can drop, repeat or change one.
using Members = std::vector<std::pair<std::string, std::string>>;

// Values are raw JSON text and describe the same window as main_state(), so the two must be
// changed together.
Members main_members() {
  return {
      {"width", "2560"},     {"height", "1720"},     {"x", "100"},           {"y", "80"},
      {"prev_x", "0"},       {"prev_y", "0"},        {"maximized", "false"}, {"visible", "true"},
      {"decorated", "true"}, {"fullscreen", "false"}};
}

// Nothing is escaped or checked: {"x", "100"} becomes "x":100, and a value may be null, a quoted
// string or a whole nested object.
std::string entry_text(const Members& members) {
  std::string text = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) text += ",";
    text += "\"" + members[i].first + "\":" + members[i].second;
  }
  return text + "}";
}

std::string file_with(const Members& members) {
  return "{\"main\":" + entry_text(members) + "}";
}

// A name that matches no member leaves the entry complete, so a misspelling yields text that is
// accepted.
Members without(const std::string& name) {
  Members m = main_members();
  std::erase_if(m, [&](const auto& p) { return p.first == name; });
  return m;
}

Members with(const std::string& name, const std::string& value) {
  Members m = main_members();
  for (auto& p : m) {
    if (p.first == name) p.second = value;
  }
  return m;
}

// Loops over a fresh list because push_back may invalidate iterators into m. The copy carries the
// same value, so a refusal is due to the repetition and not to a conflict.
Members twice(const std::string& name) {
  Members m = main_members();
  for (const auto& p : main_members()) {
    if (p.first == name) m.push_back(p);
  }
  return m;
}

struct ReadCase {
  std::string name;
  std::string text;
  bool accepted;
};

TEST(WindowStateReading, MembersMustEachBeThereOnceWithAValueOfTheirTypeAndRange) {
  std::vector<ReadCase> cases;
  for (const auto& [member, value] : main_members()) {
    cases.push_back({member + " missing", file_with(without(member)), false});
    cases.push_back({member + " twice", file_with(twice(member)), false});
    cases.push_back({member + " as text", file_with(with(member, "\"1\"")), false});
    cases.push_back({member + " as null", file_with(with(member, "null")), false});
    // Every value in main_members() is either a boolean or a whole number, so its text is enough
    // to tell the kind.
    const bool number = value != "true" && value != "false";
    cases.push_back(
        {member + " of the other kind", file_with(with(member, number ? "true" : "1")), false});
    if (number) {
      // 1.0 and 1e2 equal whole numbers in range, yet are refused for how they are written.
      cases.push_back({member + " as a fraction", file_with(with(member, "1.0")), false});
      cases.push_back({member + " as an exponent", file_with(with(member, "1e2")), false});
    }
  }
  // Limits are tried from both sides: width takes 4294967295 but not 4294967296, and x takes
  // -2147483648 but not -2147483649.
  const std::vector<ReadCase> ranges = {
      {"width -1", file_with(with("width", "-1")), false},
      {"height -1", file_with(with("height", "-1")), false},
      {"width 2^32", file_with(with("width", "4294967296")), false},
      {"width 2^32-1", file_with(with("width", "4294967295")), true},
      {"width 0", file_with(with("width", "0")), true},
      {"x 2^31", file_with(with("x", "2147483648")), false},
      {"x -2^31-1", file_with(with("x", "-2147483649")), false},
      {"x -2^31", file_with(with("x", "-2147483648")), true},
      {"prev_y 2^31-1", file_with(with("prev_y", "2147483647")), true},
      {"y far beyond 64 bits", file_with(with("y", "123456789012345678901234567890")), false},
  };
  cases.insert(cases.end(), ranges.begin(), ranges.end());
  for (const auto& c : cases) {
    EXPECT_EQ(parse_window_states(c.text).has_value(), c.accepted) << c.name << ": " << c.text;
  }
}

TEST(WindowStateReading, WholeFileFaultsAndWhatIsReadWithoutComplaint) {
  Members extra = main_members();
  extra.push_back({"opacity", "0.5"});
  // A width of -1 is refused in the entry itself but harmless here, since the checks do not reach
  // into unknown members.
  extra.push_back({"nested", "{\"width\":-1,\"deep\":[1,{\"a\":[]}]}"});
  extra.push_back({"list", "[true,\"x\",null]"});
  Members reordered = main_members();
  std::reverse(reordered.begin(), reordered.end());
  const std::string main_entry = entry_text(main_members());
  // An empty object is a valid file with no entries, while a file with no text is refused. One bad
  // entry or repeated label refuses the whole file, not just that entry.
  const std::vector<ReadCase> cases = {
      {"the written form", std::string(kMainText), true},
      {"members in another order", file_with(reordered), true},
      {"extra members of every kind", file_with(extra), true},
      {"a foreign label", "{\"main\":" + main_entry + ",\"settings\":" + main_entry + "}", true},
      {"an empty object", "{}", true},
      {"white space around", " \n\t{}\n ", true},
      {"empty file", "", false},
      {"only white space", "  \n", false},
      {"bad JSON", "{\"main\": {", false},
      {"trailing text", "{}x", false},
      {"a second document", "{} {}", false},
      {"an array", "[]", false},
      {"a number", "1", false},
      {"an entry that is not an object", "{\"main\": 1}", false},
      {"an entry that is an array", "{\"main\": []}", false},
      {"a label given twice", "{\"main\":" + main_entry + ",\"main\":" + main_entry + "}", false},
      {"one bad entry among good ones",
       "{\"main\":" + main_entry + ",\"other\":" + entry_text(without("visible")) + "}", false},
      {"invalid UTF-8 in a label", "{\"m\xff\":" + main_entry + "}", false},
      {"a comment", "{/* c */}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_window_states(c.text).has_value(), c.accepted) << c.name << ": " << c.text;
  }
}

TEST(WindowStateReading, ExtraMembersAreDroppedAndForeignLabelsKept) {
  Members extra = main_members();
  extra.push_back({"opacity", "{\"a\":1}"});
  SavedWindowState other = main_state();
  other.visible = false;
  const std::string text = "{\"main\":" + entry_text(extra) +
                           ",\"old-window\":" + entry_text(with("visible", "false")) + "}";
  auto parsed = parse_window_states(text);
  ASSERT_TRUE(parsed);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(*parsed, (WindowStates{{"main", main_state()}, {"old-window", other}}));
}

}  // namespace
}  // namespace vantro::platform
