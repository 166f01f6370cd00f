/*
 * Builds a repeatable synthetic notes folder for the benchmarks. generate_brain first draws every
 * note size, then walks the fixed section plans in order. For each note it asks one Generator for
 * a name, front matter, optional CJK text and a Markdown body, and then writes the file. All
 * randomness of a brain comes from one std::mt19937_64 seeded from BrainOptions::seed, so in the
 * same build the same seed and options give the same files, while vocabulary() uses its own fixed
 * seed. Names of earlier notes become wiki links in later bodies, and each section with a sort
 * order gets a settings file once its notes are written.
 */
#include "gen_brain.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace quillery::bench {
namespace {

namespace fs = std::filesystem;

// Order matters: the Generator weights words by their position in this list, so the earliest
// entries are drawn most often. The non-ASCII entries put multibyte UTF-8 text into bodies, tags
// and names.
const char* const kCommonWords[] = {
    "the", "and", "to", "of", "a", "in", "for", "is", "on", "that", "with", "this", "we", "it", "be", "as", "are",
    "not", "at", "from", "by", "or", "have", "an", "will", "can", "but", "all", "if", "about", "more", "meeting",
    "project", "notes", "idea", "plan", "team", "review", "design", "next", "week", "follow", "up", "draft", "call",
    "budget", "customer", "release", "feature", "bug", "fix", "question", "answer", "research", "paper", "book",
    "chapter", "reading", "summary", "action", "item", "deadline", "launch", "roadmap", "quarter", "goal", "metric",
    "growth", "user", "feedback", "interview", "hiring", "offer", "contract", "invoice", "travel", "flight", "hotel",
    "dinner", "family", "health", "workout", "recipe", "garden", "music", "film", "history", "science", "physics",
    "biology", "memory", "learning", "model", "data", "analysis", "report", "server", "database", "index", "search",
    "query", "latency", "throughput", "cache", "storage", "network", "security", "privacy", "policy", "legal",
    "finance", "tax", "mortgage", "insurance", "school", "course", "lecture", "exam", "thesis", "experiment",
    "result", "hypothesis", "method", "sample", "theory", "argument", "evidence", "source", "quote", "author",
    "publisher", "edition", "draft", "outline", "story", "character", "scene", "dialogue", "poem", "essay",
    "journal", "morning", "evening", "weekend", "holiday", "birthday", "gift", "friend", "partner", "colleague",
    "manager", "director", "engineer", "designer", "writer", "doctor", "teacher", "student", "client", "vendor",
    "supplier", "office", "remote", "schedule", "agenda", "minutes", "decision", "risk", "issue", "blocker",
    "dependency", "milestone", "estimate", "priority", "backlog", "sprint", "retro", "demo", "prototype", "test",
    "deploy", "monitor", "alert", "incident", "postmortem", "documentation", "guide", "tutorial", "example",
    "template", "checklist", "habit", "routine", "reflection", "gratitude", "focus", "energy", "sleep", "coffee",
    "tea", "walk", "run", "swim", "bike", "mountain", "river", "city", "village", "museum", "concert", "ticket",
    "price", "cost", "saving", "purchase", "order", "delivery", "return", "warranty", "repair", "renovation",
    "kitchen", "bathroom", "garage", "car", "train", "bus", "map", "route", "visa", "passport", "language",
    "grammar", "vocabulary", "translation", "pronunciation", "über", "café", "naïve", "résumé", "straße", "Ζεύς",
    "München", "São", "Paulo", "København", "東京", "北京", "москва", "İstanbul",
};

// Only cjk_paragraph uses these lists, and it picks one list per call; Chinese and Japanese words
// are joined with no space between them.
const char* const kChineseWords[] = {"安装", "文件", "系统", "配置", "数据", "用户", "管理", "服务器", "网络", "设置",
                                     "问题", "方法", "使用", "如何", "我们", "目录", "命令", "软件", "版本", "更新",
                                     "的", "了", "在", "是", "和", "会议", "预算", "项目", "计划", "东京"};
const char* const kJapaneseWords[] = {"ディレクトリ", "ファイル", "インストール", "設定", "確認", "します", "を", "の",
                                      "が", "は", "です", "削除", "作成", "ユーザー", "東京", "会議", "資料", "予算",
                                      "プロジェクト", "計画"};
// Each Korean word is preceded by a space, except the first, and followed by one entry of
// kKoreanParticles.
const char* const kKoreanWords[] = {"명령", "파일", "설치", "디렉터리", "사용자", "설정", "서버", "문서", "회의", "예산"};
const char* const kKoreanParticles[] = {"", "은", "는", "을", "를", "이", "가", "에", "에서", "으로", "의"};

// vocabulary() glues two to four of these into each made-up word.
const char* const kSyllables[] = {"ka", "lo", "mi", "ren", "tas", "vo", "qui", "zel", "dor", "fin", "gra", "hul",
                                  "jin", "ness", "or", "pra", "sut", "tri", "ul", "wen", "xa", "yor", "ben", "cal"};

// Contact titles pair a first and a last name drawn uniformly, so the same person can recur; the
// note index in the file name keeps such files apart.
const char* const kFirstNames[] = {"Ann",  "Ben",   "Carla", "David", "Eve",   "Farid", "Greta", "Hiro",
                                   "Ines", "Jonas", "Kira",  "Luis",  "Maya",  "Nils",  "Olga",  "Pavel",
                                   "Quinn", "Rosa", "Sven",  "Tara",  "Ugo",   "Vera",  "Wei",   "Zoë"};
const char* const kLastNames[] = {"Adler", "Brandt", "Costa",  "Dubois", "Eriksen", "Fischer", "García", "Hansen",
                                  "Ivanov", "Jensen", "Kowalski", "López", "Müller", "Novak", "Okafor", "Petrov",
                                  "Quist", "Rossi", "Schmidt", "Tanaka", "Ueda", "Virtanen", "Weber", "Zhang"};
const char* const kCompanies[] = {"Acme", "Globex", "Initech", "Umbrella", "Hooli", "Vandelay", "Stark", "Wayne"};

// One top-level section. share is its fraction of options.notes, and a set sort also gives the
// section a settings file. Each note lands in a uniformly chosen entry of subfolders, where an
// empty entry is the section folder itself.
struct SectionPlan {
  const char* name;
  double share;
  const char* sort;                     // written to ".section.md" when not null
  std::vector<const char*> subfolders;  // notes spread over the section folder and these
};

// Built once on first use. The shares add up to 1, and this order becomes the order of
// brain.sections, so "work" comes first. With 10,000 notes the first eight sections take 2,000,
// 2,000, 1,500, 1,500, 1,200, 800, 700 and 250 notes, and the last section takes the remaining 50.
const std::vector<SectionPlan>& plans() {
  static const std::vector<SectionPlan> p = {
      {"work", 0.20, "modified-desc", {"", "2023", "2024/q1", "2024/q2", "2024/q3", "meetings", "meetings/1-1"}},
      {"research", 0.20, nullptr, {"", "papers", "experiments", "experiments/archive"}},
      {"journal", 0.15, "created-desc", {"2021", "2022", "2023", "2024"}},
      {"projects", 0.15, "manual", {"", "garden", "house", "app", "app/specs"}},
      {"reading", 0.12, nullptr, {"", "books", "articles"}},
      {"archive", 0.08, "alpha-asc", {"", "old", "old/older"}},
      {"rolodex", 0.07, "lastcall-desc", {""}},
      {"1-weeks", 0.025, "name-desc", {""}},
      {"1-todo", 0.005, nullptr, {""}},
  };
  return p;
}

// Holds the single random stream of a brain. Every draw advances it, whether for sizes, names,
// front matter or text, so changing the number or order of calls changes every later file.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {
    // Zipf-like weights: word k is drawn with weight 1/(k+1).
    double sum = 0;
    for (std::size_t k = 0; k < vocabulary().size(); ++k) {
      sum += 1.0 / static_cast<double>(k + 1);
      // cdf_[k] is the total weight of words 0..k, for example 1, 1.5 and about 1.83 for the first
      // three; it must line up index for index with vocabulary().
      cdf_.push_back(sum);
    }
  }

  std::mt19937_64& rng() { return rng_; }
  // Draws from 0 to n-1 inclusive, so n must be positive; every caller passes the size of a
  // non-empty list or a positive count.
  std::size_t uniform(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  const std::string& word() {
    // Inverse-CDF sampling: u falls in [0, total weight), and lower_bound finds the first
    // cumulative weight not below it. For example, u = 1.2 gives index 1 because cdf_[0] = 1 < 1.2
    // <= 1.5. The min keeps the index in range if u lands past the last entry.
    double u = std::uniform_real_distribution<double>(0, cdf_.back())(rng_);
    auto it = std::lower_bound(cdf_.begin(), cdf_.end(), u);
    return vocabulary()[std::min<std::size_t>(it - cdf_.begin(), vocabulary().size() - 1)];
  }

  std::string words(std::size_t n) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) {
      if (k) out += ' ';
      out += word();
    }
    return out;
  }

  std::string sentence() {
    // Six to nineteen words. Only the first byte is upper-cased, so under the default C locale a
    // sentence that opens with a multibyte word keeps that word as it is.
    std::string s = words(6 + uniform(14));
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s + (chance(0.1) ? "?" : ".");
  }

  // A paragraph in Chinese, Japanese or Korean; now and then a Latin word inside it.
  std::string cjk_paragraph() {
    std::string out;
    // The script is fixed for the whole call, so the text never mixes Chinese, Japanese and
    // Korean. It holds 1 to 4 sentences of 4 to 15 words each.
    std::size_t script = uniform(3);
    for (std::size_t k = 0, n = 1 + uniform(4); k < n; ++k) {
      for (std::size_t w = 0, words = 4 + uniform(12); w < words; ++w) {
        // About one word in twenty comes from the Latin vocabulary; in Chinese and Japanese text
        // it is glued to its neighbours with no space.
        if (chance(0.05)) {
          out += word();
        } else if (script == 0) {
          out += kChineseWords[uniform(std::size(kChineseWords))];
        } else if (script == 1) {
          out += kJapaneseWords[uniform(std::size(kJapaneseWords))];
        } else {
          if (w) out += ' ';
          out += std::string(kKoreanWords[uniform(std::size(kKoreanWords))]) +
                 kKoreanParticles[uniform(std::size(kKoreanParticles))];
        }
      }
      // Korean sentences end with a full stop and a space; the other two scripts end with the
      // ideographic full stop and no space.
      out += script == 2 ? ". " : "。";
    }
    return out + "\n\n";
  }

  // Returns "YYYY-MM-DDTHH:MM:SS" with a year from year_from to year_to inclusive. Days stop at
  // 28, so every month and day pair is a real date. Callers compare these strings as they are, or
  // keep the first ten characters to get a plain date.
  std::string timestamp(int year_from, int year_to) {
    int y = year_from + static_cast<int>(uniform(static_cast<std::size_t>(year_to - year_from + 1)));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", y, 1 + static_cast<int>(uniform(12)),
                  1 + static_cast<int>(uniform(28)), static_cast<int>(uniform(24)), static_cast<int>(uniform(60)),
                  static_cast<int>(uniform(60)));
    return buf;
  }

  // Markdown until about `size` bytes: headings, paragraphs, lists, tasks, links, code.
  std::string body(std::size_t size, const std::vector<std::string>& link_targets) {
    std::string out = "# " + words(2 + uniform(4)) + "\n\n";
    // The size is checked only before each block, so the result can overshoot by up to one block.
    // A size of 0 yields the title heading alone.
    while (out.size() < size) {
      // Out of 20 draws: 2 subheadings, 3 bullet lists, 1 task list, 1 wiki link, 1 code block, 1
      // quote and 11 prose paragraphs. With no link targets, the link draw falls through to the
      // code block, which then gets 2 in 20.
      std::size_t kind = uniform(20);
      if (kind < 2) {
        out += "## " + words(1 + uniform(4)) + "\n\n";
      } else if (kind < 5) {
        for (std::size_t k = 0, n = 2 + uniform(5); k < n; ++k) out += "- " + words(3 + uniform(8)) + "\n";
        out += '\n';
      } else if (kind < 6) {
        for (std::size_t k = 0, n = 1 + uniform(4); k < n; ++k)
          out += std::string(chance(0.4) ? "- [x] " : "- [ ] ") + words(3 + uniform(6)) + "\n";
        out += '\n';
      } else if (kind < 7 && !link_targets.empty()) {
        out += "See [[" + link_targets[uniform(link_targets.size())] + "]] and " + sentence() + "\n\n";
      } else if (kind < 8) {
        out += "```\n" + words(4 + uniform(10)) + "\n" + words(4 + uniform(10)) + "\n```\n\n";
      } else if (kind < 9) {
        out += "> " + sentence() + "\n\n";
      } else {
        for (std::size_t k = 0, n = 1 + uniform(5); k < n; ++k) out += sentence() + ' ';
        // Turns the space after the last sentence into the line end; the next line adds the blank
        // line that separates the paragraph.
        out.back() = '\n';
        out += '\n';
      }
    }
    return out;
  }

 private:
  std::mt19937_64 rng_;
  std::vector<double> cdf_;
};

// The stream is checked once after writing, which covers both a failed open and a failed write.
// Either one throws, and generate_brain lets the exception reach its caller.
void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// person must contain a space, because the e-mail local part is the text before it. Each optional
// field has its own chance: phone 60%, birthday 40% (year 1950 to 1999, month 01 to 09, day 10 to
// 19), imported 50% and last_call 70%, the last two as dates only.
std::string contact_front_matter(Generator& g, const std::string& created, const std::string& modified,
                                 const std::string& person) {
  std::string first = person.substr(0, person.find(' '));
  std::string fm = "---\ncreated: " + created + "\nmodified: " + modified + "\ntitle: " + person +
                   "\ncompany: " + kCompanies[g.uniform(std::size(kCompanies))] + "\nrole: " + g.words(2) +
                   "\nemails:\n  - label: work\n    value: " + first + "@example.com\n";
  if (g.chance(0.6)) fm += "phones:\n  - label: mobile\n    value: \"+49 555 " + std::to_string(1000 + g.uniform(9000)) + "\"\n";
  if (g.chance(0.4)) fm += "birthday: 19" + std::to_string(50 + g.uniform(50)) + "-0" + std::to_string(1 + g.uniform(9)) + "-1" + std::to_string(g.uniform(10)) + "\n";
  if (g.chance(0.5)) fm += "imported: " + g.timestamp(2022, 2024).substr(0, 10) + "\n";
  if (g.chance(0.7)) fm += "last_call: " + g.timestamp(2023, 2024).substr(0, 10) + "\n";
  return fm + "---\n\n";
}

// Tags appear in 40% of notes and are one to four vocabulary words, which may repeat; status (10%)
// and source (5%) are rarer.
std::string note_front_matter(Generator& g, const std::string& created, const std::string& modified) {
  std::string fm = "---\ncreated: " + created + "\nmodified: " + modified + "\n";
  if (g.chance(0.4)) {
    fm += "tags:\n";
    for (std::size_t k = 0, n = 1 + g.uniform(4); k < n; ++k) fm += "  - " + g.word() + "\n";
  }
  if (g.chance(0.1)) fm += "status: " + std::string(g.chance(0.5) ? "draft" : "done") + "\n";
  if (g.chance(0.05)) fm += "source: \"https://example.com/" + g.word() + "\"\n";
  return fm + "---\n\n";
}

}  // namespace

// Built once per process as a function-local static, from a generator with the fixed seed 7, so
// the list is the same whatever BrainOptions::seed is. The common words come first and the 4,000
// made-up words follow, so index order is frequency order under the Generator's weights. Made-up
// words can repeat.
const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w(std::begin(kCommonWords), std::end(kCommonWords));
    // A long tail of rare made-up words, as real notes have names and jargon.
    std::mt19937_64 rng(7);
    for (int k = 0; k < 4000; ++k) {
      std::string s;
      for (std::size_t n = 2 + rng() % 3; n > 0; --n) s += kSyllables[rng() % std::size(kSyllables)];
      w.push_back(std::move(s));
    }
    return w;
  }();
  return words;
}

Brain generate_brain(const std::string& root, const BrainOptions& options) {
  Generator g(options.seed);
  Brain brain;
  brain.root = root;
  fs::create_directories(root);

  // Note sizes: log-normal (many short notes, a few long ones), scaled to the target total.
  std::lognormal_distribution<double> size_dist(std::log(1800.0), 1.0);
  std::vector<double> sizes(options.notes);
  double total = 0;
  for (auto& s : sizes) total += (s = std::clamp(size_dist(g.rng()), 60.0, 250000.0));
  // Scaling makes the sizes add up to target_bytes. For example, 10,000 draws totalling 25 MB with
  // a 30 MB target are each multiplied by 1.2. With zero notes the total is 0 and the scale stays
  // 1.
  const double scale = total > 0 ? static_cast<double>(options.target_bytes) / total : 1.0;

  std::size_t next = 0;
  std::vector<std::string> recent_names;
  const auto& plan = plans();
  for (std::size_t p = 0; p < plan.size(); ++p) {
    const SectionPlan& sp = plan[p];
    // The last section takes whatever the rounded shares left, so the counts always add up to
    // options.notes. The min stops a section from taking more than remains when rounding runs
    // ahead.
    std::size_t count = p + 1 == plan.size() ? options.notes - next
                                             : static_cast<std::size_t>(std::llround(sp.share * options.notes));
    count = std::min(count, options.notes - next);
    SectionInfo info{sp.name, root + "/" + sp.name, count};
    for (const char* sub : sp.subfolders) fs::create_directories(info.path + (*sub ? "/" + std::string(sub) : ""));
    std::vector<std::string> order;
    bool contacts = std::string(sp.name) == "rolodex";
    // next counts notes across all sections and indexes sizes, so every note consumes its own
    // drawn size.
    for (std::size_t k = 0; k < count; ++k, ++next) {
      std::string sub = sp.subfolders[g.uniform(sp.subfolders.size())];
      std::string folder = info.path + (sub.empty() ? "" : "/" + sub);
      std::string name;
      std::string person;
      if (contacts) {
        person = std::string(kFirstNames[g.uniform(std::size(kFirstNames))]) + " " + kLastNames[g.uniform(std::size(kLastNames))];
        // The section-local index k keeps each file name unique within the section, even when the
        // person or the words repeat.
        name = person + " " + std::to_string(k);
      } else if (std::string(sp.name) == "1-weeks") {
        // Weekly names run from 2015-01 upward, 52 per year; for example, k = 53 gives 2016-02.
        name = std::to_string(2015 + k / 52) + "-" + (k % 52 + 1 < 10 ? "0" : "") + std::to_string(k % 52 + 1);
      } else {
        name = g.words(1 + g.uniform(4)) + " " + std::to_string(k);
      }
      std::string created = g.timestamp(2019, 2024);
      // These timestamps compare as strings in date order, so the test is true exactly when the
      // year is before 2024. Such notes get a 2024 modified time, and notes created in 2024 reuse
      // created.
      std::string modified = created < "2024" ? g.timestamp(2024, 2024) : created;
      std::string text;
      if (contacts) text = contact_front_matter(g, created, modified, person);
      else if (g.chance(0.85)) text = note_front_matter(g, created, modified);
      auto target = static_cast<std::size_t>(sizes[next] * scale);
      if (options.cjk_share > 0 && g.chance(options.cjk_share)) text += g.cjk_paragraph();
      // The body gets what is left of the note's target after the front matter and any CJK
      // paragraph, or 0 if those already exceed it. Links name only earlier notes, so the very
      // first note has none.
      text += g.body(target > text.size() ? target - text.size() : 0, recent_names);
      std::string file = folder + "/" + name + ".md";
      write_file(file, text);
      brain.bytes += text.size();
      // Up to 200 names are kept; after that a random slot is overwritten. The pool is never
      // reset, so links also cross sections and can reach notes older than the last 200.
      if (recent_names.size() < 200) recent_names.push_back(name);
      else recent_names[g.uniform(recent_names.size())] = name;
      // Only the section sorted "manual" records an order, listing about 30% of its file names in
      // the order they were created.
      if (sp.sort && std::string(sp.sort) == "manual" && g.chance(0.3)) order.push_back(name + ".md");
      // About 1% of notes get a side file in a hidden .whispers folder next to them. These files
      // are counted in neither brain.notes nor brain.bytes.
      if (g.chance(0.01)) {
        fs::create_directories(folder + "/.whispers");
        write_file(folder + "/.whispers/" + name + ".sage.md",
                   "---\ngenerated: " + modified + "\n---\n\n" + g.sentence() + "\n");
      }
    }
    // Only sections whose plan has a sort order get a .section.md. It is written after the notes
    // so that it can list the collected order.
    if (sp.sort) {
      std::string meta = "---\ntitle: \"" + std::string(sp.name) + "\"\nsort: " + sp.sort + "\n";
      if (!order.empty()) {
        meta += "order:\n";
        for (const auto& o : order) meta += "  - \"" + o + "\"\n";
      }
      if (contacts) meta += "type: rolodex\n";
      write_file(info.path + "/.section.md", meta + "---");
    }
    brain.notes += count;
    brain.sections.push_back(std::move(info));
  }
  // Root settings that name two sections in order, written after every section folder exists.
  write_file(root + "/.quillery", "{\n  \"sectionOrder\": [\n    \"1-weeks\",\n    \"work\"\n  ]\n}");
  return brain;
}

// mkdtemp replaces the trailing XXXXXX in place and creates the folder, so tmpl then holds the
// final path. An empty TMPDIR is treated as unset.
std::string make_temp_dir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary folder");
  return tmpl;
}

// The error_code overload reports failure through ec instead of throwing, so this call never
// throws.
void remove_tree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace quillery::bench
