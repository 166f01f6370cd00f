#pragma once
// Commands on single notes: read, write, create, delete, rename, move, file times.
#include <cstdint>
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

// A note's text with one stretch replaced, as the page knows it: offsets count UTF-16 code
// units (the page's own unit), `base` is text_digest of the text the offsets refer to. A large
// note is saved as such an edit of the text the page last read or wrote, so neither the whole
// text nor the text expected is sent again.
struct NoteTextEdit {
  std::string base;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::string text;
};
Result<NoteTextEdit> note_text_edit_from_json(const nlohmann::ordered_json& v);
// What write_note_edit wrote: the file as an edit of the content asked for (only the front
// matter's times usually differ, so the answer is small too), and the file's digest.
struct NoteEditWritten {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::string text;
  std::string digest;
};
void to_json(nlohmann::ordered_json& j, const NoteEditWritten& w);
// "<UTF-16 length>:<16 hex digits>": two 32-bit multiplicative hashes over the UTF-16 code units
// of valid UTF-8 `text`, the same the page computes over its strings. It tells whether the file
// is still the text an edit was made against; a change with the same digest is not a practical
// concern for text that other programs write.
std::string text_digest(std::string_view text);
// write_note of `base` (the file as it is, which must have the digest edit.base) with the edit
// applied, under the same compare-under-lock rule as `expected`: another program's change since
// fails with kNoteChangedOutside and writes nothing.
Result<NoteEditWritten> write_note_edit(const std::string& path, const NoteTextEdit& edit);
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
