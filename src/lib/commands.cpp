#include "lib/commands.h"

#include "lib/app_state.h"
#include "git/git.h"

namespace quillery::lib {
namespace {

using host::Args;
using host::json;

// --- the answering operations ---
Result<json> respond_unit_result(const Result<void>& r) {
  if (!r) return fail(r.error());
  return json(nullptr);
}
Result<json> respond_string_result(const Result<std::string>& r) {
  if (!r) return fail(r.error());
  return json(*r);
}
Result<json> respond_optional_string(const Result<std::optional<std::string>>& r) {
  if (!r) return fail(r.error());
  return *r ? json(**r) : json(nullptr);
}
// Records and lists of records: their to_json gives the keys in field order.
template <class T>
Result<json> respond_record(const Result<T>& r) {
  if (!r) return fail(r.error());
  json out = *r;
  return out;
}
template <class T>
Result<json> respond_optional_record(const Result<std::optional<T>>& r) {
  if (!r) return fail(r.error());
  if (!*r) return json(nullptr);
  json out = **r;
  return out;
}

// Takes one argument or answers its error.
#define ARG(var, expr)                                \
  auto var##_taken = (expr);                          \
  if (!var##_taken) return fail(var##_taken.error()); \
  auto& var = *var##_taken

const CommandSpec kCommands[] = {
    // --- desktop commands ---
    {"get_app_version", Mode::Sync,
     [](const Args& a) -> Result<json> { return json(a.app().version.empty() ? "unknown" : a.app().version); }},
    // --- settings commands ---
    // --- notes commands ---
    // --- search commands ---
    // --- git commands ---
    {"get_git_status", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(vault_path, a.text("vaultPath"));
       return respond_record(git::get_git_status(vault_path));
     }},
    {"get_git_changed_files", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(vault_path, a.text("vaultPath"));
       return respond_record(git::get_git_changed_files(vault_path));
     }},
    {"get_git_file_diff", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(vault_path, a.text("vaultPath"));
       ARG(file_path, a.text("filePath"));
       return respond_string_result(git::get_git_file_diff(vault_path, file_path));
     }},
    {"git_commit", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(vault_path, a.text("vaultPath"));
       ARG(message, a.text("message"));
       return respond_string_result(git::git_commit(vault_path, message));
     }},
    {"seed_gitignore", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(vault_path, a.text("vaultPath"));
       return respond_unit_result(git::seed_gitignore(vault_path));
     }},
    // --- engine commands ---
    // --- download commands ---
};

#undef ARG

}  // namespace

const CommandSpec* find_command(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name.size() == name.size() && c.name == name) return &c;
  return nullptr;
}

size_t command_count() { return std::size(kCommands); }

bool dispatch_command(host::App& app, const host::Call& call) {
  const CommandSpec* spec = find_command(call.name());
  if (!spec) return false;
  auto run = [&app, spec](const host::Call& c) {
    Result<json> r;
    try {
      r = spec->run(Args(c, app));
    } catch (const std::exception& e) {
      r = fail(e.what());
    }
    if (r) {
      c.ok(*r);
    } else {
      c.err(r.error());
    }
  };
  if (spec->mode == Mode::Sync) {
    run(call);
  } else {
    app.spawn([run, call] { run(call); });
  }
  return true;
}

}  // namespace quillery::lib
