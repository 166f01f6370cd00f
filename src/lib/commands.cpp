#include "lib/commands.h"

#include <algorithm>

#include "git/git.h"
#include "lib/app_state.h"
#include "lib/desktop.h"
#include "lib/startup.h"
#include "mnemora/downloads.h"
#include "mnemora/ecosystem.h"
#include "mnemora/engine.h"
#include "mnemora/tray.h"
#include "notes/brain_paths.h"
#include "notes/contacts.h"
#include "notes/file_ops.h"
#include "notes/moved_note.h"
#include "notes/note_commands.h"
#include "notes/note_listing.h"
#include "notes/sections.h"
#include "notes/whispers.h"
#include "platform/dirs.h"
#include "platform/paths.h"
#include "search/active_search.h"
#include "search/search_command.h"
#include "settings/load.h"
#include "settings/settings_commands.h"
#include "settings/vault_commands.h"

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
// A list written item by item: the whole list never exists as JSON values, only as its text.
template <class T>
Result<std::string> respond_list_text(const Result<std::vector<T>>& r) {
  if (!r) return fail(r.error());
  std::string out = "[";
  for (const T& item : *r) {
    if (out.size() > 1) out += ',';
    out += json(item).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return out + "]";
}
// The page's lighter form of the list of every note, asked with `form` "paths": the notes
// folder with a "/" after it, and the path of each note below it, in the list's order; the
// page takes each name and section from the path, as the list does. A third of the text,
// built without the list's records: a brain of 100,000 notes is not held several times over
// as 12 MB on its way to the page.
Result<std::string> respond_note_paths(const Result<notes::NotePaths>& r) {
  if (!r) return fail(r.error());
  auto text = [](std::string_view s) { return json(s).dump(-1, ' ', false, json::error_handler_t::replace); };
  std::string out;
  out.reserve(r->folder.size() + r->text.size() + 3 * r->size() + 32);
  out += "{\"folder\":" + text(r->folder) + ",\"paths\":[";
  for (size_t k = 0; k < r->size(); ++k) {
    if (k) out += ',';
    out += text((*r)[k]);
  }
  out += "]}";  // appended, not copied: the text is megabytes
  return out;
}
template <class T>
Result<json> respond_optional_record(const Result<std::optional<T>>& r) {
  if (!r) return fail(r.error());
  if (!*r) return json(nullptr);
  json out = **r;
  return out;
}

// A path or a file name. The system reads it only up to a NUL, so the command would act on
// another file than the one named (".../secret.md\0x" is secret.md): refused for every command.
Result<std::string> path_arg(const Args& a, const char* key) {
  auto t = a.text(key);
  if (t && notes::has_nul(*t)) return fail(a.invalid(key, notes::kNulInPath));
  return t;
}
Result<std::vector<std::string>> path_args(const Args& a, const char* key) {
  auto t = a.texts(key);
  if (t && std::ranges::any_of(*t, notes::has_nul)) return fail(a.invalid(key, notes::kNulInPath));
  return t;
}

// The folders of the brains the user made or added (the notes folder start-up takes when
// there is none). Read afresh for each call, as every command reads the settings.
std::vector<std::string> known_brains() {
  std::vector<std::string> out;
  for (const auto& v : settings::load_settings().vaults) out.push_back(v.path);
  if (out.empty()) out.push_back(active_vault_path());
  return out;
}

// A path from the page that a command reads or changes: it must lead into a known brain and
// name the kind of entry the command is for; anything else is refused before the handler runs.
using notes::BrainPathKind;
Result<std::string> brain_arg(const Args& a, const char* key, BrainPathKind kind) {
  auto t = path_arg(a, key);
  if (!t) return t;
  auto checked = notes::check_brain_path(*t, kind, known_brains());
  if (!checked) return fail(a.invalid(key, checked.error()));
  return checked;
}
Result<std::string> note_arg(const Args& a, const char* key) { return brain_arg(a, key, BrainPathKind::note); }
Result<std::string> section_arg(const Args& a, const char* key) { return brain_arg(a, key, BrainPathKind::section); }
Result<std::string> brain_folder_arg(const Args& a, const char* key) { return brain_arg(a, key, BrainPathKind::brain); }

// Takes one argument or answers its error.
#define ARG(var, expr)                                \
  auto var##_taken = (expr);                          \
  if (!var##_taken) return fail(var##_taken.error()); \
  auto& var = *var##_taken

const CommandSpec kCommands[] = {
    // --- desktop commands ---
    {"get_app_version", Mode::Sync, [](const Args& a) -> Result<json> { return json(get_app_version(a.app())); }},
    {"get_pending_open", Mode::Sync,
     [](const Args& a) -> Result<json> { return respond_optional_string(get_pending_open(a.app().state<AppState>())); }},
    {"read_clipboard_text", Mode::Sync,
     [](const Args& a) -> Result<json> { return respond_string_result(read_clipboard_text(a.app())); }},
    {"reveal_in_finder", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(path, path_arg(a, "path"));
       return respond_unit_result(reveal_in_finder(path));
     }},
    // --- settings commands ---
    {"get_settings", Mode::Sync, [](const Args&) -> Result<json> { return respond_record(settings::get_settings()); }},
    {"update_settings", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(record, a.record("settings", settings::settings_from_json));
       return respond_unit_result(settings::update_settings(record));
     }},
    {"save_session_state", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(section, path_arg(a, "section"));
       ARG(note, path_arg(a, "note"));
       ARG(cursor_pos, a.unsigned_integer("cursorPos"));
       ARG(scroll_top, a.number("scrollTop"));
       return respond_unit_result(settings::save_session_state(section, note, cursor_pos, scroll_top));
     }},
    {"get_theme", Mode::Sync, [](const Args&) -> Result<json> { return respond_string_result(settings::get_theme()); }},
    {"set_theme", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(theme, a.text("theme"));
       return respond_unit_result(settings::set_theme(theme));
     }},
    {"get_editor_settings", Mode::Sync,
     [](const Args&) -> Result<json> { return respond_record(settings::get_editor_settings()); }},
    {"set_editor_settings", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(editor, a.record("settings", settings::editor_settings_from_json));
       return respond_unit_result(settings::set_editor_settings(editor));
     }},
    {"validate_active_vault", Mode::Sync,
     [](const Args&) -> Result<json> { return respond_record(settings::validate_active_vault()); }},
    {"get_vault_stats", Mode::Lane,
     [](const Args& a) -> Result<json> {
       ARG(vault_id, a.text("vaultId"));
       return respond_record(settings::get_vault_stats(vault_id));
     }},
    {"remove_vault", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(vault_id, a.text("vaultId"));
       return respond_unit_result(settings::remove_vault(vault_id));
     }},
    {"set_active_vault", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(vault_id, a.text("vaultId"));
       return respond_unit_result(settings::set_active_vault(vault_id));
     }},
    {"add_existing_vault", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(path, path_arg(a, "path"));
       return respond_record(settings::add_existing_vault(path));
     }},
    {"add_vault", Mode::Async,
     [](const Args& a) -> Result<json> {
       host::App& app = a.app();
       settings::FolderPicker pick;
       if (app.pick_folder) pick = [&app] { return app.pick_folder(""); };
       return respond_optional_record(settings::add_vault(pick));
     }},
    {"create_vault", Mode::Async,
     [](const Args& a) -> Result<json> {
       ARG(path, path_arg(a, "path"));
       ARG(name, path_arg(a, "name"));
       return respond_record(settings::create_vault(path, name));
     }},
    {"get_default_vault_path", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(name, path_arg(a, "name"));
       return respond_string_result(settings::get_default_vault_path(name));
     }},
    // --- notes commands ---
    {"read_note", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(path, note_arg(a, "path"));
       return respond_string_result(notes::read_note(path));
     }},
    {"write_note", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(path, note_arg(a, "path"));
       // A large note's save: an edit of the text the page last read or wrote. A note found
       // changed or moved is saved again in the whole form below, which follows it.
       if (a.call().payload().contains("edit")) {
         ARG(edit, a.record("edit", notes::note_text_edit_from_json));
         return respond_record(notes::write_note_edit(path, edit));
       }
       ARG(content, a.text("content"));
       ARG(expected, a.optional_text("expected"));
       auto written = notes::write_note(path, content, expected);
       if (!written && expected && written.error() == notes::kNoteChangedOutside) {
         // Renamed or moved within the brain by another program: the note is written where it
         // is now, and the answer says where that is.
         // When it changed there too, the answer carries no text and nothing was written.
         if (auto moved = notes::find_moved_note(active_vault_path(), path, *expected)) {
           auto there = notes::write_note(*moved, content, expected);
           if (there) return json{{"movedTo", *moved}, {"text", *there}};
           if (there.error() != notes::kNoteChangedOutside) return fail(there.error());
           return json{{"movedTo", *moved}};
         }
       }
       // Callers that name the text they last saw get the text written back; others null.
       if (!written) return fail(written.error());
       return expected ? json(*written) : json(nullptr);
     }},
    {"create_note", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(section_path, section_arg(a, "sectionPath"));
       ARG(name, path_arg(a, "name"));
       return respond_record(notes::create_note(section_path, name));
     }},
    {"create_note_smart", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(section_path, section_arg(a, "sectionPath"));
       return respond_record(notes::create_note_smart(section_path));
     }},
    {"delete_note", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(path, note_arg(a, "path"));
       return respond_unit_result(notes::delete_note(path));
     }},
    {"rename_note", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(old_path, note_arg(a, "oldPath"));
       ARG(new_name, path_arg(a, "newName"));
       return respond_record(notes::rename_note(old_path, new_name));
     }},
    {"move_note", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(path, note_arg(a, "path"));
       ARG(new_section_path, section_arg(a, "newSectionPath"));
       return respond_record(notes::move_note(path, new_section_path));
     }},
    {"get_file_metadata", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(path, note_arg(a, "path"));
       return respond_record(notes::get_file_metadata(path));
     }},
    // Where a note's text goes when its brain's folder has gone: the application's data folder.
    {"keep_note_copy", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(name, path_arg(a, "name"));
       ARG(content, a.text("content"));
       const std::string folder = platform::path::join(platform::data_dir(), "quillery/unsaved");
       return respond_string_result(notes::keep_note_copy(folder, name, content));
     }},
    {"list_notes", Mode::Lane,
     [](const Args& a) -> Result<json> {
       ARG(section_path, section_arg(a, "sectionPath"));
       return respond_record(notes::list_notes(section_path));
     },
     nullptr, "sectionPath"},
    {"list_sections", Mode::Sync,
     [](const Args&) -> Result<json> { return respond_record(notes::list_sections(active_vault_path())); }},
    {"create_section", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(name, path_arg(a, "name"));
       return respond_record(notes::create_section(active_vault_path(), name));
     }},
    {"rename_section", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(path, section_arg(a, "path"));
       ARG(new_name, a.text("newName"));
       return respond_record(notes::rename_section(path, new_name));
     }},
    {"delete_section", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(path, section_arg(a, "path"));
       return respond_unit_result(notes::delete_section(path));
     }},
    {"save_section_order", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(order, path_args(a, "order"));
       return respond_unit_result(notes::save_section_order(active_vault_path(), order));
     }},
    {"get_vault_path", Mode::Sync,
     [](const Args&) -> Result<json> { return respond_string_result(notes::get_vault_path(active_vault_path())); }},
    {"get_sort_preference", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(section_path, section_arg(a, "sectionPath"));
       return respond_string_result(notes::get_sort_preference(section_path));
     }},
    {"set_sort_preference", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(section_path, section_arg(a, "sectionPath"));
       ARG(sort, a.text("sort"));
       return respond_unit_result(notes::set_sort_preference(section_path, sort));
     }},
    {"set_section_metadata", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(section_path, section_arg(a, "sectionPath"));
       ARG(title, a.optional_text("title"));
       ARG(color, a.optional_text("color"));
       return respond_unit_result(notes::set_section_metadata(section_path, title, color));
     }},
    {"get_last_note", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(section_path, section_arg(a, "sectionPath"));
       return respond_optional_string(notes::get_last_note(section_path));
     }},
    {"set_last_note", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(section_path, section_arg(a, "sectionPath"));
       ARG(note_path, path_arg(a, "notePath"));
       return respond_unit_result(notes::set_last_note(section_path, note_path));
     }},
    {"list_whispers", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(note_path, note_arg(a, "notePath"));
       return respond_record(notes::list_whispers(note_path));
     }},
    {"get_contact_data", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(note_path, note_arg(a, "notePath"));
       return respond_optional_record(notes::get_contact_data(note_path));
     }},
    {"list_all_notes", Mode::Lane, nullptr,
     [](const Args& a) -> Result<std::string> {
       ARG(form, a.optional_text("form"));
       if (form == "paths") return respond_note_paths(notes::list_all_note_paths(active_vault_path()));
       return respond_list_text(notes::list_all_notes(active_vault_path()));
     }},
    // --- search commands ---
    {"search_notes", Mode::Lane,
     [](const Args& a) -> Result<json> {
       ARG(query, a.text("query"));
       // One snapshot: the answer comes wholly from one brain's index, whatever switches
       // meanwhile. Without an index, the answer says why (being built, or the cause).
       // Too short a text gives no hits, with an index or without one.
       if (query.size() < search::kMinQueryBytes) return json::array();
       auto& search = *a.app().state<AppState>().search;
       auto state = search.current();
       if (!state) return fail(state.error());
       auto hits = search::search_notes(query, **state);
       // A damaged index is being rebuilt from now on: say so rather than what broke.
       if (!hits && (*state)->damaged) {
         auto again = search.current();
         if (!again) return fail(again.error());
       }
       return respond_record(hits);
     }},
    // --- git commands ---
    {"get_git_status", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(vault_path, brain_folder_arg(a, "vaultPath"));
       return respond_record(git::get_git_status(vault_path));
     }},
    {"get_git_changed_files", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(vault_path, brain_folder_arg(a, "vaultPath"));
       return respond_record(git::get_git_changed_files(vault_path));
     }},
    {"get_git_file_diff", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(vault_path, brain_folder_arg(a, "vaultPath"));
       ARG(file_path, path_arg(a, "filePath"));
       return respond_string_result(git::get_git_file_diff(vault_path, file_path));
     }},
    {"git_commit", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(vault_path, brain_folder_arg(a, "vaultPath"));
       ARG(message, a.text("message"));
       return respond_string_result(git::git_commit(vault_path, message));
     }},
    {"seed_gitignore", Mode::Sync,
     [](const Args& a) -> Result<json> {
       ARG(vault_path, brain_folder_arg(a, "vaultPath"));
       return respond_unit_result(git::seed_gitignore(vault_path));
     }},
    // --- engine commands ---
    {"get_mnemora_status", Mode::Sync,
     [](const Args&) -> Result<json> { return respond_record(mnemora::get_mnemora_status()); }},
    {"init_brain", Mode::Async,
     [](const Args& a) -> Result<json> {
       ARG(path, path_arg(a, "path"));
       ARG(name, path_arg(a, "name"));
       if (auto folder = settings::not_a_file(path); !folder) return fail(folder.error());
       return respond_record(mnemora::init_brain(path, name));
     }},
    {"run_mnemora_section_init", Mode::Async,
     [](const Args& a) -> Result<json> {
       ARG(section_type, a.text("sectionType"));
       ARG(brain_path, brain_folder_arg(a, "brainPath"));
       return respond_string_result(mnemora::run_mnemora_section_init(section_type, brain_path));
     }},
    // --- download commands ---
    {"get_engine_manifest", Mode::Async,
     [](const Args&) -> Result<json> { return respond_record(mnemora::get_engine_manifest()); }},
    {"download_engine", Mode::Async,
     [](const Args&) -> Result<json> { return respond_string_result(mnemora::download_engine()); }},
    {"update_cli_binary", Mode::Async,
     [](const Args& a) -> Result<json> {
       ARG(url, a.text("url"));
       ARG(sha256, a.optional_text("sha256"));
       return respond_string_result(mnemora::update_cli_binary(url, sha256));
     }},
    {"get_tray_status", Mode::Sync,
     [](const Args&) -> Result<json> {
       json status = mnemora::get_tray_status();
       return status;
     }},
    {"install_tray_app", Mode::Async,
     [](const Args& a) -> Result<json> {
       ARG(url, a.text("url"));
       ARG(sha256, a.optional_text("sha256"));
       return respond_string_result(mnemora::install_tray_app(url, sha256));
     }},
    {"signal_tray_update", Mode::Async,
     [](const Args&) -> Result<json> { return respond_unit_result(mnemora::signal_tray_update()); }},
    {"check_ecosystem_update", Mode::Async,
     [](const Args& a) -> Result<json> { return respond_record(mnemora::check_ecosystem_update(a.app().version)); }},
};

#undef ARG

// Commands after which the active brain's notes folder may be another one.
bool may_move_active_brain(std::string_view name) {
  for (std::string_view n : {"set_active_vault", "remove_vault", "add_existing_vault", "add_vault", "create_vault",
                             "init_brain", "update_settings"})
    if (n == name) return true;
  return false;
}

// The lane of a call: its command's, or apart for each text of the command's `lane_by`.
std::string lane_of(const CommandSpec& spec, const host::Call& call) {
  std::string lane(spec.name);
  const json& args = call.payload();
  if (spec.lane_by.empty() || !args.is_object()) return lane;
  auto it = args.find(spec.lane_by);
  if (it != args.end() && it->is_string()) (lane += '\0') += it->get_ref<const std::string&>();
  return lane;
}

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
    Result<std::string> text;
    try {
      if (spec->run_text) {
        text = spec->run_text(Args(c, app));
      } else {
        r = spec->run(Args(c, app));
      }
    } catch (const std::exception& e) {
      r = fail(e.what());
    }
    // Before the answer, so that the page's next search already reads the new brain;
    // also after a failure, which may have changed the brains halfway.
    if (may_move_active_brain(spec->name)) follow_active_brain(app);
    if (!r) {
      c.err(r.error());
    } else if (!text) {
      c.err(text.error());
    } else if (spec->run_text) {
      c.ok_json_text(std::move(*text));
    } else {
      c.ok(*r);
    }
  };
  switch (spec->mode) {
    case Mode::Sync: run(call); break;
    case Mode::Async: app.spawn([run, call] { run(call); }); break;
    case Mode::Lane: app.state<AppState>().lanes->run(app, lane_of(*spec, call), [run, call] { run(call); }); break;
  }
  return true;
}

}  // namespace quillery::lib
