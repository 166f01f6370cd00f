#pragma once
// Where a path that comes from outside (the page, a deep link) may lead: only into a brain
// the user made or added, and only to the kind of entry the command is for. Paths are
// compared by their text once "." and ".." are resolved, so that links inside a brain (a
// section kept elsewhere) work as before while "/brain/../etc" does not pass as in the brain.
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quillery::notes {

enum class BrainPathKind {
  note,     // a regular ".md" file (or none yet) anywhere below a brain's folder, but ".section.md"
  section,  // a folder (or none yet) directly in a brain's folder, not hidden
  brain,    // a brain's folder itself
};

// `p` made absolute (against the current folder) with "." and ".." resolved by text alone.
std::string resolve_dots(std::string_view p);

// The path a command may work on: `p` itself, or its resolved form when it held "..", which
// the system would resolve through links instead. Otherwise the refusal's text. What exists
// at the path must be of the kind; nothing there passes, for the command's own answer.
Result<std::string> check_brain_path(const std::string& p, BrainPathKind kind, const std::vector<std::string>& brains);

}  // namespace quillery::notes
