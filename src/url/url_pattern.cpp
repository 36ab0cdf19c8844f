// URL patterns for the supported subset of the URL Pattern Standard: fixed text, "\" escapes and
// the full wildcard "*" in every component. The tokenizer and the constructor string parser are
// the standard's, so component boundaries fall where they fall for any other implementation;
// syntax outside the subset (names, regular expressions, groups, modifiers) is a compile error.
#include "url/url_pattern.hpp"

#include <unicode/uchar.h>

#include <string>
#include <vector>

#include "url/chars.hpp"
#include "url/host.hpp"
#include "url/scheme.hpp"

namespace vantro::url {
namespace {

using namespace detail;

enum class TokenType {
  open,
  close,
  regexp,
  name,
  character,
  escaped_char,
  other_modifier,
  asterisk,
  end,
  invalid_char
};

struct Token {
  TokenType type;
  std::size_t index;  // byte offset of the token in the input
  std::string value;
};

enum class Policy { strict, lenient };

// Decodes the code point at i (UTF-8); ill-formed bytes count as one unit each.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& next) {
  const auto b = static_cast<unsigned char>(s[i]);
  const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  bool whole = i + len <= s.size();
  for (int k = 1; whole && k < len; ++k) whole = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
  if (!whole) {
    // A lead byte without its continuation bytes must not swallow the syntax after it.
    next = i + 1;
    return b;
  }
  char32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  next = i + len;
  return cp;
}

bool is_name_code_point(char32_t cp, bool first) {
  if (first)
    return cp == '$' || cp == '_' || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_START);
  return cp == '$' || cp == 0x200C || cp == 0x200D ||
         u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_CONTINUE);
}

// The tokenizer. A tokenizing error is a compile error under the strict policy and an
// invalid-char token under the lenient one.
[[nodiscard]] Result<std::vector<Token>> tokenize(std::string_view input, Policy policy) {
  std::vector<Token> tokens;
  std::size_t index = 0;
  auto add = [&](TokenType type, std::size_t next, std::size_t value_pos, std::size_t value_len) {
    tokens.push_back(Token{type, index, std::string(input.substr(value_pos, value_len))});
    index = next;
  };
  auto error = [&](std::size_t next, std::size_t value_pos) -> bool {
    if (policy == Policy::strict) return false;
    add(TokenType::invalid_char, next, value_pos, next - value_pos);
    return true;
  };
  const auto invalid = [] { return fail(ErrorKind::parse, "invalid pattern syntax"); };
  while (index < input.size()) {
    std::size_t next;
    const char32_t cp = code_point_at(input, index, next);
    switch (cp) {
      case '*':
        add(TokenType::asterisk, next, index, next - index);
        continue;
      case '+':
      case '?':
        add(TokenType::other_modifier, next, index, next - index);
        continue;
      case '\\': {
        if (next >= input.size()) {
          if (!error(next, index)) return invalid();
          continue;
        }
        std::size_t after;
        code_point_at(input, next, after);
        add(TokenType::escaped_char, after, next, after - next);
        continue;
      }
      case '{':
        add(TokenType::open, next, index, next - index);
        continue;
      case '}':
        add(TokenType::close, next, index, next - index);
        continue;
      case ':': {
        std::size_t pos = next;
        while (pos < input.size()) {
          std::size_t after;
          const char32_t c = code_point_at(input, pos, after);
          if (!is_name_code_point(c, pos == next)) break;
          pos = after;
        }
        if (pos <= next) {
          if (!error(next, index)) return invalid();
          continue;
        }
        add(TokenType::name, pos, next, pos - next);
        continue;
      }
      case '(': {
        int depth = 1;
        std::size_t pos = next;
        bool failed = false;
        while (pos < input.size()) {
          std::size_t after;
          const char32_t c = code_point_at(input, pos, after);
          if (c >= 0x80 || (pos == next && c == '?')) {
            failed = true;
            break;
          }
          if (c == '\\') {
            if (after >= input.size()) {
              failed = true;
              break;
            }
            std::size_t after2;
            if (code_point_at(input, after, after2) >= 0x80) {
              failed = true;
              break;
            }
            pos = after2;
            continue;
          }
          if (c == ')') {
            if (--depth == 0) {
              pos = after;
              break;
            }
          } else if (c == '(') {
            ++depth;
            if (after >= input.size()) {
              failed = true;
              break;
            }
            std::size_t after2;
            if (code_point_at(input, after, after2) != '?') {
              failed = true;
              break;
            }
            pos = after2;
            continue;
          }
          pos = after;
        }
        if (failed || depth != 0 || pos - next - 1 == 0) {
          if (!error(next, index)) return invalid();
          continue;
        }
        add(TokenType::regexp, pos, next, pos - next - 1);
        continue;
      }
      default:
        add(TokenType::character, next, index, next - index);
        continue;
    }
  }
  tokens.push_back(Token{TokenType::end, index, {}});
  return tokens;
}

[[nodiscard]] Result<std::string> unsupported(const std::string& what) {
  return fail(ErrorKind::parse, "pattern syntax not supported: " + what);
}

// The component canonicalisers, applied to each run of fixed text.
enum class Kind {
  protocol,
  username,
  password,
  hostname,
  ipv6_hostname,
  port,
  pathname,
  opaque_pathname,
  search,
  hash
};

[[nodiscard]] Result<std::string> canonicalize(Kind kind, const std::string& value) {
  if (value.empty()) return value;
  std::string out;
  switch (kind) {
    case Kind::protocol:
      if (!is_alpha(value[0])) return fail(ErrorKind::parse, "invalid protocol in pattern");
      for (char c : value) {
        if (!kSchemeChar[static_cast<unsigned char>(c)]) {
          return fail(ErrorKind::parse, "invalid protocol in pattern");
        }
        out.push_back(to_lower(c));
      }
      return out;
    case Kind::username:
    case Kind::password:
      append_percent_encoded(out, value, kUserinfoSet);
      return out;
    case Kind::ipv6_hostname:
      for (char c : value) {
        if (!is_hex(c) && c != ':' && c != '[' && c != ']') {
          return fail(ErrorKind::parse, "invalid IPv6 hostname in pattern");
        }
        out.push_back(to_lower(c));
      }
      return out;
    case Kind::hostname: {
      // As the host state reads a hostname on its own: tabs and newlines dropped, the text up
      // to a delimiter, and ":" (a port) is not a hostname.
      std::string host;
      for (char c : value) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '/' || c == '?' || c == '#' || c == '\\') break;
        if (c == ':') return fail(ErrorKind::parse, "invalid hostname in pattern");
        host.push_back(c);
      }
      if (host.empty() || !parse_host(out, host, true)) {
        return fail(ErrorKind::parse, "invalid hostname in pattern");
      }
      return out;
    }
    case Kind::port: {
      // As the port state reads a port on its own: the leading digits count.
      uint32_t port = 0;
      std::size_t digits = 0;
      for (char c : value) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (!is_digit(c)) break;
        ++digits;
        port = port * 10 + static_cast<uint32_t>(c - '0');
        if (port > 65535) return fail(ErrorKind::parse, "invalid port in pattern");
      }
      if (digits == 0) return fail(ErrorKind::parse, "invalid port in pattern");
      return std::to_string(port);
    }
    case Kind::pathname: {
      // Parsed as the path of a special URL: dot segments resolved, the path set escaped.
      // "?" and "#" are part of the path here, so they are escaped before parsing.
      const bool leading_slash = value[0] == '/';
      std::string text = "https://dummy.invalid";
      text += leading_slash ? "" : "/-";
      for (char c : value) {
        if (c == '?') {
          text += "%3F";
        } else if (c == '#') {
          text += "%23";
        } else if (static_cast<unsigned char>(c) <= 0x20 && c != '\t' && c != '\n' && c != '\r') {
          // The whole-URL parse trims controls and spaces at the end, which a path alone keeps
          // (escaped): escape them first, as the path would.
          static constexpr char kHex[] = "0123456789ABCDEF";
          text += '%';
          text += kHex[static_cast<unsigned char>(c) >> 4];
          text += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
          text.push_back(c);
        }
      }
      auto url = Url::parse(text);
      if (!url) return fail(ErrorKind::parse, "invalid pathname in pattern");
      out = url->pathname();
      if (leading_slash) return out;
      // Dot segments that climb past the start of the text take the "/-" stand-in with them;
      // no path is what the text then means, so it is refused rather than cut at random.
      if (!out.starts_with("/-")) return fail(ErrorKind::parse, "invalid pathname in pattern");
      return out.substr(2);
    }
    case Kind::opaque_pathname:
      append_percent_encoded(out, value, kC0ControlSet);
      return out;
    case Kind::search:
      append_percent_encoded(out, value, kSpecialQuerySet);
      return out;
    case Kind::hash:
      append_percent_encoded(out, value, kFragmentSet);
      return out;
  }
  return out;
}

std::string escape_pattern_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

struct CompiledPiece {
  std::string literal;
  bool wildcard = false;
};

struct Compiled {
  std::string pattern;  // the canonical pattern string
  std::vector<CompiledPiece> pieces;
};

// Parses a component's pattern string into literal runs and wildcards.
[[nodiscard]] Result<Compiled> compile_component(std::string_view input, Kind kind) {
  auto tokens = tokenize(input, Policy::strict);
  if (!tokens) return std::unexpected(tokens.error());
  Compiled result;
  std::string pending;
  // The pattern string writes a wildcard right after fixed text ending in "/" as "{*}", so that
  // it does not read as a "/" prefix.
  bool after_slash_text = false;
  bool prefixed = false;
  auto flush = [&]() -> Result<void> {
    if (pending.empty()) return {};
    auto encoded = canonicalize(kind, pending);
    if (!encoded) return std::unexpected(encoded.error());
    result.pattern += escape_pattern_text(*encoded);
    after_slash_text = !encoded->empty() && encoded->back() == '/';
    if (!result.pieces.empty() && !result.pieces.back().wildcard) {
      result.pieces.back().literal += *encoded;
    } else if (!encoded->empty()) {
      result.pieces.push_back({*encoded, false});
    }
    pending.clear();
    return {};
  };
  const std::vector<Token>& list = *tokens;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Token& t = list[i];
    switch (t.type) {
      case TokenType::character:
      case TokenType::escaped_char: {
        // A "/" right before "*" in a pathname is the wildcard's prefix: kept as written.
        if (kind == Kind::pathname && t.type == TokenType::character && t.value == "/" &&
            list[i + 1].type == TokenType::asterisk) {
          if (auto r = flush(); !r) return std::unexpected(r.error());
          result.pattern += "/";
          prefixed = true;
          if (!result.pieces.empty() && !result.pieces.back().wildcard) {
            result.pieces.back().literal += "/";
          } else {
            result.pieces.push_back({"/", false});
          }
          break;
        }
        pending += t.value;
        break;
      }
      case TokenType::open:
        // "{*}" is how the canonical form writes a wildcard right after text ending in "/";
        // read back, it is that wildcard. Any other group is not supported.
        if (i + 3 < list.size() && list[i + 1].type == TokenType::asterisk &&
            list[i + 2].type == TokenType::close) {
          i += 2;
          [[fallthrough]];
        } else {
          return std::unexpected(unsupported("group \"" + t.value + "\"").error());
        }
      case TokenType::asterisk: {
        const TokenType next = list[i + 1].type;
        if (next == TokenType::other_modifier || next == TokenType::asterisk) {
          return std::unexpected(
              unsupported("modifier \"" + list[i + 1].value + "\" after \"*\"").error());
        }
        if (auto r = flush(); !r) return std::unexpected(r.error());
        // Text between two wildcards that canonicalises to nothing (a lone tab, say) leaves
        // them side by side: one wildcard means the same, and "**" would not compile back.
        if (!result.pieces.empty() && result.pieces.back().wildcard) break;
        result.pattern += kind == Kind::pathname && !prefixed && after_slash_text ? "{*}" : "*";
        prefixed = after_slash_text = false;
        result.pieces.push_back({std::string(), true});
        break;
      }
      case TokenType::name:
        return std::unexpected(unsupported("named group \":" + t.value + "\"").error());
      case TokenType::regexp:
        return std::unexpected(
            unsupported("regular expression group \"(" + t.value + ")\"").error());
      case TokenType::close:
        return std::unexpected(unsupported("group \"" + t.value + "\"").error());
      case TokenType::other_modifier:
        return std::unexpected(unsupported("modifier \"" + t.value + "\"").error());
      case TokenType::invalid_char:
        return fail(ErrorKind::parse, "invalid pattern syntax");
      case TokenType::end:
        if (auto r = flush(); !r) return std::unexpected(r.error());
        break;
    }
  }
  return result;
}

// Whole-text glob match: literals compared byte for byte, a wildcard takes any run. Placing
// each literal between wildcards leftmost is optimal; the last literal must end the text.
template <class Pieces>
bool glob_match(const Pieces& pieces, std::string_view text) {
  std::size_t pos = 0;
  std::size_t i = 0;
  if (i < pieces.size() && !pieces[i].wildcard) {
    const std::string& lit = pieces[i].literal;
    if (text.substr(0, lit.size()) != lit) return false;
    pos = lit.size();
    ++i;
  }
  if (i == pieces.size()) return pos == text.size();
  for (; i < pieces.size(); ++i) {
    if (pieces[i].wildcard) continue;
    const std::string& lit = pieces[i].literal;
    if (i + 1 == pieces.size()) {
      return text.size() >= pos + lit.size() && text.substr(text.size() - lit.size()) == lit;
    }
    const std::size_t found = text.find(lit, pos);
    if (found == std::string_view::npos) return false;
    pos = found + lit.size();
  }
  return true;  // ends with a wildcard
}

// The constructor string parser.
class ConstructorParser {
 public:
  explicit ConstructorParser(std::string_view input) : input_(input) {}

  [[nodiscard]] Result<UrlPatternInit> run() {
    auto tokens = tokenize(input_, Policy::lenient);
    if (!tokens) return std::unexpected(tokens.error());
    tokens_ = std::move(*tokens);
    while (index_ < tokens_.size()) {
      increment_ = 1;
      if (tokens_[index_].type == TokenType::end) {
        if (state_ == State::init) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else {
            change_state(State::pathname, 0);
          }
          index_ += increment_;
          continue;
        }
        if (state_ == State::authority) {
          rewind();
          state_ = State::hostname;
          index_ += increment_;
          continue;
        }
        change_state(State::done, 0);
        break;
      }
      if (tokens_[index_].type == TokenType::open) {
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (tokens_[index_].type == TokenType::close) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      switch (state_) {
        case State::init:
          if (is_char(index_, ':')) {
            rewind();
            state_ = State::protocol;
          }
          break;
        case State::protocol:
          if (is_char(index_, ':')) {
            if (auto r = compute_special_flag(); !r) return std::unexpected(r.error());
            State next = State::pathname;
            std::size_t skip = 1;
            if (is_char(index_ + 1, '/') && is_char(index_ + 2, '/')) {
              next = State::authority;
              skip = 3;
            } else if (special_) {
              next = State::authority;
            }
            change_state(next, skip);
          }
          break;
        case State::authority:
          if (is_char(index_, '@')) {
            rewind();
            state_ = State::username;
          } else if (is_char(index_, '/') || is_search_prefix() || is_hash_prefix()) {
            rewind();
            state_ = State::hostname;
          }
          break;
        case State::username:
          if (is_char(index_, ':')) {
            change_state(State::password, 1);
          } else if (is_char(index_, '@')) {
            change_state(State::hostname, 1);
          }
          break;
        case State::password:
          if (is_char(index_, '@')) change_state(State::hostname, 1);
          break;
        case State::hostname:
          if (is_char(index_, '[')) {
            ++bracket_depth_;
          } else if (is_char(index_, ']')) {
            --bracket_depth_;
          } else if (is_char(index_, ':') && bracket_depth_ == 0) {
            change_state(State::port, 1);
          } else if (is_char(index_, '/')) {
            change_state(State::pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::port:
          if (is_char(index_, '/')) {
            change_state(State::pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::pathname:
          if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::search:
          if (is_hash_prefix()) change_state(State::hash, 1);
          break;
        case State::hash:
        case State::done:
          break;
      }
      index_ += increment_;
    }
    // A hostname without a port means the default port only.
    if (result_.hostname && !result_.port) result_.port = "";
    return result_;
  }

 private:
  enum class State {
    init,
    protocol,
    authority,
    username,
    password,
    hostname,
    port,
    pathname,
    search,
    hash,
    done
  };

  const Token& safe_token(std::size_t i) const {
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }
  bool is_char(std::size_t i, char c) const {
    const Token& t = safe_token(i);
    if (t.value.size() != 1 || t.value[0] != c) return false;
    return t.type == TokenType::character || t.type == TokenType::escaped_char ||
           t.type == TokenType::invalid_char;
  }
  bool is_hash_prefix() const { return is_char(index_, '#'); }
  bool is_search_prefix() const {
    if (is_char(index_, '?')) return true;
    if (tokens_[index_].value != "?") return false;
    if (index_ == 0) return true;
    const TokenType prev = safe_token(index_ - 1).type;
    return !(prev == TokenType::name || prev == TokenType::regexp || prev == TokenType::close ||
             prev == TokenType::asterisk);
  }
  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }
  std::string component_string() const {
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = tokens_[index_].index;
    return std::string(input_.substr(start, end - start));
  }
  std::optional<std::string>* slot(State s) {
    switch (s) {
      case State::protocol:
        return &result_.protocol;
      case State::username:
        return &result_.username;
      case State::password:
        return &result_.password;
      case State::hostname:
        return &result_.hostname;
      case State::port:
        return &result_.port;
      case State::pathname:
        return &result_.pathname;
      case State::search:
        return &result_.search;
      case State::hash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }
  void change_state(State next, std::size_t skip) {
    if (auto* s = slot(state_)) *s = component_string();
    if (state_ != State::init && next != State::done) {
      const bool before_host = state_ == State::protocol || state_ == State::authority ||
                               state_ == State::username || state_ == State::password;
      if (before_host &&
          (next == State::port || next == State::pathname || next == State::search ||
           next == State::hash) &&
          !result_.hostname) {
        result_.hostname = "";
      }
      if ((before_host || state_ == State::hostname || state_ == State::port) &&
          (next == State::search || next == State::hash) && !result_.pathname) {
        result_.pathname = special_ ? "/" : "";
      }
      if ((before_host || state_ == State::hostname || state_ == State::port ||
           state_ == State::pathname) &&
          next == State::hash && !result_.search) {
        result_.search = "";
      }
    }
    state_ = next;
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
  }
  [[nodiscard]] Result<void> compute_special_flag() {
    auto compiled = compile_component(component_string(), Kind::protocol);
    if (!compiled) return std::unexpected(compiled.error());
    for (const char* scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
      if (glob_match(compiled->pieces, scheme)) special_ = true;
    }
    return {};
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t index_ = 0;
  std::size_t increment_ = 1;
  int group_depth_ = 0;
  int bracket_depth_ = 0;
  bool special_ = false;
  State state_ = State::init;
};

}  // namespace

Result<UrlPatternInit> UrlPattern::parse_constructor_string(std::string_view input) {
  return ConstructorParser(input).run();
}

Result<UrlPattern> UrlPattern::compile(std::string_view constructor_string) {
  auto init = parse_constructor_string(constructor_string);
  if (!init) return std::unexpected(init.error());
  if (!init->protocol) {
    return fail(ErrorKind::parse, "a relative constructor string needs a base URL");
  }
  return compile(*init);
}

Result<UrlPattern> UrlPattern::compile(const UrlPatternInit& given) {
  UrlPatternInit init = given;
  // Pattern values keep their text, less the separators a caller may have included.
  if (init.protocol && !init.protocol->empty() && init.protocol->back() == ':') {
    init.protocol->pop_back();
  }
  if (init.search && !init.search->empty() && init.search->front() == '?') init.search->erase(0, 1);
  if (init.hash && !init.hash->empty() && init.hash->front() == '#') init.hash->erase(0, 1);
  std::optional<std::string>* all[] = {&init.protocol, &init.username, &init.password,
                                       &init.hostname, &init.port,     &init.pathname,
                                       &init.search,   &init.hash};
  for (auto* c : all) {
    if (!*c) *c = "*";
  }
  const int default_port = special_scheme_port(*init.protocol);
  if (default_port > 0 && *init.port == std::to_string(default_port)) init.port = "";

  UrlPattern pattern;
  auto protocol = compile_component(*init.protocol, Kind::protocol);
  if (!protocol) return std::unexpected(protocol.error());
  bool special = false;
  for (const char* scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (glob_match(protocol->pieces, scheme)) special = true;
  }
  const std::string& host = *init.hostname;
  const bool ipv6 =
      host.size() >= 2 && (host[0] == '[' || host.rfind("\\[", 0) == 0 || host.rfind("{[", 0) == 0);
  const Kind kinds[] = {Kind::protocol, Kind::username,
                        Kind::password, ipv6 ? Kind::ipv6_hostname : Kind::hostname,
                        Kind::port,     special ? Kind::pathname : Kind::opaque_pathname,
                        Kind::search,   Kind::hash};
  std::optional<std::string>* out[] = {&pattern.components_.protocol, &pattern.components_.username,
                                       &pattern.components_.password, &pattern.components_.hostname,
                                       &pattern.components_.port,     &pattern.components_.pathname,
                                       &pattern.components_.search,   &pattern.components_.hash};
  for (std::size_t i = 0; i < 8; ++i) {
    auto compiled = i == 0 ? std::move(protocol) : compile_component(**all[i], kinds[i]);
    if (!compiled) return std::unexpected(compiled.error());
    *out[i] = compiled->pattern;
    for (auto& piece : compiled->pieces) {
      pattern.compiled_[i].push_back(Piece{std::move(piece.literal), piece.wildcard});
    }
  }
  return pattern;
}

bool UrlPattern::matches(const Url& url) const {
  const std::string texts[] = {std::string(url.scheme()),
                               url.username(),
                               url.password(),
                               url.hostname(),
                               url.port(),
                               url.pathname(),
                               std::string(url.query().value_or("")),
                               std::string(url.fragment().value_or(""))};
  for (std::size_t i = 0; i < 8; ++i) {
    if (!glob_match(compiled_[i], texts[i])) return false;
  }
  return true;
}

}  // namespace vantro::url
