/*
 * Turns a list of entry descriptions into the bytes of a gzip-compressed tar archive, built wholly
 * in memory. Each description becomes one header, followed by data only for a regular file that
 * has some. Paths and link targets go to libarchive as given, so a test can start from the
 * well-formed bundle and add or change entries to make a bad one.
 */
#include "craft.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <stdexcept>

namespace vantro::update::testing {

std::string craft_archive(const std::vector<CraftEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // A fixed 16 MiB that bounds the compressed archive; libarchive writes into it and counts the
  // bytes in used.
  std::string out(16 << 20, '\0');
  size_t used = 0;
  if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK)
    throw std::runtime_error("archive_write_open_memory");
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_mtime(entry, e.mtime, 0);
    if (!e.hardlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.hardlink.c_str());
      // A hard link shares its target's contents, so it carries no data of its own.
      archive_entry_set_size(entry, 0);
    } else {
      archive_entry_set_filetype(entry, e.type);
      if (e.type == S_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
      if (e.type == S_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
      // The size must match the data written after the header, so other types declare 0 even if
      // data is set.
      archive_entry_set_size(entry, e.type == S_IFREG ? static_cast<la_int64_t>(e.data.size()) : 0);
    }
    archive_entry_set_perm(entry, e.perm);
    for (const auto& [name, value] : e.xattrs)
      archive_entry_xattr_add_entry(entry, name.c_str(), value.data(), value.size());
    if (archive_write_header(a, entry) != ARCHIVE_OK)
      throw std::runtime_error(archive_error_string(a));
    if (e.type == S_IFREG && e.hardlink.empty() && !e.data.empty())
      archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  // Only after the close, which flushes the compressor's last bytes, is used final.
  out.resize(used);
  return out;
}

std::vector<CraftEntry> honest_bundle(const std::string& version) {
  return {
      {.path = "Vantro/", .type = S_IFDIR, .perm = 0755},
      {.path = "Vantro/.vantro-bundle", .data = "com.pelmora.desktop\n"},
      {.path = "Vantro/vantro", .data = "#!/bin/sh\necho " + version + "\n", .perm = 0755},
      {.path = "Vantro/share/VERSION", .data = version},
  };
}

}  // namespace vantro::update::testing
