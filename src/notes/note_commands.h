#pragma once
// Commands on single notes: read, write, create, delete, rename, move, file times.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "notes/note_listing.h"
#include "platform/result.h"

namespace quillery::notes {

struct FileMetadata {
  std::optional<std::string> created;
  std::optional<std::string> modified;
};
void to_json(nlohmann::ordered_json& j, const FileMetadata& m);

// The nine characters refused in new note and section names.
inline constexpr std::string_view INVALID_NAME_CHARS = "/\\:*?\"<>|";
bool has_invalid_name_chars(std::string_view name);
// A new note's name becomes one file name: the empty name, ".", ".." and names holding "/"
// or NUL would name a file elsewhere or none; they are refused as invalid characters.
bool is_file_name(std::string_view name);

// "<calendar year>-<ISO week, two digits>" for a local calendar date.
std::string weekly_note_name(int year, int month, int day);
// The weekly note name of today in the local time zone.
std::string weekly_note_name_today();

// The file of a new empty note created at `now`.
std::string empty_note_text(const std::string& now);

Result<std::string> read_note(const std::string& path);
// Writes a note, keeping its front matter (a body equal but for white space at its ends writes
// nothing). Answers the file's text afterwards. With `expected`, the text the caller last read
// or wrote, the file is written only while it still holds exactly that, compared atomically
// with the replacement; otherwise nothing is written and the answer is kNoteChangedOutside.
inline constexpr const char* kNoteChangedOutside =
    "The note's file was changed outside the app since it was last read; nothing was written";
Result<std::string> write_note(const std::string& path, const std::string& content,
                               const std::optional<std::string>& expected = std::nullopt);
Result<NoteEntry> create_note(const std::string& section_path, const std::string& name);
Result<NoteEntry> create_note_smart(const std::string& section_path);
Result<void> delete_note(const std::string& path);
Result<NoteEntry> rename_note(const std::string& old_path, const std::string& new_name);
Result<NoteEntry> move_note(const std::string& path, const std::string& new_section_path);
Result<FileMetadata> get_file_metadata(const std::string& path);

// A note's text kept where no brain is (its brain's folder went away): `content` written whole
// as `folder`/`name`, the folder made when missing. `name` is a plain file name ending in ".md";
// an existing copy of that name is replaced. Answers the copy's path.
Result<std::string> keep_note_copy(const std::string& folder, const std::string& name, const std::string& content);

}  // namespace quillery::notes
