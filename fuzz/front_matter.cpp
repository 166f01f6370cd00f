// Note files: the front-matter split, then the render a save writes, read back.
#include "fuzz_check.h"
#include "notes/front_matter.h"

using namespace quillery::notes;

namespace {

bool same(const Frontmatter& a, const Frontmatter& b) {
  if (a.created != b.created || a.modified != b.modified || a.extra.size() != b.extra.size()) return false;
  for (size_t i = 0; i < a.extra.size(); ++i)
    if (a.extra[i].first != b.extra[i].first || !(a.extra[i].second == b.extra[i].second)) return false;
  return true;
}

// Leading line feeds are not part of a body that follows a block.
std::string_view without_leading_line_feeds(std::string_view s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view file = fuzz_text(data, size);
  SplitNote split = split_front_matter(file);
  // The note's lines as the split reads them: past a byte-order mark, CRLF as line feeds.
  std::string text(file);
  if (split.layout.bom) {
    FUZZ_CHECK(text.starts_with("\xEF\xBB\xBF"));
    text.erase(0, 3);
  }
  if (split.layout.crlf) {
    std::string lf;
    for (size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
    text = lf;
  }
  if (!split.front_matter) {
    FUZZ_CHECK(split.body == text);
    // A save of a note without a block puts one in front of the whole text.
    Frontmatter fresh;
    fresh.created = fresh.modified = "2026-01-01T00:00:00";
    SplitNote back = split_front_matter(render_front_matter(fresh) + "\n\n" + text);
    FUZZ_CHECK(back.front_matter && same(*back.front_matter, fresh));
    FUZZ_CHECK(back.body == without_leading_line_feeds(text));
    return 0;
  }
  // A save always stamps the record and drops entries the writer cannot carry; all else
  // must come back as read.
  Frontmatter fm = *split.front_matter;
  if (!fm.created) fm.created = "2026-01-01T00:00:00";
  fm.modified = "2026-01-02T00:00:00";
  for (const auto& [key, value] : fm.extra)
    if (!render_entry(quillery::platform::yaml::Node::string(key), value)) return 0;
  SplitNote back = split_front_matter(render_front_matter(fm) + "\n\n" + split.body);
  FUZZ_CHECK(back.front_matter);
  FUZZ_CHECK(same(*back.front_matter, fm));
  FUZZ_CHECK(back.body == without_leading_line_feeds(split.body));
  return 0;
}
