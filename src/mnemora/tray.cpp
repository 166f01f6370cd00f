/*
 * Installs the tray app bundle and reports on it. Status combines a pgrep check by exact process
 * name with the first bundle found in the per-user, then the system, Applications folder, whose
 * version comes from a text scan of its Info.plist. Installing requires a SHA-256 digest and
 * downloads against it. Then, under one mutex, it extracts into a private temporary folder, finds
 * the bundle there, copies it into a staging folder inside ~/Applications and swaps it into place,
 * stopping a running copy first and launching the new one. signal_tray_update leaves a marker file
 * in ~/.mnemora and starts an installed tray when none is running.
 */
#include "mnemora/tray.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "mnemora/downloads.h"
#include "update/download.h"
#include "platform/dirs.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace quillery::mnemora {
namespace {

constexpr const char* kBundle = "MnemoraTray.app";

// Two installs at once would copy over each other; one at a time.
std::mutex g_tray_install_mutex;

// Callers pass errno in directly or save it first when another call comes between.
std::unexpected<std::string> os_fail(std::string_view prefix, int err) {
  return fail(std::string(prefix) + platform::os_error_text(err));
}

void remove_tree(const std::string& path) {
  // The error_code overload ignores removal failures and does not throw, which suits use from a
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A fresh private folder (mode 0700) inside `parent`; its real path, so no link lies in it.
Result<std::string> make_private_dir(const std::string& parent, const std::string& prefix) {
  // mkdtemp replaces XXXXXX in place and creates the folder with mode 0700.
  std::string tmpl = parent + "/" + prefix + "XXXXXX";
  if (!::mkdtemp(tmpl.data())) return fail(platform::os_error_text(errno));
  char real[PATH_MAX];
  if (!::realpath(tmpl.c_str(), real)) {
    // errno is saved before remove_tree, which could change it, and the just-made folder is
    // removed.
    int err = errno;
    remove_tree(tmpl);
    return fail(platform::os_error_text(err));
  }
  return std::string(real);
}

// Removes the folder when the install ends, whichever way it ends.
struct RemoveOnExit {
  std::string path;
  ~RemoveOnExit() {
    if (!path.empty()) remove_tree(path);
  }
};

std::string temp_root() {
  const char* t = std::getenv("TMPDIR");
  // TMPDIR is used only when it is set and absolute; an empty or relative value falls back to
  // /tmp.
  return t && *t == '/' ? std::string(t) : std::string("/tmp");
}

platform::ProcessOptions inherited_streams() {
  platform::ProcessOptions o;
  // cp and pkill write to this process's own streams instead of being captured.
  o.inherit_stdio = true;
  return o;
}

bool is_tray_running(const TraySetup& setup) {
  // -x matches the whole process name; a pgrep that cannot start counts as not running.
  auto r = platform::run_process({"pgrep", "-x", setup.process_name});
  return r && r->success();
}

std::optional<std::string> first_installed_bundle(const TraySetup& where) {
  std::vector<std::string> candidates;
  // The per-user folder is tried first and only when a home is known; stat follows links, and the
  // first path it finds wins, so a user install hides a system one.
  if (where.home) candidates.push_back(*where.home + "/Applications/" + kBundle);
  candidates.push_back(where.system_applications + "/" + kBundle);
  for (auto& c : candidates) {
    struct stat st;
    if (::stat(c.c_str(), &st) == 0) return c;
  }
  return std::nullopt;
}

std::string bundle_executable(const std::string& bundle) { return bundle + "/Contents/MacOS/MnemoraTray"; }

// An entry name from the archive, made safe: relative, without "..", without empty parts.
Result<std::string> safe_entry_path(std::string_view name) {
  // An absolute name is refused outright; otherwise each component is checked for ".." and
  // rejoined with single slashes, and a name yielding no components gives "", which the caller
  // skips.
  if (name.starts_with("/")) return fail("entry outside the extraction folder: " + std::string(name));
  std::string out;
  for (auto part : platform::path::components(name)) {
    if (part == "..") return fail("entry outside the extraction folder: " + std::string(name));
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// Decodes the five named entities and numeric ones; an unknown entity is copied as written, and an
// "&" with no later ";" copies the rest unchanged.
std::string xml_unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    size_t semi = s.find(';', i);
    if (semi == std::string_view::npos) {
      out += s.substr(i);
      break;
    }
    std::string_view ent = s.substr(i + 1, semi - i - 1);
    if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "amp") out += '&';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else if (ent.starts_with("#")) {
      // strtol stops at the first non-digit, so "#x41" and "#65" both give 'A'; a result of zero
      // or less, or above 0x10FFFF, becomes U+FFFD.
      long cp = ent.starts_with("#x") ? std::strtol(std::string(ent.substr(2)).c_str(), nullptr, 16)
                                      : std::strtol(std::string(ent.substr(1)).c_str(), nullptr, 10);
      if (cp <= 0 || cp > 0x10FFFF) cp = 0xFFFD;
      platform::append_utf8(out, static_cast<char32_t>(cp));
    } else {
      out += s.substr(i, semi - i + 1);
    }
    // i jumps to the semicolon so the loop's ++i resumes after the entity.
    i = semi;
  }
  return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const TrayStatus& s) {
  j = nlohmann::ordered_json::object();
  j["installed"] = s.installed;
  j["running"] = s.running;
  // A missing version becomes null, so the key appears in every status.
  j["version"] = s.version ? nlohmann::ordered_json(*s.version) : nlohmann::ordered_json(nullptr);
}

// The third value is the exact process name used by pgrep and pkill.
TraySetup default_tray_setup() { return TraySetup{platform::home_dir(), "/Applications", "MnemoraTray"}; }

std::optional<std::string> read_bundle_short_version(const std::string& bundle) {
  auto plist = platform::read_file(bundle + "/Contents/Info.plist");
  if (!plist) return std::nullopt;
  std::string_view doc(*plist);
  // Plain text search: the first occurrence of the key anywhere in the file is used.
  constexpr std::string_view kKey = "<key>CFBundleShortVersionString</key>";
  auto at = doc.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  doc.remove_prefix(at + kKey.size());
  // The value is the next element; only white space and comments may stand between.
  while (true) {
    size_t i = doc.find_first_not_of(" \t\r\n");
    if (i == std::string_view::npos) return std::nullopt;
    doc.remove_prefix(i);
    if (!doc.starts_with("<!--")) break;
    size_t end = doc.find("-->");
    if (end == std::string_view::npos) return std::nullopt;
    doc.remove_prefix(end + 3);
  }
  // A self-closing empty string gives an empty version, unlike nullopt, which means no readable
  // version.
  if (doc.starts_with("<string/>")) return std::string();
  if (!doc.starts_with("<string>")) return std::nullopt;
  // Skips the 8 characters of "<string>".
  doc.remove_prefix(8);
  size_t end = doc.find("</string>");
  if (end == std::string_view::npos) return std::nullopt;
  // The value is unescaped, invalid bytes replaced, then surrounding white space trimmed: "
  // 1.2&amp;3 " gives "1.2&3".
  return std::string(platform::trim(platform::lossy_utf8(xml_unescape(doc.substr(0, end)))));
}

TrayStatus get_tray_status(const TraySetup& where) {
  TrayStatus s;
  // Running and installed are found separately, so a running tray with no bundle found still
  // reports running.
  s.running = is_tray_running(where);
  if (auto bundle = first_installed_bundle(where)) {
    s.installed = true;
    s.version = read_bundle_short_version(*bundle);
  }
  return s;
}

std::optional<std::string> find_tray_app_bundle(const std::string& folder) {
  // The deleter closes the folder on every return, including returns from deeper recursive calls.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return std::nullopt;
  while (dirent* e = ::readdir(dir.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    struct stat st;
    // lstat does not follow symbolic links, so only real folders are matched or searched, depth
    // first in readdir order.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (name == kBundle) return path;
    if (auto found = find_tray_app_bundle(path)) return found;
  }
  return std::nullopt;
}

Result<void> extract_tray_archive(std::string_view archive, const std::string& folder) {
  // Only gzip is accepted: without this check the reader would also take a plain tar.
  if (archive.size() < 2 || static_cast<unsigned char>(archive[0]) != 0x1f ||
      static_cast<unsigned char>(archive[1]) != 0x8b)
    return fail("invalid gzip header");

  // Both handles are freed by their deleters on every return.
  std::unique_ptr<struct archive, int (*)(struct archive*)> in(archive_read_new(), archive_read_free);
  std::unique_ptr<struct archive, int (*)(struct archive*)> out(archive_write_disk_new(), archive_write_free);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Entry names are checked and made absolute below the folder here; the writer in addition
  // refuses to write through a symbolic link and any ".." it is handed.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  // Reads straight from the downloaded bytes; the archive itself is never written to disk.
  if (archive_read_open_memory(in.get(), archive.data(), archive.size()) != ARCHIVE_OK)
    return fail(archive_error_string(in.get()) ? archive_error_string(in.get()) : "cannot read archive");

  auto read_error = [&](struct archive* a) {
    const char* t = archive_error_string(a);
    return fail(t ? t : "unknown archive error");
  };
  while (true) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings are tolerated; only codes worse than ARCHIVE_WARN stop extraction.
    if (r < ARCHIVE_WARN) return read_error(in.get());

    const mode_t type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    // Only regular files, folders, symbolic links and hard links are written; other entry types
    // such as device nodes or fifos are skipped.
    if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) continue;
    const char* raw_name = archive_entry_pathname(entry);
    auto rel = safe_entry_path(raw_name ? raw_name : "");
    if (!rel) return fail(rel.error());
    if (rel->empty()) continue;  // "." or "./"
    // Rewritten to an absolute path inside folder, so extraction does not depend on the current
    // directory.
    archive_entry_set_pathname(entry, (folder + "/" + *rel).c_str());
    if (hardlink) {
      auto target = safe_entry_path(hardlink);
      // A hard link must name a file inside the folder; an empty target is refused as well.
      if (!target || target->empty()) return fail("entry outside the extraction folder: " + std::string(hardlink));
      archive_entry_set_hardlink(entry, (folder + "/" + *target).c_str());
    }
    // Masking with 0755 drops setuid, setgid, sticky and group or other write bits.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);

    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return read_error(out.get());
    // Hard links carry no data of their own; other entries are copied block by block at their
    // recorded offsets.
    if (archive_entry_size(entry) > 0 && !hardlink) {
      const void* buf;
      size_t size;
      la_int64_t offset;
      while ((r = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out.get(), buf, size, offset) < ARCHIVE_WARN) return read_error(out.get());
      }
      if (r != ARCHIVE_EOF) return read_error(in.get());
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return read_error(out.get());
  }
  // Closing lets the writer finish what it deferred, such as folder times.
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return read_error(out.get());
  return {};
}

Result<std::string> install_tray_app(const std::string& url, const std::optional<std::string>& sha256,
                                     const TraySetup& where) {
  // A missing digest is refused before anything is downloaded.
  if (!sha256) return fail(std::string(kMissingDigest));
  auto body = update::download_verified(url, *sha256);
  if (!body) return fail(body.error());

  // Taken after the download, so a slow download does not hold up another install; the lock covers
  // extraction through launch.
  std::lock_guard lock(g_tray_install_mutex);
  auto work = make_private_dir(temp_root(), "quillery-tray-install-");
  if (!work) return fail("Failed to create temp dir: " + work.error());
  // Removes the extracted tree on every return from here on.
  RemoveOnExit work_cleanup{*work};

  try {
    if (auto r = extract_tray_archive(*body, *work); !r)
      return fail("Failed to extract archive: " + platform::lossy_utf8(r.error()));
  } catch (const std::exception& e) {
    // Any exception thrown during extraction is turned into a failure result.
    return fail("Extract task failed: " + platform::lossy_utf8(e.what()));
  }
  auto found = find_tray_app_bundle(*work);
  if (!found) return fail("MnemoraTray.app not found in archive");

  // Checked only after extraction; the work folder is still removed by its cleanup.
  if (!where.home) return fail("Cannot determine home directory");
  const std::string apps = *where.home + "/Applications";
  if (auto r = platform::create_dirs(apps); !r) return fail("Failed to create ~/Applications: " + r.error());
  const std::string target = apps + "/" + kBundle;

  // The new bundle is copied beside the old one and swapped in, so a failed copy leaves the
  // installed bundle as it was.
  auto staging = make_private_dir(apps, ".MnemoraTray.app.new-");
  // The staging folder lies inside ~/Applications so the final rename stays on one file system.
  if (!staging) return fail("Failed to copy app: " + staging.error());
  // Declared after work_cleanup, so it runs first; it removes the new copy after a failure, or the
  // old bundle after a swap.
  RemoveOnExit staging_cleanup{*staging};
  const std::string fresh = *staging + "/" + kBundle;
  // fresh does not exist yet, so cp -R creates it as the copy of the bundle instead of nesting the
  // bundle inside it.
  auto copied = platform::run_process({"cp", "-R", *found, fresh}, inherited_streams());
  if (!copied) return fail("Failed to copy app: " + copied.error());
  if (!copied->success()) return fail("Failed to copy MnemoraTray.app to ~/Applications");

  struct stat st;
  // lstat makes a symbolic link at the target count as an existing install.
  if (::lstat(target.c_str(), &st) == 0) {
    // A running copy quits before its files are swapped away.
    (void)platform::run_process({"pkill", "-x", where.process_name}, inherited_streams());
    // RENAME_EXCHANGE swaps the two paths in one step, leaving the old bundle at fresh inside the
    // staging folder.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
      // Only errors meaning the exchange is unsupported fall back to two renames; any other error
      // fails with the installed bundle untouched.
      if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return os_fail("Failed to remove existing tray app: ", errno);
      // A file system without the atomic exchange: two renames, the old bundle put back on failure.
      const std::string old = *staging + "/previous";
      // First the old bundle moves into the staging folder, out of the way of the new one.
      if (::rename(target.c_str(), old.c_str()) != 0) return os_fail("Failed to remove existing tray app: ", errno);
      if (::rename(fresh.c_str(), target.c_str()) != 0) {
        // errno is saved before the restoring rename can change it.
        int err = errno;
        ::rename(old.c_str(), target.c_str());
        return os_fail("Failed to copy app: ", err);
      }
    }
    // The old bundle now lies in the staging folder, which goes with it.
  } else if (::rename(fresh.c_str(), target.c_str()) != 0) {
    return os_fail("Failed to copy app: ", errno);
  }

  (void)platform::spawn_detached({bundle_executable(target)});
  return std::string("Tray app installed successfully");
}

Result<void> signal_tray_update(const TraySetup& where) {
  if (!where.home) return fail("Cannot determine home directory");
  const std::string dir = *where.home + "/.mnemora";
  if (auto r = platform::create_dirs(dir); !r) return fail("Failed to create .mnemora directory: " + r.error());
  // The file is empty; its presence is the signal.
  if (auto r = platform::write_file_atomic(dir + "/update-requested", ""); !r)
    return fail("Failed to write tray signal: " + r.error());
  // A running tray is left to notice the marker itself.
  if (is_tray_running(where)) return {};
  // Otherwise the first installed bundle is started; with none installed the call still succeeds,
  // having only written the marker.
  if (auto bundle = first_installed_bundle(where)) (void)platform::spawn_detached({bundle_executable(*bundle)});
  return {};
}

}  // namespace quillery::mnemora
