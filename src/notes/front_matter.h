#pragma once
// The note file as the store sees it: an optional YAML front-matter block, then the body.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/yaml.h"

namespace quillery::notes {

namespace yaml = platform::yaml;

struct Frontmatter {
  std::optional<std::string> created;
  std::optional<std::string> modified;
  // Every other key with its value as read; kept in file order so a rewrite moves nothing.
  std::vector<std::pair<std::string, yaml::Node>> extra;

  const yaml::Node* find(std::string_view key) const;
  // The value under `key` when it is YAML text (a custom tag looked through).
  std::optional<std::string> text(std::string_view key) const;
};

// What a note's text carries besides its lines: a byte-order mark in front, and CRLF line ends
// (only when every line ends so). A write keeps both.
struct NoteLayout {
  bool bom = false;
  bool crlf = false;
};

struct SplitNote {
  std::optional<Frontmatter> front_matter;
  std::string body;  // with line feeds only, when the note's lines end in CRLF
  NoteLayout layout;
};

// A leading byte-order mark is read past, and a note whose every line ends in CRLF is read as if
// its lines ended in line feeds.
SplitNote split_front_matter(std::string_view text);

// The file text of a note: the block, an empty line, the body, in the note's layout.
std::string note_file_text(const Frontmatter& fm, std::string_view body, const NoteLayout& layout);

// The block from "---" to "---", lines joined by line feeds, none after the last.
std::string render_front_matter(const Frontmatter& fm);

// The current UTC time as "%Y-%m-%dT%H:%M:%S".
std::string utc_now_string();
// Unix seconds as "%Y-%m-%dT%H:%M:%S" in UTC; nullopt for a year outside 0..9999.
std::optional<std::string> format_utc(std::int64_t unix_seconds);

// Unix seconds of the store's own form (read as UTC) or of an RFC 3339 date-time; 0 otherwise.
std::int64_t parse_note_timestamp(std::string_view text);

// The note name: the file name with every trailing ".md" removed.
std::string strip_md_suffix(std::string_view file_name);

// The text of the YAML block that opens `text` ("---\n" ... "\n---"), when there is one.
// The closing marker is searched from the fifth character on. `yaml` keeps the line feed
// before the closing marker: it ends the last line as every other line ends, so a
// multi-line text that is the last value keeps its final line feed.
struct BlockSpan {
  std::string_view yaml;
  std::string_view after;  // everything after the closing three dashes
};
std::optional<BlockSpan> find_front_matter_block(std::string_view text);

// A value `text` bare when YAML reads it back as a scalar with the same text, else
// double-quoted. A value beginning with "---" is always quoted: at the start of a line it
// would end the block.
std::string raw_or_quoted(std::string_view text);

// One "key: value" entry of a block (several lines for collections and multi-line texts)
// that reads back as the same key and value; a text key is bare only when YAML reads it
// back as that text (yaml::scalar_text). nullopt when the YAML writer cannot render it.
std::optional<std::string> render_entry(const yaml::Node& key, const yaml::Node& value);

}  // namespace quillery::notes
