/*
 * Builds contact cards from the front matter of notes in a contact section. get_contact_data takes
 * the note's folder, decides from its section metadata type or its name "rolodex" whether it holds
 * contacts, reads the note and passes its front matter to contact_card_from. That reads scalar
 * fields as text and list fields as label/value mappings. Notes outside such sections, or without
 * front matter, give an empty optional rather than an error.
 */
#include "notes/contacts.h"

#include "notes/note_listing.h"
#include "notes/section_metadata.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace quillery::notes {
namespace {

// Writes an array even when the list is empty, so every list key is present in the JSON.
void put_list(nlohmann::ordered_json& j, const char* key, const std::vector<ContactField>& list) {
  auto& arr = j[key] = nlohmann::ordered_json::array();
  for (const auto& f : list) arr.push_back(f);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ContactField& f) {
  j = nlohmann::ordered_json::object();
  j["label"] = f.label;
  j["value"] = f.value;
}

void to_json(nlohmann::ordered_json& j, const ContactCard& c) {
  j = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so the order of these assignments is the order of the
  // keys.
  j["title"] = optional_json(c.title);
  j["company"] = optional_json(c.company);
  j["role"] = optional_json(c.role);
  put_list(j, "emails", c.emails);
  put_list(j, "phones", c.phones);
  j["birthday"] = optional_json(c.birthday);
  put_list(j, "addresses", c.addresses);
  put_list(j, "social", c.social);
}

std::optional<std::string> contact_item_value(const yaml::Node& item) {
  if (!item.is_mapping()) return std::nullopt;
  const yaml::Node* v = item.find("value");
  return v ? v->as_string() : std::nullopt;
}

// Both label and value must exist and read as text; otherwise the item gives nothing.
std::optional<ContactField> contact_field_from_yaml(const yaml::Node& item) {
  if (!item.is_mapping()) return std::nullopt;
  const yaml::Node* label = item.find("label");
  auto label_text = label ? label->as_string() : std::nullopt;
  auto value_text = contact_item_value(item);
  if (!label_text || !value_text) return std::nullopt;
  return ContactField{std::move(*label_text), std::move(*value_text)};
}

std::vector<ContactField> yaml_list_field(const Frontmatter& fm, std::string_view key) {
  std::vector<ContactField> out;
  const yaml::Node* v = fm.find(key);
  // A missing key or a value that is not a sequence gives an empty list; unusable items inside are
  // skipped one by one.
  if (!v || !v->is_sequence()) return out;
  for (const auto& item : v->items())
    if (auto f = contact_field_from_yaml(item)) out.push_back(std::move(*f));
  return out;
}

ContactCard contact_card_from(const Frontmatter& fm) {
  ContactCard c;
  c.title = fm.text("title");
  c.company = fm.text("company");
  c.role = fm.text("role");
  c.emails = yaml_list_field(fm, "emails");
  c.phones = yaml_list_field(fm, "phones");
  // A birthday that does not read as text is shown as its YAML text with the tag removed.
  if (const yaml::Node* b = fm.find("birthday")) {
    if (auto text = b->as_string()) {
      c.birthday = std::move(*text);
    } else {
      yaml::Node inner = *b;  // the tagged value, not the tag, is what is shown
      inner.set_tag({});
      // Null is written as "null" directly; if emitting fails the birthday becomes an empty string
      // rather than absent.
      auto written = inner.is_null() ? Result<std::string>("null") : yaml::emit(inner);
      c.birthday = written ? std::string(platform::trim(*written)) : std::string();
    }
  }
  c.addresses = yaml_list_field(fm, "addresses");
  c.social = yaml_list_field(fm, "social");
  return c;
}

Result<std::optional<ContactCard>> get_contact_data(const std::string& note_path) {
  auto folder = platform::path::parent(note_path);
  if (!folder) return fail("No parent directory");
  SectionMetadata meta = read_section_metadata(*folder);
  // Either the metadata type or the folder's own name makes a contact section.
  bool contact = meta.type == "rolodex" || platform::path::file_name(*folder) == "rolodex";
  if (!contact) return std::optional<ContactCard>();
  auto text = platform::read_regular_text_file(note_path);
  if (!text) return fail(text.error());
  SplitNote split = split_front_matter(*text);
  if (!split.front_matter) return std::optional<ContactCard>();
  return std::optional<ContactCard>(contact_card_from(*split.front_matter));
}

}  // namespace quillery::notes
