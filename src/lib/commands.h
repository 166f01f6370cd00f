#pragma once
// The command dispatcher: the table of every command the page may call.
#include <string_view>

#include "host/app.h"

namespace quillery::lib {

// Sync: on the main loop, answered before the next call runs. Async: a task of its own.
// Lane: off the main loop once every call before it has run there, in order with the other
// calls of the same command (on the same `lane_by` argument, when it has one); for commands
// that only read and may take long (a walk of a large section or brain, a search), so that
// they hold no other command.
enum class Mode { Sync, Async, Lane };

struct CommandSpec {
  std::string_view name;
  Mode mode;
  // Takes the arguments in table order and runs the handler; the JSON result or the error text.
  Result<host::json> (*run)(const host::Args& args);
  // In place of `run` for answers too large to build as JSON values: the result as JSON text.
  Result<std::string> (*run_text)(const host::Args& args) = nullptr;
  // For a Lane command: the argument whose text makes calls run apart (a section's listing
  // holds only the listings of that section).
  std::string_view lane_by = {};
};

// True when the name is one of ours; the call is then answered (now, or by the task it started).
bool dispatch_command(host::App& app, const host::Call& call);

// For tests and the documentation of the table.
const CommandSpec* find_command(std::string_view name);
size_t command_count();

}  // namespace quillery::lib
