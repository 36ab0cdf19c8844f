// The basic URL parser, written as the standard's state machine. Components are written straight
// into the record's one href buffer in serialisation order; the buffers the standard keeps for the
// authority, host and port are slices of the input.
#include <cassert>
#include <cstddef>
#include <string>

#include "url/chars.hpp"
#include "url/host.hpp"
#include "url/scheme.hpp"
#include "url/url.hpp"

namespace vantro::url {
namespace {

using namespace detail;

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

constexpr int kEof = -1;

// Bytes the path state must look at: terminators ("/", "\", "?", "#") and the path set.
constexpr ByteSet kPathStop = join(kPathSet, "/\\?#");

constexpr bool is_c0_or_space(unsigned char c) {
  return c <= 0x20;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// "starts with a Windows drive letter": two code points of a drive letter, then the end or one
// of "/", "\", "?", "#".
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_dot_escape(std::string_view s, std::size_t i) {
  return s[i] == '%' && s[i + 1] == '2' && (s[i + 2] | 0x20) == 'e';
}

bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && is_dot_escape(s, 0));
}

bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_dot_escape(s, 1)) || (is_dot_escape(s, 0) && s[3] == '.');
    case 6:
      return is_dot_escape(s, 0) && is_dot_escape(s, 3);
    default:
      return false;
  }
}

[[nodiscard]] Result<Url> failure(const char* what) {
  return fail(ErrorKind::parse, what);
}

}  // namespace

class Parser {
 public:
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  [[nodiscard]] Result<Url> run();

 private:
  int at(std::ptrdiff_t i) const {
    return i < static_cast<std::ptrdiff_t>(in_.size()) ? static_cast<unsigned char>(in_[i]) : kEof;
  }
  std::string_view remaining_from(std::ptrdiff_t i) const { return in_.substr(i); }

  void set_scheme_offsets(uint32_t scheme_end) {
    url_.scheme_end_ = scheme_end;
    url_.username_end_ = url_.host_start_ = url_.host_end_ = scheme_end + 1;
    url_.pathname_start_ = scheme_end + 1;
    url_.special_ = is_special_scheme(std::string_view(out_).substr(0, scheme_end));
    default_port_ = special_scheme_port(std::string_view(out_).substr(0, scheme_end));
  }

  void begin_authority() {
    out_.resize(url_.scheme_end_ + 1);
    out_ += "//";
    url_.has_host_ = true;
    url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.scheme_end_ + 3;
  }

  // Copies the base record up to end (an offset in base's href): scheme, authority, and the
  // path and query when end covers them. A "/." path prefix is dropped; finish() decides again.
  void copy_base(uint32_t end) {
    const Url& b = *base_;
    const uint32_t after_scheme = b.scheme_end_ + 1;
    const uint32_t prefix = b.has_host_ ? 0 : b.pathname_start_ - after_scheme;
    out_.clear();
    if (prefix == 0) {
      out_.append(b.href_, 0, end);
    } else {
      out_.append(b.href_, 0, after_scheme);
      if (end > b.pathname_start_) out_.append(b.href_, b.pathname_start_, end - b.pathname_start_);
    }
    url_.scheme_end_ = b.scheme_end_;
    url_.username_end_ = b.username_end_;
    url_.host_start_ = b.host_start_;
    url_.host_end_ = b.host_end_;
    url_.pathname_start_ = b.pathname_start_ - prefix;
    url_.search_start_ = b.search_start_ != Url::npos && end > b.search_start_
                             ? b.search_start_ - prefix
                             : Url::npos;
    url_.hash_start_ = Url::npos;
    url_.port_ = b.port_;
    url_.has_host_ = b.has_host_;
    url_.opaque_path_ = b.opaque_path_;
    url_.special_ = b.special_;
    default_port_ = special_scheme_port(b.scheme());
  }

  // Shortens the path: drops its last segment, except a lone normalised drive letter of file.
  void shorten_path() {
    const std::string_view path = std::string_view(out_).substr(url_.pathname_start_);
    if (is_file() && path.size() == 3 && path[0] == '/' && is_alpha(path[1]) && path[2] == ':') {
      return;
    }
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) out_.resize(url_.pathname_start_ + slash);
  }

  bool is_file() const { return default_port_ == 0; }

  void start_query() {
    url_.search_start_ = static_cast<uint32_t>(out_.size());
    out_.push_back('?');
  }
  void start_fragment() {
    url_.hash_start_ = static_cast<uint32_t>(out_.size());
    out_.push_back('#');
  }

  // Ends the authority's credentials: drops an empty password's ":", adds "@" when any
  // credential is present.
  void finish_credentials() {
    if (!password_token_seen_) {
      url_.username_end_ = static_cast<uint32_t>(out_.size());
    } else if (out_.size() == password_start_) {
      out_.pop_back();
    }
    if (out_.size() > url_.scheme_end_ + 3) out_.push_back('@');
    url_.host_start_ = static_cast<uint32_t>(out_.size());
  }

  State path_state(std::ptrdiff_t& p);
  [[nodiscard]] Result<Url> finish();

  std::string_view in_;
  const Url* base_;
  Url url_;
  std::string& out_ = url_.href_;
  int default_port_ = -1;
  bool password_token_seen_ = false;
  std::size_t password_start_ = 0;
};

// One run of the path state per segment: "/" and the segment's code points, then the dot-segment
// and drive-letter rules. Leaves p on the terminator ("?", "#" or the end).
State Parser::path_state(std::ptrdiff_t& p) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(in_.size());
  const bool special = url_.special_;
  while (true) {
    const std::size_t segment_start = out_.size();
    out_.push_back('/');
    // Runs of bytes that need no escaping are copied whole.
    std::ptrdiff_t run = p;
    while (p < n) {
      const auto ch = static_cast<unsigned char>(in_[p]);
      if (kPathStop[ch]) {
        if (ch == '/' || ch == '?' || ch == '#' || ch == '\\') {
          if (ch != '\\' || special) break;  // a terminator
          ++p;
          continue;
        }
        out_.append(in_.data() + run, p - run);
        append_encoded_byte(out_, ch);
        run = p + 1;
      }
      ++p;
    }
    out_.append(in_.data() + run, p - run);
    const int c = at(p);
    const bool slash = c == '/' || (special && c == '\\');
    const std::string_view segment = std::string_view(out_).substr(segment_start + 1);
    if (is_double_dot(segment)) {
      out_.resize(segment_start);
      shorten_path();
      if (!slash) out_.push_back('/');
    } else if (is_single_dot(segment)) {
      out_.resize(segment_start);
      if (!slash) out_.push_back('/');
    } else if (is_file() && segment_start == url_.pathname_start_ &&
               is_windows_drive_letter(segment)) {
      // A drive letter as the first segment of a file path is normalised to "X:".
      out_[segment_start + 2] = ':';
    }
    if (!slash) break;
    ++p;
  }
  const int c = at(p);
  if (c == '?') {
    start_query();
    return State::query;
  }
  if (c == '#') {
    start_fragment();
    return State::fragment;
  }
  return State::path;
}

Result<Url> Parser::run() {
  // Leading and trailing C0 controls and spaces are removed; tabs and newlines anywhere too.
  while (!in_.empty() && is_c0_or_space(in_.front())) in_.remove_prefix(1);
  while (!in_.empty() && is_c0_or_space(in_.back())) in_.remove_suffix(1);
  std::string cleaned;
  bool has_tab_or_newline = false;
  for (char c : in_) has_tab_or_newline |= (c == '\t') | (c == '\n') | (c == '\r');
  if (has_tab_or_newline) {
    cleaned.reserve(in_.size());
    for (char c : in_) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    in_ = cleaned;
  }
  out_.reserve(in_.size() + (base_ != nullptr ? base_->href_.size() : 0) + 8);

  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(in_.size());
  State state = State::scheme_start;
  std::ptrdiff_t buffer_start = 0;  // start of the authority, host or port buffer in the input
  bool at_sign_seen = false;
  bool inside_brackets = false;

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        // scheme start state: an ASCII alpha begins a scheme, anything else is relative.
        if (c != kEof && is_alpha(c)) {
          out_.push_back(to_lower(static_cast<char>(c)));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme: {
        // scheme state: scheme code points up to ":"; without ":" start over as relative.
        while (p < n && kSchemeChar[static_cast<unsigned char>(in_[p])]) {
          out_.push_back(to_lower(in_[p]));
          ++p;
        }
        if (at(p) != ':') {
          out_.clear();
          state = State::no_scheme;
          p = -1;
          break;
        }
        set_scheme_offsets(static_cast<uint32_t>(out_.size()));
        out_.push_back(':');
        if (is_file()) {
          state = State::file;
        } else if (url_.special_ && base_ != nullptr && base_->scheme() == url_.scheme()) {
          state = State::special_relative_or_authority;
        } else if (url_.special_) {
          state = State::special_authority_slashes;
        } else if (at(p + 1) == '/') {
          state = State::path_or_authority;
          ++p;
        } else {
          url_.opaque_path_ = true;
          url_.pathname_start_ = static_cast<uint32_t>(out_.size());
          state = State::opaque_path;
        }
        break;
      }

      case State::no_scheme:
        // no scheme state: resolve against the base, or fail without one.
        if (base_ == nullptr || (base_->opaque_path_ && c != '#')) {
          return failure("missing-scheme-non-relative-URL");
        }
        if (base_->opaque_path_) {
          copy_base(base_->query_end());
          start_fragment();
          state = State::fragment;
        } else if (base_->scheme() != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        // special relative or authority state: "//" is an authority, anything else relative.
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        // path or authority state: a second "/" starts an authority.
        if (c == '/') {
          begin_authority();
          buffer_start = p + 1;
          state = State::authority;
        } else {
          url_.pathname_start_ = static_cast<uint32_t>(out_.size());
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        // relative state: the base's scheme, then as much of the base as the input keeps.
        out_.assign(base_->href_, 0, base_->scheme_end_ + 1);
        set_scheme_offsets(base_->scheme_end_);
        if (c == '/' || (url_.special_ && c == '\\')) {
          state = State::relative_slash;
        } else if (c == '?') {
          copy_base(base_->path_end());
          start_query();
          state = State::query;
        } else if (c == '#') {
          copy_base(base_->query_end());
          start_fragment();
          state = State::fragment;
        } else if (c != kEof) {
          copy_base(base_->path_end());
          shorten_path();
          state = State::path;
          --p;
        } else {
          copy_base(base_->query_end());
        }
        break;

      case State::relative_slash:
        // relative slash state: "//" (or "\\" for special) is an authority, else a path from
        // the base's authority.
        if (url_.special_ && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          begin_authority();
          buffer_start = p + 1;
          state = State::authority;
        } else {
          copy_base(base_->has_host_ ? base_->pathname_start_ : base_->scheme_end_ + 1);
          url_.pathname_start_ = static_cast<uint32_t>(out_.size());
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        // special authority slashes state: expect "//", continue without them.
        state = State::special_authority_ignore_slashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        // special authority ignore slashes state: skip any run of "/" and "\".
        if (c != '/' && c != '\\') {
          begin_authority();
          buffer_start = p;
          state = State::authority;
          --p;
        }
        break;

      case State::authority: {
        // authority state: everything before the last "@" is credentials, the rest the host.
        while (p < n) {
          const char ch = in_[p];
          if (ch == '@' || ch == '/' || ch == '?' || ch == '#' || (url_.special_ && ch == '\\')) {
            break;
          }
          ++p;
        }
        if (at(p) == '@') {
          if (at_sign_seen) out_ += "%40";
          at_sign_seen = true;
          for (std::ptrdiff_t i = buffer_start; i < p; ++i) {
            const auto ch = static_cast<unsigned char>(in_[i]);
            if (ch == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              url_.username_end_ = static_cast<uint32_t>(out_.size());
              out_.push_back(':');
              password_start_ = out_.size();
            } else if (kUserinfoSet[ch]) {
              append_encoded_byte(out_, ch);
            } else {
              out_.push_back(static_cast<char>(ch));
            }
          }
          buffer_start = p + 1;
          break;
        }
        if (at_sign_seen && p == buffer_start) return failure("host-missing");
        finish_credentials();
        p = buffer_start - 1;
        state = State::host;
        break;
      }

      case State::host: {
        // host state: the host runs to ":" (outside brackets) or the end of the authority.
        while (p < n) {
          const char ch = in_[p];
          if ((ch == ':' && !inside_brackets) || ch == '/' || ch == '?' || ch == '#' ||
              (url_.special_ && ch == '\\')) {
            break;
          }
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
          ++p;
        }
        const std::string_view buffer = in_.substr(buffer_start, p - buffer_start);
        if (at(p) == ':') {
          if (buffer.empty()) return failure("host-missing");
          if (!parse_host(out_, buffer, url_.special_)) return failure("host-invalid");
          url_.host_end_ = static_cast<uint32_t>(out_.size());
          buffer_start = p + 1;
          state = State::port;
          break;
        }
        if (url_.special_ && buffer.empty()) return failure("host-missing");
        if (!parse_host(out_, buffer, url_.special_)) return failure("host-invalid");
        url_.host_end_ = static_cast<uint32_t>(out_.size());
        state = State::path_start;
        --p;
        break;
      }

      case State::port: {
        // port state: decimal digits, a default port is not kept.
        while (p < n && is_digit(in_[p])) ++p;
        const int t = at(p);
        if (t != kEof && t != '/' && t != '?' && t != '#' && !(url_.special_ && t == '\\')) {
          return failure("port-invalid");
        }
        if (p > buffer_start) {
          uint32_t port = 0;
          for (std::ptrdiff_t i = buffer_start; i < p; ++i) {
            port = port * 10 + static_cast<uint32_t>(in_[i] - '0');
            if (port > 65535) return failure("port-out-of-range");
          }
          if (static_cast<int>(port) != default_port_) {
            url_.port_ = static_cast<int32_t>(port);
            out_.push_back(':');
            out_ += std::to_string(port);
          }
        }
        state = State::path_start;
        --p;
        break;
      }

      case State::file:
        // file state: the host is empty unless given; a relative input keeps the base's parts.
        out_.assign("file:");
        set_scheme_offsets(4);
        begin_authority();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base_ != nullptr && base_->scheme() == "file") {
          if (c == '?') {
            copy_base(base_->path_end());
            start_query();
            state = State::query;
          } else if (c == '#') {
            copy_base(base_->query_end());
            start_fragment();
            state = State::fragment;
          } else if (c != kEof) {
            copy_base(base_->path_end());
            if (!starts_with_windows_drive_letter(remaining_from(p))) {
              shorten_path();
            } else {
              out_.resize(url_.pathname_start_);
            }
            state = State::path;
            --p;
          } else {
            copy_base(base_->query_end());
          }
        } else {
          url_.pathname_start_ = static_cast<uint32_t>(out_.size());
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        // file slash state: a second slash starts a host; otherwise take the base's host and
        // its drive letter.
        if (c == '/' || c == '\\') {
          buffer_start = p + 1;
          state = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme() == "file") {
            copy_base(base_->pathname_start_);
            const std::string_view base_path =
                std::string_view(base_->href_)
                    .substr(base_->pathname_start_, base_->path_end() - base_->pathname_start_);
            if (!starts_with_windows_drive_letter(remaining_from(p)) && base_path.size() >= 3 &&
                is_alpha(base_path[1]) && base_path[2] == ':' &&
                (base_path.size() == 3 || base_path[3] == '/')) {
              out_.append(base_path.substr(0, 3));
            }
          } else {
            url_.pathname_start_ = static_cast<uint32_t>(out_.size());
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host: {
        // file host state: a drive letter here is the first path segment, "localhost" is empty.
        while (p < n && in_[p] != '/' && in_[p] != '\\' && in_[p] != '?' && in_[p] != '#') ++p;
        const std::string_view buffer = in_.substr(buffer_start, p - buffer_start);
        if (is_windows_drive_letter(buffer)) {
          url_.pathname_start_ = static_cast<uint32_t>(out_.size());
          state = State::path;
          p = buffer_start - 1;
          break;
        }
        if (!buffer.empty()) {
          const std::size_t host_start = out_.size();
          if (!parse_host(out_, buffer, true)) return failure("host-invalid");
          if (std::string_view(out_).substr(host_start) == "localhost") out_.resize(host_start);
        }
        url_.host_end_ = static_cast<uint32_t>(out_.size());
        state = State::path_start;
        --p;
        break;
      }

      case State::path_start:
        // path start state: special URLs always have a path; others may go to query/fragment.
        url_.pathname_start_ = static_cast<uint32_t>(out_.size());
        if (url_.special_) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          start_query();
          state = State::query;
        } else if (c == '#') {
          start_fragment();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        // path state: segments separated by "/" (and "\" for special URLs).
        state = path_state(p);
        break;

      case State::opaque_path:
        // opaque path state: C0 controls escaped; a space right before "?" or "#" as "%20".
        while (p < n && in_[p] != '?' && in_[p] != '#') {
          const auto ch = static_cast<unsigned char>(in_[p]);
          if (ch == ' ') {
            const int next = at(p + 1);
            if (next == '?' || next == '#') {
              out_ += "%20";
            } else {
              out_.push_back(' ');
            }
          } else if (kC0ControlSet[ch]) {
            append_encoded_byte(out_, ch);
          } else {
            out_.push_back(static_cast<char>(ch));
          }
          ++p;
        }
        if (at(p) == '?') {
          start_query();
          state = State::query;
        } else if (at(p) == '#') {
          start_fragment();
          state = State::fragment;
        }
        break;

      case State::query: {
        // query state: up to "#", with the special-query set for special URLs.
        const std::ptrdiff_t start = p;
        while (p < n && in_[p] != '#') ++p;
        append_percent_encoded(out_, in_.substr(start, p - start),
                               url_.special_ ? kSpecialQuerySet : kQuerySet);
        if (p < n) {
          start_fragment();
          state = State::fragment;
        }
        break;
      }

      case State::fragment:
        // fragment state: the rest of the input.
        append_percent_encoded(out_, in_.substr(p), kFragmentSet);
        p = n;
        break;
    }
    if (p >= n) break;
  }
  return finish();
}

Result<Url> Parser::finish() {
  // A hostless path starting with an empty segment gets "/." so it is not read as a host.
  if (!url_.has_host_ && !url_.opaque_path_ && out_.size() >= url_.pathname_start_ + 2 &&
      out_[url_.pathname_start_] == '/' && out_[url_.pathname_start_ + 1] == '/') {
    out_.insert(url_.pathname_start_, "/.");
    url_.pathname_start_ += 2;
    if (url_.search_start_ != Url::npos) url_.search_start_ += 2;
    if (url_.hash_start_ != Url::npos) url_.hash_start_ += 2;
  }
  url_.assert_valid();
  return std::move(url_);
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  return Parser(input, base).run();
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  auto parsed_base = Parser(base, nullptr).run();
  if (!parsed_base) return parsed_base;
  return Parser(input, &*parsed_base).run();
}

}  // namespace vantro::url
