#pragma once
// The WHATWG URL Standard's URL record, its basic parser and its serialisers.
// Every URL in the program is parsed here, on every shell, so a URL means the same everywhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vantro::url {

class Url {
 public:
  // The basic URL parser with an optional base. Failure carries ErrorKind::parse and a short
  // message naming the validation error that stopped the parse.
  [[nodiscard]] static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  [[nodiscard]] static Result<Url> parse(std::string_view input, std::string_view base);

  // Serialisation and the getters of the URL class (href, origin, protocol, ...), in the forms
  // the standard's API gives them: protocol() is "https:", search() is "" or "?q", hash() is ""
  // or "#f".
  std::string href() const;
  std::string origin() const;  // "null" for opaque origins
  std::string protocol() const;
  std::string username() const;
  std::string password() const;
  std::string host() const;      // hostname and ":" port when a port is present
  std::string hostname() const;  // serialised host, "" when the host is null
  std::string port() const;      // "" when the port is null (default ports are never stored)
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;

  // Record components, for decisions that compare components byte for byte.
  std::string_view scheme() const;  // lower case, without ":"
  bool has_host() const;            // host is not null (an empty host counts as present)
  std::optional<std::uint16_t> port_number() const;
  bool has_opaque_path() const;
  bool is_special() const;
  std::optional<std::string_view> query() const;     // without "?", nullopt when null
  std::optional<std::string_view> fragment() const;  // without "#", nullopt when null

  // Replaces the query with an already serialised query text (what the form serialiser
  // produces), as URLSearchParams does: an empty text makes the query null (no "?").
  void set_query_from_form(std::string_view serialized);
  // Sets the query to exactly the given text after percent-encoding it with the query set
  // (nullopt: no query).
  void set_query(std::optional<std::string_view> query);
  void set_fragment(std::optional<std::string_view> fragment);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

  // Checks the record's internal offsets; used by tests and asserted in debug builds.
  bool validate() const;

 private:
  // The layout is the parser's own; only the public surface above is fixed.
  friend class Parser;

  // The whole serialisation lives in href_; the components are slices of it:
  //
  //   https://user:pass@example.com:8080/path/to?q=1#frag
  //        |  |   |    |          |    |       |   |
  //        |  |   |    host_start_|    |       |   hash_start_
  //        |  |   username_end_   |    |       search_start_
  //        |  username start      |    pathname_start_
  //        scheme_end_            host_end_ (":" port follows when port_ >= 0)
  //
  // Without a host, username_end_ = host_start_ = host_end_ = scheme_end_ + 1, and a path that
  // starts with "//" is preceded by "/." so that it does not read as an authority.
  static constexpr uint32_t npos = UINT32_MAX;
  std::string href_;
  uint32_t scheme_end_ = 0;
  uint32_t username_end_ = 0;
  uint32_t host_start_ = 0;
  uint32_t host_end_ = 0;
  uint32_t pathname_start_ = 0;
  uint32_t search_start_ = npos;
  uint32_t hash_start_ = npos;
  int32_t port_ = -1;
  bool has_host_ = false;
  bool opaque_path_ = false;
  bool special_ = false;

  uint32_t path_end() const;
  uint32_t query_end() const;
  void replace_tail(uint32_t from, std::optional<std::string_view> query,
                    std::optional<std::string_view> fragment, bool encode_query,
                    bool encode_fragment);
  void assert_valid() const;
};

}  // namespace vantro::url
