// A section's ".section.md", the legacy ".order.json" and the brain's ".quillery"; the
// first byte picks the file. What is read is written back and reads back the same.
#include "fuzz_check.h"
#include "notes/front_matter.h"
#include "notes/section_metadata.h"

using namespace quillery::notes;
namespace platform = quillery::platform;

namespace {

// The writer takes a bare key as its text, as a reader of the file does; a null key is
// the same key however it is spelled (an empty one comes back as "null").
bool same_key(const platform::yaml::Node& a, const platform::yaml::Node& b) {
  auto bare = [](const platform::yaml::Node& n) { return n.is_scalar() && !n.has_tag(); };
  if (bare(a) && bare(b)) return a.text() == b.text();
  return a == b;
}

// The instructions are written as a literal block: its lines end in "\n", and the last one
// keeps its line feed only when another key follows.
std::string as_block_reads(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void section_file(std::string_view text) {
  auto meta = parse_section_metadata(text);
  if (!meta) return;
  for (const auto& e : meta->extra)
    if (!render_entry(e.key, e.value)) return;  // dropped on save
  // A record with nothing to say is written as an empty block, which reads as absent:
  // the defaults.
  auto back = parse_section_metadata(render_section_metadata(*meta));
  if (!back) {
    back.emplace();
    back->sort = default_sort();
  }
  // An empty sort is the default one.
  std::string sort = meta->sort.empty() ? default_sort() : meta->sort;
  FUZZ_CHECK(back->sort == sort);
  FUZZ_CHECK(back->title == meta->title && back->color == meta->color);
  FUZZ_CHECK(back->pinned == meta->pinned && back->order == meta->order);
  FUZZ_CHECK(back->last_note == meta->last_note && back->type == meta->type);
  FUZZ_CHECK(back->agent_instructions.has_value() == meta->agent_instructions.has_value());
  if (meta->agent_instructions)
    FUZZ_CHECK(as_block_reads(*back->agent_instructions) == as_block_reads(*meta->agent_instructions));
  FUZZ_CHECK(back->extra.size() == meta->extra.size());
  for (size_t i = 0; i < meta->extra.size(); ++i) {
    FUZZ_CHECK(same_key(back->extra[i].key, meta->extra[i].key));
    FUZZ_CHECK(back->extra[i].value == meta->extra[i].value);
  }
}

void section_order(std::string_view text) {
  auto order = parse_section_order(text);
  if (!order) return;
  auto back = parse_section_order(render_section_order(*order));
  FUZZ_CHECK(back && *back == *order);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text = fuzz_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: section_file(text); break;
    case 1: (void)parse_order_config(text); break;
    default: section_order(text); break;
  }
  return 0;
}
