#include "update/run_messages.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace vantro::update {
namespace {

using nlohmann::json;

// 1048576 bytes; a message of exactly this size is still accepted.
constexpr std::size_t kMaxMessage = 1 << 20;

// Used in both directions, so an outcome added to the enum needs a row here: without one it is
// encoded as check_failed.
constexpr std::array<std::pair<RunOutcome, std::string_view>, 6> kOutcomes{{
    {RunOutcome::check_failed, "check_failed"},
    {RunOutcome::up_to_date, "up_to_date"},
    {RunOutcome::install_failed, "install_failed"},
    {RunOutcome::update_ready, "update_ready"},
    {RunOutcome::approval_missing, "approval_missing"},
    {RunOutcome::awaiting_approval, "awaiting_approval"},
}};

[[nodiscard]] Error malformed(std::string_view what) {
  return Error{ErrorKind::parse, "the update helper's message is malformed: " + std::string(what)};
}

// A path's bytes as JSON-safe text: printable ASCII stays, every other byte and '%' is %XX.
std::string percent_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && byte != '%') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Every '%' must be followed by two hex digits; no byte may be NUL, which no path holds.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char byte = text[i];
    if (byte == '%') {
      const int high = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
      const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
      if (low < 0) return std::nullopt;
      byte = static_cast<char>(high << 4 | low);
      i += 2;
    }
    if (byte == '\0') return std::nullopt;
    out += byte;
  }
  return out;
}

// Never throws: text that is not UTF-8 is replaced instead of failing the whole message.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

[[nodiscard]] Result<json> parse_object(std::string_view text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::unexpected(malformed("not a JSON object"));
  return value;
}

// The first of names that object lacks or holds with another type, or null.
const char* missing(const json& object, std::initializer_list<const char*> names,
                    json::value_t type) {
  for (const char* name : names) {
    auto it = object.find(name);
    // Types must match exactly: a null or a number where a string is wanted counts as missing.
    if (it == object.end() || it->type() != type) return name;
  }
  return nullptr;
}

}  // namespace

std::string encode_run_order(const RunOrder& order) {
  const ClientRequest& r = order.request;
  return dump(json{{"endpoints", r.settings.endpoints},
                   {"public_key", r.settings.public_key},
                   {"current_version", r.current_version},
                   {"bundle_identifier", r.bundle_identifier},
                   {"extra_ca_pem", r.extra_ca_pem},
                   {"may_ask_administrator", r.may_ask_administrator},
                   {"interactive", order.interactive},
                   {"executable", percent_encode(order.executable.native())}});
}

Result<RunOrder> decode_run_order(std::string_view text) {
  auto object = parse_object(text);
  if (!object) return std::unexpected(object.error());
  const json& o = *object;
  if (const char* name = missing(o, {"public_key", "current_version", "bundle_identifier",
                                     "extra_ca_pem", "executable"},
                                 json::value_t::string))
    return std::unexpected(malformed(name));
  if (const char* name = missing(o, {"may_ask_administrator", "interactive"}, json::value_t::boolean))
    return std::unexpected(malformed(name));
  if (missing(o, {"endpoints"}, json::value_t::array)) return std::unexpected(malformed("endpoints"));
  RunOrder order;
  for (const json& endpoint : o["endpoints"]) {
    if (!endpoint.is_string()) return std::unexpected(malformed("endpoints"));
    order.request.settings.endpoints.push_back(endpoint.get<std::string>());
  }
  order.request.settings.public_key = o["public_key"].get<std::string>();
  order.request.current_version = o["current_version"].get<std::string>();
  order.request.bundle_identifier = o["bundle_identifier"].get<std::string>();
  order.request.extra_ca_pem = o["extra_ca_pem"].get<std::string>();
  order.request.may_ask_administrator = o["may_ask_administrator"].get<bool>();
  order.interactive = o["interactive"].get<bool>();
  auto executable = percent_decode(o["executable"].get<std::string>());
  if (!executable)
    return std::unexpected(malformed("executable has a broken escape or a NUL byte"));
  order.executable = std::move(*executable);
  if (!order.executable.is_absolute())
    return std::unexpected(malformed("executable is not an absolute path"));
  return order;
}

std::string encode_run_result(const RunResult& result) {
  std::string_view outcome = "check_failed";
  for (const auto& [value, name] : kOutcomes)
    if (value == result.outcome) outcome = name;
  return dump(json{{"outcome", outcome},
                   {"new_version", result.new_version},
                   {"failure", result.failure}});
}

Result<RunResult> decode_run_result(std::string_view text) {
  auto object = parse_object(text);
  if (!object) return std::unexpected(object.error());
  const json& o = *object;
  if (const char* name = missing(o, {"outcome", "new_version", "failure"}, json::value_t::string))
    return std::unexpected(malformed(name));
  const std::string outcome = o["outcome"].get<std::string>();
  for (const auto& [value, name] : kOutcomes)
    if (name == outcome)
      return RunResult{value, o["new_version"].get<std::string>(), o["failure"].get<std::string>()};
  return std::unexpected(malformed("unknown outcome"));
}

Result<std::string> read_message(int fd) {
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // End of stream completes the message; a stream closed without any data gives an empty text,
    // which the decoders then refuse as not being JSON.
    if (got == 0) return text;
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorKind::io, std::string("cannot read the message: ") + std::strerror(errno));
    }
    text.append(buffer, static_cast<std::size_t>(got));
    // Checked after each append, so the text can exceed the limit by at most one buffer of 16384
    // bytes before reading stops.
    if (text.size() > kMaxMessage) return fail(ErrorKind::parse, "the message is too long");
  }
}

// Does not close the descriptor; the caller has to end the stream for the reader to finish. An
// empty text succeeds without a single call.
Result<void> write_message(int fd, std::string_view text) {
  bool socket = true;
  while (!text.empty()) {
    const ssize_t put = socket ? ::send(fd, text.data(), text.size(), MSG_NOSIGNAL)
                               : ::write(fd, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      // The descriptor may be a pipe or a file, where send fails with ENOTSOCK before any byte is
      // taken; the same bytes are then written with write, and the loop stays with it.
      if (errno == ENOTSOCK && socket) {
        socket = false;
        continue;
      }
      return fail(ErrorKind::io, std::string("cannot write the message: ") + std::strerror(errno));
    }
    // A call may take only part of the text: if 16384 of 40000 bytes go out, the next round sends
    // the remaining 23616.
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

}  // namespace vantro::update
