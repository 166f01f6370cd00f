#pragma once
// A section's settings file ".section.md", the legacy ".order.json" it replaces, and the
// brain's saved section order ".quillery".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/yaml.h"

namespace quillery::notes {

struct SectionMetadata {
  std::optional<std::string> title;
  std::optional<std::string> color;
  std::string sort;  // empty for a section without a usable file
  std::vector<std::string> pinned;
  std::vector<std::string> order;
  std::optional<std::string> last_note;
  std::optional<std::string> agent_instructions;
  std::optional<std::string> type;
  // Keys of the file other than the eight above (the companion engine's own, say), in file
  // order; written back after them so that nobody's settings get lost.
  std::vector<platform::yaml::Entry> extra;
};

struct OrderConfig {
  std::vector<std::string> sections;
  std::vector<std::string> pages;
  std::string sort = "alpha-asc";
  std::vector<std::string> pinned;
};

inline constexpr std::string_view kSectionFile = ".section.md";
inline constexpr std::string_view kLegacyOrderFile = ".order.json";
inline constexpr std::string_view kVaultConfigFile = ".quillery";

std::string default_sort();

// Never fails: unusable files count as absent. Migrates a legacy ".order.json" when there is one.
SectionMetadata read_section_metadata(const std::string& section_path);
Result<void> write_section_metadata(const std::string& section_path, const SectionMetadata& meta);

// The file text of a record (exposed for golden tests).
std::string render_section_metadata(const SectionMetadata& meta);
// The record held by a ".section.md" text, nullopt when it is unusable.
std::optional<SectionMetadata> parse_section_metadata(std::string_view text);
std::optional<OrderConfig> parse_order_config(std::string_view text);

// The saved section order of a notes folder; empty when ".quillery" is unusable.
std::vector<std::string> read_section_order(const std::string& vault);
// The order a ".quillery" text holds, nullopt when it is unusable.
std::optional<std::vector<std::string>> parse_section_order(std::string_view text);
std::string render_section_order(const std::vector<std::string>& order);
Result<void> write_section_order(const std::string& vault, const std::vector<std::string>& order);

}  // namespace quillery::notes
