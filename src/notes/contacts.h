#pragma once
// Contact cards from the front matter of notes in contact sections.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "notes/front_matter.h"
#include "platform/result.h"

namespace quillery::notes {

struct ContactField {
  std::string label;
  std::string value;
};

struct ContactCard {
  std::optional<std::string> title;
  std::optional<std::string> company;
  std::optional<std::string> role;
  std::vector<ContactField> emails;
  std::vector<ContactField> phones;
  std::optional<std::string> birthday;
  std::vector<ContactField> addresses;
  std::vector<ContactField> social;
};

void to_json(nlohmann::ordered_json& j, const ContactField& f);
void to_json(nlohmann::ordered_json& j, const ContactCard& c);

// The text under "value" of a mapping item, when there is one.
std::optional<std::string> contact_item_value(const yaml::Node& item);
std::optional<ContactField> contact_field_from_yaml(const yaml::Node& item);
std::vector<ContactField> yaml_list_field(const Frontmatter& fm, std::string_view key);
ContactCard contact_card_from(const Frontmatter& fm);

// --- command ---
Result<std::optional<ContactCard>> get_contact_data(const std::string& note_path);

}  // namespace quillery::notes
