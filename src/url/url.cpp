// The URL record's getters, origin, query and fragment replacement, and its invariant check.
#include "url/url.hpp"

#include <cassert>
#include <cstdlib>
#include <string>

#include "url/chars.hpp"
#include "url/scheme.hpp"

namespace vantro::url {

using namespace detail;

// The first tail marker present ends the path, and the query is tested first because it precedes
// the fragment. With neither, the path runs to the end of href_.
uint32_t Url::path_end() const {
  if (search_start_ != npos) return search_start_;
  if (hash_start_ != npos) return hash_start_;
  return static_cast<uint32_t>(href_.size());
}

uint32_t Url::query_end() const {
  return hash_start_ != npos ? hash_start_ : static_cast<uint32_t>(href_.size());
}

std::string Url::href() const {
  return href_;
}

std::string Url::protocol() const {
  return href_.substr(0, scheme_end_ + 1);
}

std::string_view Url::scheme() const {
  return std::string_view(href_).substr(0, scheme_end_);
}

// The + 3 skips "://", which exists only when there is a host, hence the early return.
std::string Url::username() const {
  if (!has_host_) return {};
  return href_.substr(scheme_end_ + 3, username_end_ - (scheme_end_ + 3));
}

std::string Url::password() const {
  if (!has_host_ || host_start_ <= username_end_ || href_[username_end_] != ':') return {};
  return href_.substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

// Needs no has_host_ test: without a host, both offsets sit right after the scheme's ":" and the
// slice is empty.
std::string Url::hostname() const {
  return href_.substr(host_start_, host_end_ - host_start_);
}

// Reaching to pathname_start_ takes in ":port" when one is stored. The has_host_ test matters
// because a hostless URL may hold a "/." prefix in that same gap.
std::string Url::host() const {
  if (!has_host_) return {};
  return href_.substr(host_start_, pathname_start_ - host_start_);
}

std::string Url::port() const {
  return port_ < 0 ? std::string() : std::to_string(port_);
}

// The narrowing loses nothing for parsed URLs, since the parser rejects ports above 65535.
std::optional<std::uint16_t> Url::port_number() const {
  if (port_ < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::string Url::pathname() const {
  return href_.substr(pathname_start_, path_end() - pathname_start_);
}

// A lone "?" yields an empty string here, just like no query at all; query() keeps the two apart.
std::string Url::search() const {
  if (search_start_ == npos || query_end() - search_start_ <= 1) return {};
  return href_.substr(search_start_, query_end() - search_start_);
}

std::string Url::hash() const {
  if (hash_start_ == npos || href_.size() - hash_start_ <= 1) return {};
  return href_.substr(hash_start_);
}

// The view points into href_, so it must not be used after the record changes; the setters below
// copy it first.
std::optional<std::string_view> Url::query() const {
  if (search_start_ == npos) return std::nullopt;
  return std::string_view(href_).substr(search_start_ + 1, query_end() - search_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (hash_start_ == npos) return std::nullopt;
  return std::string_view(href_).substr(hash_start_ + 1);
}

bool Url::has_host() const {
  return has_host_;
}
bool Url::has_opaque_path() const {
  return opaque_path_;
}
bool Url::is_special() const {
  return special_;
}

std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    // A blob URL's origin is that of the URL in its path, when that is an http(s) URL.
    auto inner = parse(pathname());
    // An inner blob URL fails this scheme test, so the recursion goes at most one level deep.
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (!special_ || s == "file") return "null";
  return href_.substr(0, scheme_end_ + 3) + host();
}

// Rewrites everything from offset from, which callers pass as path_end(). A nullopt part is
// removed with its marker, while an empty one leaves a bare "?" or "#". The encode flags are off
// for text that is already in serialised form.
void Url::replace_tail(uint32_t from, std::optional<std::string_view> query,
                       std::optional<std::string_view> fragment, bool encode_query,
                       bool encode_fragment) {
  std::string tail;
  if (query) {
    tail.push_back('?');
    if (encode_query) {
      append_percent_encoded(tail, *query, special_ ? kSpecialQuerySet : kQuerySet);
    } else {
      tail.append(*query);
    }
  }
  uint32_t hash_offset = npos;
  if (fragment) {
    hash_offset = static_cast<uint32_t>(tail.size());
    tail.push_back('#');
    if (encode_fragment) {
      append_percent_encoded(tail, *fragment, kFragmentSet);
    } else {
      tail.append(*fragment);
    }
  }
  href_.resize(from);
  href_ += tail;
  search_start_ = query ? from : npos;
  hash_start_ = hash_offset == npos ? npos : from + hash_offset;
  assert_valid();
}

// The text is stored as given, so it must already be encoded. An empty string removes the query,
// "?" included.
void Url::set_query_from_form(std::string_view serialized) {
  const std::optional<std::string> keep =
      fragment() ? std::optional<std::string>(std::string(*fragment())) : std::nullopt;
  std::optional<std::string_view> query;
  if (!serialized.empty()) query = serialized;
  replace_tail(path_end(), query, keep, false, false);
}

void Url::set_query(std::optional<std::string_view> query) {
  const std::optional<std::string> keep =
      fragment() ? std::optional<std::string>(std::string(*fragment())) : std::nullopt;
  if (query) {
    // The query may alias this URL's own text; copy it before the buffer changes.
    const std::string copy(*query);
    replace_tail(path_end(), std::string_view(copy), keep, true, false);
  } else {
    replace_tail(path_end(), std::nullopt, keep, true, false);
  }
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  const std::string keep(query().value_or(""));
  // keep is empty both for no query and for a bare "?"; this flag preserves the difference when
  // the tail is rebuilt.
  const bool had_query = search_start_ != npos;
  if (fragment) {
    const std::string copy(*fragment);
    replace_tail(path_end(), had_query ? std::optional<std::string_view>(keep) : std::nullopt,
                 std::string_view(copy), false, true);
  } else {
    replace_tail(path_end(), had_query ? std::optional<std::string_view>(keep) : std::nullopt,
                 std::nullopt, false, true);
  }
}

bool Url::validate() const {
  const std::string_view h = href_;
  const uint32_t size = static_cast<uint32_t>(h.size());
  // The range tests come first so that the indexing here and of h[0] stays within the buffer.
  if (scheme_end_ == 0 || scheme_end_ >= size || h[scheme_end_] != ':') return false;
  if (!is_alpha(h[0])) return false;
  for (uint32_t i = 0; i < scheme_end_; ++i) {
    if (!kSchemeChar[static_cast<unsigned char>(h[i])] || (h[i] >= 'A' && h[i] <= 'Z')) {
      return false;
    }
  }
  if (special_ != is_special_scheme(scheme())) return false;
  if (!(scheme_end_ < username_end_ && username_end_ <= host_start_ && host_start_ <= host_end_ &&
        host_end_ <= pathname_start_ && pathname_start_ <= size)) {
    return false;
  }
  if (has_host_) {
    if (h.substr(scheme_end_ + 1, 2) != "//" || username_end_ < scheme_end_ + 3) return false;
    if (host_start_ > username_end_) {
      // Credentials: "user[:pass]@".
      if (h[host_start_ - 1] != '@') return false;
      // Text between the username and "@" must be a password, so it has to open with ":".
      if (host_start_ - 1 > username_end_ && h[username_end_] != ':') return false;
    } else if (host_start_ != username_end_) {
      return false;
    }
    if (port_ >= 0) {
      // Comparing against to_string also rejects forms such as "080".
      if (h[host_end_] != ':' ||
          h.substr(host_end_ + 1, pathname_start_ - host_end_ - 1) != std::to_string(port_)) {
        return false;
      }
    } else if (host_end_ != pathname_start_) {
      return false;
    }
    if (special_ && scheme() != "file" && host_end_ == host_start_) return false;
  } else {
    // Together with the offset ordering checked above, this also pins host_start_ to the same
    // position.
    if (port_ >= 0 || username_end_ != scheme_end_ + 1 || host_end_ != username_end_) return false;
    const uint32_t prefix = pathname_start_ - host_end_;
    if (prefix != 0 && (prefix != 2 || h.substr(host_end_, 2) != "/.")) return false;
    const std::string_view path = h.substr(pathname_start_, path_end() - pathname_start_);
    if ((prefix == 2) != (!opaque_path_ && path.substr(0, 2) == "//")) return false;
  }
  const uint32_t path_stop = path_end();
  if (path_stop < pathname_start_) return false;
  const std::string_view path = h.substr(pathname_start_, path_stop - pathname_start_);
  if (special_ && (path.empty() || path[0] != '/')) return false;
  if (opaque_path_ && (has_host_ || (!path.empty() && path[0] == '/'))) return false;
  if (!opaque_path_ && !path.empty() && path[0] != '/') return false;
  if (search_start_ != npos) {
    if (search_start_ >= size || h[search_start_] != '?') return false;
    // A raw "#" in the query would start the fragment early if the href were parsed again.
    if (h.substr(search_start_, query_end() - search_start_).find('#') != std::string_view::npos) {
      return false;
    }
  }
  if (hash_start_ != npos) {
    if (hash_start_ >= size || h[hash_start_] != '#') return false;
    if (search_start_ != npos && search_start_ > hash_start_) return false;
  }
  if (path.find_first_of("?#") != std::string_view::npos) return false;
  return true;
}

// Aborts on a broken record in debug builds; with NDEBUG defined the body is empty and validate()
// is not run.
void Url::assert_valid() const {
#ifndef NDEBUG
  if (!validate()) {
    std::abort();
  }
#endif
}

}  // namespace vantro::url
