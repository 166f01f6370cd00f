/*
 * Decides whether a path from outside names a note, a section or a brain within one of the given
 * brains. resolve_dots makes the path absolute and removes "." and ".." by text; check_brain_path
 * compares that text with each resolved brain, keeps the smallest depth below any of them, applies
 * the kind's placement rule and then, if something exists there, checks its file type.
 */
#include "notes/brain_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "notes/section_metadata.h"
#include "platform/paths.h"

namespace quillery::notes {
namespace {

namespace path = platform::path;

// getcwd fails with ERANGE while the buffer is too small, so the buffer doubles from 4096 until it
// fits; any other failure falls back to "/". The trailing NULs are cut off afterwards.
std::string current_folder() {
  std::string buf(4096, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buf.resize(buf.size() * 2);
  }
  buf.resize(buf.find('\0'));
  return buf;
}

// Compares whole components, so a name like "..b" does not count.
bool has_dot_dot(std::string_view p) {
  for (std::string_view c : path::components(p))
    if (c == "..") return true;
  return false;
}

// The refusals, one per reason.
std::string outside(const std::string& p) { return "the path " + p + " is not inside a brain"; }
std::string not_of_kind(const std::string& p, BrainPathKind kind) {
  switch (kind) {
    case BrainPathKind::note: return "the path " + p + " is not a note file (a regular .md file)";
    case BrainPathKind::section: return "the path " + p + " is not a section (a folder directly in a brain)";
    case BrainPathKind::brain: return "the path " + p + " is not a brain's folder";
  }
  // Reached only for a value outside the three enumerators.
  return outside(p);
}

}  // namespace

std::string resolve_dots(std::string_view p) {
  std::string full = path::is_absolute(p) ? std::string(p) : path::join(current_folder(), p);
  std::vector<std::string_view> kept;
  for (std::string_view c : path::components(full)) {
    if (c == "/" || c == ".") continue;
    if (c == "..") {
      // A ".." above the root is dropped, so "/a/../../.." becomes "/".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(c);
  }
  std::string out;
  for (std::string_view c : kept) (out += '/') += c;
  return out.empty() ? "/" : out;
}

Result<std::string> check_brain_path(const std::string& p, BrainPathKind kind, const std::vector<std::string>& brains) {
  const std::string resolved = resolve_dots(p);
  // Below which brain, and how deep: 0 for the brain itself.
  std::optional<size_t> depth;
  for (const std::string& brain : brains) {
    if (brain.empty()) continue;
    // Matches whole components: a neighbour such as "brain2" is not below "brain", and a brain
    // given with a trailing slash still matches.
    auto below = path::strip_prefix(resolved, resolve_dots(brain));
    if (!below) continue;
    // Brain /b and path /b/s/n.md give depth 2; the brain itself gives 0.
    size_t n = below->empty() ? 0 : path::components(*below).size();
    // The nearest brain counts, for a brain kept inside another.
    if (!depth || n < *depth) depth = n;
  }
  if (!depth) return fail(outside(p));
  const std::string name = path::file_name(resolved);
  // A section's settings file looks like a note but is never one: typing into it would go into
  // the settings, and be dropped when they are next written.
  if (kind == BrainPathKind::note && name == kSectionFile)
    return fail("the path " + p + " is not a note: it is the section's settings file");
  bool placed = false;
  switch (kind) {
    case BrainPathKind::note: placed = *depth >= 1 && path::has_md_extension(name); break;
    case BrainPathKind::section: placed = *depth == 1 && !name.empty() && name.front() != '.'; break;
    case BrainPathKind::brain: placed = *depth == 0; break;
  }
  if (!placed) return fail(not_of_kind(p, kind));
  struct stat st{};
  // stat follows links, so a link to a regular file passes as a note; when nothing exists the path
  // passes, for the command to answer.
  if (::stat(resolved.c_str(), &st) == 0) {
    bool right = kind == BrainPathKind::note ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
    if (!right) return fail(not_of_kind(p, kind));
  }
  // /b/s/sub/../n.md comes back as /b/s/n.md; a path with no "..", even /b//s/n.md, comes back
  // unchanged.
  return has_dot_dot(p) ? resolved : p;
}

}  // namespace quillery::notes
