/*
 * Turns window states, keyed by label, into indented JSON text and back. Writing builds the text
 * by hand in a fixed member order. Reading lets the JSON parser drive StrictReader, where a
 * callback that returns false ends the parse. The reader's level moves from top to labels, into an
 * entry and back for each label, and to done at the last closing brace. An entry is stored only
 * once all ten members were given, so a text yields complete entries or fails as a whole.
 */
#include "platform/window_state/saved_window_state.hpp"

#include <array>
#include <bitset>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace vantro::platform {
namespace {

using nlohmann::json;

// The values index both kNames and the bits of seen_, so the order here and in kNames must match,
// and kMembers must grow with them.
enum class Member {
  width,
  height,
  x,
  y,
  prev_x,
  prev_y,
  maximized,
  visible,
  decorated,
  fullscreen
};
constexpr std::size_t kMembers = 10;
constexpr std::array<std::string_view, kMembers> kNames{
    "width",  "height",    "x",       "y",         "prev_x",
    "prev_y", "maximized", "visible", "decorated", "fullscreen"};

// An exact, case-sensitive match: "x" stands at index 2 and gives Member::x. No match is not an
// error by itself; the reader skips such a member.
std::optional<Member> member_named(std::string_view name) {
  for (std::size_t i = 0; i < kMembers; ++i) {
    if (kNames[i] == name) return static_cast<Member>(i);
  }
  return std::nullopt;
}

// The library does the quoting and escaping. With the replace handler, ill-formed UTF-8 in a label
// becomes U+FFFD; the default handler would throw.
std::string json_string(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Reads the file as events, so that a member given twice is seen (a DOM parse keeps only the
// last) and nothing but the ten members is ever stored.
class StrictReader final : public nlohmann::json_sax<json> {
 public:
  WindowStates result;

  bool null() override { return scalar(); }
  bool boolean(bool value) override {
    if (!expecting_member()) return scalar();
    return assign_bool(value);
  }
  bool number_integer(number_integer_t value) override {
    if (!expecting_member()) return scalar();
    return assign_integer(value);
  }
  // The parser reports integers without a minus sign here and negative ones through
  // number_integer. The check must precede the cast: 18446744073709551615 would otherwise turn
  // into -1 and pass as an x.
  bool number_unsigned(number_unsigned_t value) override {
    if (!expecting_member()) return scalar();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    return assign_integer(static_cast<std::int64_t>(value));
  }
  // Refused for all ten members, even when the value is whole: a width of 800.0 fails the parse.
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }

  bool start_object(std::size_t) override {
    // Within a skipped value only the nesting is counted: for {"a": [{}]} the depth goes 1, 2, 3
    // and back to 0.
    if (skip_depth_ > 0) return ++skip_depth_, true;
    switch (level_) {
      case Level::top:
        level_ = Level::labels;
        return true;
      case Level::labels:
        if (!awaiting_value_) return false;
        awaiting_value_ = false;
        level_ = Level::entry;
        // Both start afresh for each entry; with the bits of the entry before still set, key()
        // would refuse the first member as a duplicate.
        seen_.reset();
        entry_ = SavedWindowState{};
        return true;
      case Level::entry:
        // The value of a member the store does not know: skipped whole.
        if (!awaiting_value_ || current_) return false;
        awaiting_value_ = false;
        skip_depth_ = 1;
        return true;
      case Level::done:
        return false;
    }
    return false;
  }
  // An array is accepted only as the value of an unknown member, or inside one; as the root or as
  // a label's value it fails the parse.
  bool start_array(std::size_t) override {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    if (level_ != Level::entry || !awaiting_value_ || current_) return false;
    awaiting_value_ = false;
    skip_depth_ = 1;
    return true;
  }
  bool end_array() override {
    if (skip_depth_ > 0) return --skip_depth_, true;
    return false;
  }
  bool key(string_t& name) override {
    if (skip_depth_ > 0) return true;
    if (level_ == Level::labels) {
      if (result.contains(name)) return false;  // one entry per label
      label_ = name;
      awaiting_value_ = true;
      return true;
    }
    if (level_ != Level::entry) return false;
    awaiting_value_ = true;
    // Empty for an unknown name, which sends the coming value to the skipping branches.
    current_ = member_named(name);
    // The bit is set once a value has been stored, so a second "width" in the same entry fails
    // here. Unknown names may repeat.
    if (current_ && seen_.test(static_cast<std::size_t>(*current_))) return false;
    return true;
  }
  bool end_object() override {
    if (skip_depth_ > 0) return --skip_depth_, true;
    switch (level_) {
      case Level::entry:
        // No member has a fallback: an entry with nine of the ten fails the whole text.
        if (!seen_.all()) return false;
        // label_ is left unspecified by the move; key() assigns it again before the next entry.
        result.emplace(std::move(label_), entry_);
        level_ = Level::labels;
        return true;
      case Level::labels:
        level_ = Level::done;
        return true;
      default:
        return false;
    }
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool complete() const { return level_ == Level::done; }

 private:
  enum class Level { top, labels, entry, done };

  // Guards the assign functions, which dereference current_ without checking it.
  bool expecting_member() const {
    return skip_depth_ == 0 && level_ == Level::entry && awaiting_value_ && current_.has_value();
  }

  // A scalar that is not one of the ten members' values: allowed only as the value of a member
  // the store skips.
  bool scalar() {
    if (skip_depth_ > 0) return true;
    if (level_ != Level::entry || !awaiting_value_ || current_) return false;
    awaiting_value_ = false;
    return true;
  }

  // Called only after a value was stored. Clearing current_ and awaiting_value_ means another
  // value needs another key first.
  void mark() {
    seen_.set(static_cast<std::size_t>(*current_));
    awaiting_value_ = false;
    current_.reset();
  }

  bool assign_bool(bool value) {
    switch (*current_) {
      case Member::maximized:
        entry_.maximized = value;
        break;
      case Member::visible:
        entry_.visible = value;
        break;
      case Member::decorated:
        entry_.decorated = value;
        break;
      case Member::fullscreen:
        entry_.fullscreen = value;
        break;
      default:
        return false;  // a number member holding a boolean
    }
    mark();
    return true;
  }

  // The range depends on the member: -1 is a valid x but no width, and 4294967295 is a valid width
  // but no x. A value outside it is refused, never clamped or wrapped.
  bool assign_integer(std::int64_t value) {
    constexpr auto u32_max = static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max());
    constexpr auto i32_min = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min());
    constexpr auto i32_max = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max());
    const bool fits_u32 = value >= 0 && value <= u32_max;
    const bool fits_i32 = value >= i32_min && value <= i32_max;
    switch (*current_) {
      case Member::width:
        if (!fits_u32) return false;
        entry_.width = static_cast<std::uint32_t>(value);
        break;
      case Member::height:
        if (!fits_u32) return false;
        entry_.height = static_cast<std::uint32_t>(value);
        break;
      case Member::x:
        if (!fits_i32) return false;
        entry_.x = static_cast<std::int32_t>(value);
        break;
      case Member::y:
        if (!fits_i32) return false;
        entry_.y = static_cast<std::int32_t>(value);
        break;
      case Member::prev_x:
        if (!fits_i32) return false;
        entry_.prev_x = static_cast<std::int32_t>(value);
        break;
      case Member::prev_y:
        if (!fits_i32) return false;
        entry_.prev_y = static_cast<std::int32_t>(value);
        break;
      default:
        return false;  // a boolean member holding a number
    }
    mark();
    return true;
  }

  Level level_ = Level::top;
  // Open objects and arrays of the value being skipped; 0 when none is.
  int skip_depth_ = 0;
  // Set by key(), cleared when the value is stored or its skipping begins.
  bool awaiting_value_ = false;
  std::string label_;
  std::optional<Member> current_;
  std::bitset<kMembers> seen_;
  SavedWindowState entry_;
};

}  // namespace

std::string format_window_states(const WindowStates& states) {
  // The loop's framing would otherwise leave an empty line between the braces.
  if (states.empty()) return "{}";
  std::string out = "{\n";
  bool first = true;
  for (const auto& [label, s] : states) {
    // The comma goes before every entry but the first, since JSON allows none after the last.
    if (!first) out += ",\n";
    first = false;
    const auto flag = [](bool b) { return b ? "true" : "false"; };
    out += "  " + json_string(label) + ": {\n";
    out += "    \"width\": " + std::to_string(s.width) + ",\n";
    out += "    \"height\": " + std::to_string(s.height) + ",\n";
    out += "    \"x\": " + std::to_string(s.x) + ",\n";
    out += "    \"y\": " + std::to_string(s.y) + ",\n";
    out += "    \"prev_x\": " + std::to_string(s.prev_x) + ",\n";
    out += "    \"prev_y\": " + std::to_string(s.prev_y) + ",\n";
    out += std::string("    \"maximized\": ") + flag(s.maximized) + ",\n";
    out += std::string("    \"visible\": ") + flag(s.visible) + ",\n";
    out += std::string("    \"decorated\": ") + flag(s.decorated) + ",\n";
    out += std::string("    \"fullscreen\": ") + flag(s.fullscreen) + "\n";
    out += "  }";
  }
  out += "\n}";
  return out;
}

Result<WindowStates> parse_window_states(std::string_view text) {
  StrictReader reader;
  // The parser also requires the input to end after the root value, so trailing text fails.
  const bool ok = json::sax_parse(text.begin(), text.end(), &reader);
  if (!ok || !reader.complete()) {
    return fail(ErrorKind::parse, "not a window-state object");
  }
  // A member of a local object is not moved implicitly; without std::move the map would be copied.
  return std::move(reader.result);
}

}  // namespace vantro::platform
