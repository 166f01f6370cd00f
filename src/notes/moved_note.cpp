#include "notes/moved_note.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "notes/note_listing.h"
#include "platform/fs.h"

namespace quillery::notes {

namespace {

// The lines of `all`, each with its line feed.
std::vector<std::string_view> lines_of(std::string_view all) {
  std::vector<std::string_view> out;
  while (!all.empty()) {
    std::size_t end = all.find('\n');
    out.push_back(all.substr(0, end == std::string_view::npos ? all.size() : end + 1));
    all.remove_prefix(out.back().size());
  }
  return out;
}

// How much of `text` a file kept, as a share of its bytes: the lines of `text` that are lines of
// the file too (each as often as the file has it), wherever they moved to; of a line that
// changed (typing went on at its end), the start it shares with the file's line at its place.
double kept_share(std::string_view text, std::string_view file) {
  const auto ours = lines_of(text);
  const auto theirs = lines_of(file);
  std::unordered_map<std::string_view, int> held;
  for (auto line : theirs) ++held[line];
  std::size_t kept = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    auto it = held.find(ours[i]);
    if (it != held.end() && it->second > 0) {
      --it->second;
      kept += ours[i].size();
    } else if (i < theirs.size()) {
      auto [a, b] = std::mismatch(ours[i].begin(), ours[i].end(), theirs[i].begin(), theirs[i].end());
      kept += static_cast<std::size_t>(a - ours[i].begin());
    }
  }
  return text.empty() ? 0.0 : static_cast<double>(kept) / static_cast<double>(text.size());
}

// A note renamed in its folder and then changed (an append, a rewrite of some lines) still
// keeps most of its text.
constexpr double kRenamedAndChanged = 0.8;

}  // namespace

std::optional<std::string> find_moved_note(const std::string& vault, const std::string& old_path,
                                           const std::string& text) {
  if (vault.empty() || platform::exists(old_path)) return std::nullopt;
  auto notes = list_all_notes(vault);
  if (!notes) return std::nullopt;
  const std::string folder = old_path.substr(0, old_path.rfind('/') + 1);
  std::optional<std::string> found;
  std::optional<std::string> near;  // in the old folder, changed since
  double near_share = 0;
  bool near_twice = false;
  for (const auto& note : *notes) {
    struct stat st;
    if (::stat(note.path.c_str(), &st) != 0) continue;
    const auto size = static_cast<std::size_t>(st.st_size);
    const bool beside = note.path.starts_with(folder) && note.path.find('/', folder.size()) == std::string::npos;
    // Only files of the very size are read, and beside the old path those of a size near it.
    if (size != text.size() && !(beside && size * 2 >= text.size() && size <= text.size() * 2)) continue;
    auto held = platform::read_regular_text_file(note.path);
    if (!held) continue;
    if (*held == text) {
      if (found && *found != note.path) return std::nullopt;  // two notes hold it: which is ours is not known
      found = note.path;
    } else if (beside) {
      double share = kept_share(text, *held);
      if (share < kRenamedAndChanged) continue;
      near_twice = near_twice || share == near_share;
      if (share > near_share) {
        near_twice = false;
        near_share = share;
        near = note.path;
      }
    }
  }
  if (found) return found;
  return near_twice ? std::nullopt : near;
}

}  // namespace quillery::notes
