#include "notes/front_matter.h"

#include <ctime>
#include <unordered_set>

#include "platform/text.h"

namespace quillery::notes {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `n` digits at `pos`.
bool read_fixed(std::string_view s, size_t& pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t k = 0; k < n; ++k) {
    char c = s[pos + k];
    if (!is_digit(c)) return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

// Reads one or two digits, as strftime-style parsers accept for month, day and time fields.
bool read_1_or_2(std::string_view s, size_t& pos, int& out) {
  if (pos >= s.size() || !is_digit(s[pos])) return false;
  int v = s[pos++] - '0';
  if (pos < s.size() && is_digit(s[pos])) v = v * 10 + (s[pos++] - '0');
  out = v;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool valid() const {
    return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month) && hour <= 23 &&
           minute <= 59 && second <= 60;
  }
  std::int64_t unix_seconds(int offset_seconds) const {
    // A leap second counts as the last second of its minute.
    int sec = second == 60 ? 59 : second;
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + sec - offset_seconds;
  }
};

// "%Y-%m-%dT%H:%M:%S" with the store's UTC offset "+00:00" appended, the whole text consumed.
std::optional<std::int64_t> parse_store_form(std::string_view s) {
  size_t pos = 0;
  DateTime t;
  if (!read_fixed(s, pos, 4, t.year) || !expect(s, pos, '-') || !read_1_or_2(s, pos, t.month) ||
      !expect(s, pos, '-') || !read_1_or_2(s, pos, t.day) || !expect(s, pos, 'T') ||
      !read_1_or_2(s, pos, t.hour) || !expect(s, pos, ':') || !read_1_or_2(s, pos, t.minute) ||
      !expect(s, pos, ':') || !read_1_or_2(s, pos, t.second) || pos != s.size() || !t.valid())
    return std::nullopt;
  return t.unix_seconds(0);
}

std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  size_t pos = 0;
  DateTime t;
  if (!read_fixed(s, pos, 4, t.year) || !expect(s, pos, '-') || !read_fixed(s, pos, 2, t.month) ||
      !expect(s, pos, '-') || !read_fixed(s, pos, 2, t.day))
    return std::nullopt;
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!read_fixed(s, pos, 2, t.hour) || !expect(s, pos, ':') || !read_fixed(s, pos, 2, t.minute) ||
      !expect(s, pos, ':') || !read_fixed(s, pos, 2, t.second))
    return std::nullopt;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < s.size() && is_digit(s[pos])) ++pos;
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  int offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!read_fixed(s, pos, 2, oh) || !expect(s, pos, ':') || !read_fixed(s, pos, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != s.size() || !t.valid()) return std::nullopt;
  return t.unix_seconds(offset);
}

std::string_view strip_leading_line_feeds(std::string_view s) {
  size_t k = 0;
  while (k < s.size() && s[k] == '\n') ++k;
  return s.substr(k);
}

// Reads `entry` back and checks that it holds exactly one pair.
const yaml::Entry* single_entry(const std::optional<yaml::Node>& doc) {
  if (!doc || !doc->is_mapping() || doc->entries().size() != 1) return nullptr;
  return &doc->entries().front();
}

bool scalar_or_null(const yaml::Node& n) { return n.is_scalar() || n.is_null(); }

}  // namespace

const yaml::Node* Frontmatter::find(std::string_view key) const {
  for (const auto& [k, v] : extra)
    if (k == key) return &v;
  return nullptr;
}

std::optional<std::string> Frontmatter::text(std::string_view key) const {
  const yaml::Node* v = find(key);
  return v ? v->as_string() : std::nullopt;
}

std::optional<BlockSpan> find_front_matter_block(std::string_view text) {
  if (text.size() < 4 || text.substr(0, 4) != "---\n") return std::nullopt;
  size_t close = text.find("\n---", 4);
  if (close == std::string_view::npos) return std::nullopt;
  return BlockSpan{text.substr(4, close + 1 - 4), text.substr(close + 4)};
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool all_lines_crlf(std::string_view text) {
  bool any = false;
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    if (at == 0 || text[at - 1] != '\r') return false;
    any = true;
  }
  return any;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start)).append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

SplitNote split_lines(std::string_view text);

}  // namespace

SplitNote split_front_matter(std::string_view text) {
  NoteLayout layout;
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    layout.bom = true;
    text.remove_prefix(kByteOrderMark.size());
  }
  layout.crlf = all_lines_crlf(text);
  SplitNote split = layout.crlf ? split_lines(replace_all(text, "\r\n", "\n")) : split_lines(text);
  split.layout = layout;
  return split;
}

std::string note_file_text(const Frontmatter& fm, std::string_view body, const NoteLayout& layout) {
  std::string text = render_front_matter(fm) + "\n\n" + std::string(body);
  if (layout.crlf) text = replace_all(text, "\n", "\r\n");
  return layout.bom ? std::string(kByteOrderMark) + text : text;
}

namespace {

SplitNote split_lines(std::string_view text) {
  SplitNote whole{std::nullopt, std::string(text), {}};
  auto span = find_front_matter_block(text);
  if (!span) return whole;
  auto doc = yaml::parse(span->yaml);
  if (!doc) return whole;
  Frontmatter fm;
  if (*doc) {
    yaml::Node& root = **doc;
    if (!root.is_mapping()) return whole;
    bool seen_created = false, seen_modified = false;
    std::unordered_set<std::string_view> names;  // views of the keys in `root`, which stay put
    names.reserve(root.entries().size());
    fm.extra.reserve(root.entries().size());
    for (auto& [key, value] : root.entries()) {
      if (!scalar_or_null(key)) return whole;
      const std::string& name = key.text();
      if (name == "created" || name == "modified") {
        bool& seen = name == "created" ? seen_created : seen_modified;
        if (seen || value.is_sequence() || value.is_mapping()) return whole;
        seen = true;
        if (value.is_scalar()) (name == "created" ? fm.created : fm.modified) = value.text();
        continue;
      }
      // Keys that differ only in quoting ("1" and 1) would collide as texts: such a block
      // cannot be kept as a map of texts, so it stays part of the body untouched.
      if (!names.insert(name).second) return whole;
      fm.extra.emplace_back(name, std::move(value));
    }
  }
  return SplitNote{std::move(fm), std::string(strip_leading_line_feeds(span->after)), {}};
}

}  // namespace

std::string raw_or_quoted(std::string_view text) {
  bool raw = false;
  if (text.substr(0, 3) != "---" && text.find('\n') == std::string_view::npos && !text.empty()) {
    auto doc = yaml::parse("k: " + std::string(text));
    if (doc) {
      if (const yaml::Entry* e = single_entry(*doc))
        raw = e->value.is_scalar() && !e->value.has_tag() && e->value.text() == text;
    }
  }
  return raw ? std::string(text) : yaml::double_quoted(text);
}

std::optional<std::string> render_entry(const yaml::Node& key, const yaml::Node& value) {
  // The same key and value again: a text key as that text, not as the null, number or
  // boolean its bare form might read as (~ and null would then be one key twice).
  auto reads_back = [&](const std::string& entry) {
    // Read as the block holds it: the entry's last line ends in a line feed.
    auto doc = yaml::parse(entry + '\n');
    if (!doc) return false;
    const yaml::Entry* e = single_entry(*doc);
    return e && e->key == key && e->value == value;
  };
  if (scalar_or_null(key) && !key.has_tag()) {
    auto rendered = yaml::emit(value);
    if (!rendered) return std::nullopt;
    std::string_view body = platform::trim(*rendered);
    // Bare only when it reads back as the same text: the YAML writer's own rule for text.
    // A null key keeps its own spelling (~, null, Null); an empty one is written as null.
    std::string entry = key.is_null()     ? (key.text().empty() ? "null" : key.text())
                        : key.is_string() ? yaml::scalar_text(key.text())
                                          : key.text();
    if (body.find('\n') == std::string_view::npos) {
      entry += ": ";
      entry += body;
    } else {
      entry += ':';
      size_t start = 0;
      while (start <= body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        entry += "\n  ";
        entry += body.substr(start, end - start);
        start = end + 1;
      }
    }
    if (reads_back(entry)) return entry;
  }
  // The writer's own form of a one-pair mapping, for what the line form above cannot carry
  // (white space that trimming would cut, keys that are collections or very long).
  yaml::EmitOptions opts;
  opts.indent_sequences = true;
  auto rendered = yaml::emit(yaml::Node::mapping({yaml::Entry{key, value}}), opts);
  if (!rendered) return std::nullopt;
  // The line feed that joins it to the next line is the writer's last one; any before it
  // are blank lines a kept ("|+") text needs.
  std::string entry = *rendered;
  if (!entry.empty() && entry.back() == '\n') entry.pop_back();
  if (!reads_back(entry)) return std::nullopt;
  return entry;
}

std::string render_front_matter(const Frontmatter& fm) {
  std::string out = "---";
  if (fm.created) out += "\ncreated: " + raw_or_quoted(*fm.created);
  if (fm.modified) out += "\nmodified: " + raw_or_quoted(*fm.modified);
  // The keys of the record are texts, whatever they were written as.
  for (const auto& [key, value] : fm.extra) {
    if (auto entry = render_entry(yaml::Node::string(key), value)) {
      out += '\n';
      out += *entry;
    }
  }
  out += "\n---";
  return out;
}

std::optional<std::string> format_utc(std::int64_t t) {
  std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  std::int64_t secs = t - days * 86400;
  // civil_from_days
  std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  if (y < 0 || y > 9999) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(y), static_cast<int>(m),
                static_cast<int>(d), static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
  return std::string(buf);
}

std::string utc_now_string() { return *format_utc(static_cast<std::int64_t>(std::time(nullptr))); }

std::int64_t parse_note_timestamp(std::string_view text) {
  if (auto t = parse_store_form(text)) return *t;
  if (auto t = parse_rfc3339(text)) return *t;
  return 0;
}

std::string strip_md_suffix(std::string_view name) {
  while (name.size() >= 3 && name.substr(name.size() - 3) == ".md") name.remove_suffix(3);
  return std::string(name);
}

}  // namespace quillery::notes
