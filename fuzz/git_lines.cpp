// Lines of git's output: "status --porcelain" and "diff --numstat".
#include "fuzz_check.h"
#include "git/git.h"

using namespace quillery::git;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz_text(data, size);
  // The lines put together again are the text, with "\r\n" read as "\n".
  std::string joined;
  for (std::string_view line : split_lines(text)) {
    FUZZ_CHECK(line.find('\n') == std::string_view::npos);
    if (auto file = parse_porcelain_line(line)) {
      FUZZ_CHECK(line.size() >= 4);
      FUZZ_CHECK(file->status == "added" || file->status == "deleted" || file->status == "modified");
    }
    (void)parse_numstat_line(line);
    joined += line;
    joined += '\n';
  }
  std::string unix_text;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) unix_text += text[i];
  if (!unix_text.empty() && unix_text.back() != '\n') unix_text += '\n';
  FUZZ_CHECK(joined == unix_text);
  (void)added_file_diff_lines(text);
  return 0;
}
