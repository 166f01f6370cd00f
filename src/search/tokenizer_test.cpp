/*
 * Checks the notes tokenizer against the FTS5 engine it plugs into: query-and-text pairs searched
 * in one table, a token-by-token comparison with unicode61 for text without runs, the word count,
 * and a set of generated multilingual notes searched through the index and checked against a plain
 * substring scan. Each table-driven case puts its input in the failure message, so one wrong case
 * shows which.
 */
#include "search/tokenizer.h"

#include <random>
#include <set>
#include <tuple>

#include "search/query_parser.h"
#include "search/search_command.h"
#include "search/search_index.h"
#include "search/test_support.h"
#include "testing/temp_brain.h"

namespace quillery::search {
namespace {


Database memory_db() {
  auto db = Database::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db) << db.error();
  return std::move(*db);
}

TEST(NoteTokenizer, QueriesFindTheirCharactersInOrderAndLatinWordsWhole) {
  struct Case {
    const char* query;
    const char* text;
    bool found;
  };
  // All texts share one table, so a case counts as found only when a returned row is its own text.
  // Example: 安装python queries the bigram 安装, the held 装 and python; in 先安装Python再说 the run puts 安
  // at 1 with 安装 colocated, 装 at 2 and python at 3, in order, while in 安装了Python the 了 takes 2 and
  // pushes python to 3.
  const Case cases[] = {
      {"安装", "如何安装软件", true},
      {"安装", "安 装", false},
      {"安装", "装安", false},
      {"装", "安装", true},
      {"文件系统", "文件系统的设置", true},
      {"文件系统", "文件的系统", false},
      {"京都", "東京都庁", true},
      {"ディレクトリ", "このディレクトリを削除する", true},
      {"ディレクトリ", "ディレクト", false},
      {"명령", "명령은 다음과 같다", true},
      {"명령", "이 명령을 실행", true},
      {"명령을", "이 명령은 실행", false},
      {"ภาษาไทย", "ภาษาไทยง่าย", true},
      // a run next to other words: the phrase keeps its place on both sides
      {"python安装", "使用Python安装包", true},
      {"安装python", "先安装Python再说", true},
      {"安装python", "安装了Python", false},
      {"安装。配置", "安装。配置", true},
      // scripts with spaces keep whole words, folded
      {"budget", "the budgets", false},
      {"budget", "Budget review", true},
      {"cafe", "Café crème", true},
      {"москва", "Москва — столица", true},
      {"ζεύς", "Ο Ζεύς", true},
      // pictographs are words of their own, with or without their joiners and selectors
      {"🎉", "party 🎉 tonight", true},
      {"🎉", "party🎉", true},
      {"🎉 tonight", "party 🎉 tonight", true},
      {"🎊", "party 🎉 tonight", false},
      {"❤", "I ❤️ it", true},
      {"❤️", "love ❤ you", true},
      {"👍", "ok 👍🏽 then", true},
      {"👍🏽", "ok 👍🏿 then", false},
      {"👩‍💻", "the 👩‍💻 team", true},
      {"🇯🇵", "trip 🇯🇵 2024", true},
      {"🇯🇵", "trip 🇵🇯 2024", false},
  };
  auto db = memory_db();
  // remove_diacritics 2 is passed on to unicode61, which is why cafe finds Café.
  ASSERT_TRUE(db.exec("CREATE VIRTUAL TABLE t USING fts5(filename, content, tokenize='notes remove_diacritics 2')"));
  auto insert = db.prepare("INSERT INTO t(filename, content) VALUES('', ?1)");
  ASSERT_TRUE(insert);
  for (const auto& c : cases) {
    insert->bind(1, std::string_view(c.text));
    ASSERT_TRUE(insert->step());
    insert->reset();
  }
  auto match = db.prepare("SELECT content FROM t WHERE t MATCH ?1");
  ASSERT_TRUE(match);
  for (const auto& c : cases) {
    // expr is destroyed only at the end of the iteration, after reset() has let go of the binding.
    std::string expr = fts(c.query);  // bound without a copy
    match->bind(1, expr);
    bool found = false;
    // Every row is read because any of them may be this case's text; a step answers an error, true
    // for a row, or false when the rows run out.
    for (;;) {
      auto row = match->step();
      ASSERT_TRUE(row) << row.error();
      if (!*row) break;
      // Whole contents are compared, so rows of other cases that also match do not count.
      found = found || match->text(0) == c.text;
    }
    match->reset();
    EXPECT_EQ(found, c.found) << c.query << " in " << c.text;
  }
}

// None of these texts holds a run character: © is two bytes, and the cut sequences start no
// character, so notes hands each text to unicode61 and must give its very instances.
TEST(NoteTokenizer, TextWithoutRunsGivesUnicode61sTokens) {
  const char* texts[] = {
      "The Café in München — straße, İstanbul; naïve résumé",
      "Москва — столица России. Ζεύς και Ήρα",
      "“quotes” … ½ ⅓ © ✓ €100 a\tb\nc 2024-01-02 x_y o'neil",
      "\xef\xbf\xbd lone bytes \xe3\x81 and \xf0\x9f cut",
  };
  auto db = memory_db();
  using Instance = std::tuple<std::string, int64_t, std::string, int64_t>;  // term, row, column, offset
  std::vector<Instance> seen[2];
  const char* tokenizers[] = {"notes remove_diacritics 2", "unicode61 remove_diacritics 2"};
  for (int k = 0; k < 2; ++k) {
    std::string t = "t" + std::to_string(k);
    // An fts5vocab table in instance mode lists one row per token occurrence, so the two
    // tokenizers can be compared term, row, column and offset alike.
    ASSERT_TRUE(db.exec("CREATE VIRTUAL TABLE " + t + " USING fts5(content, tokenize='" + tokenizers[k] + "');" +
                        "CREATE VIRTUAL TABLE v" + t + " USING fts5vocab(" + t + ", 'instance');"));
    auto insert = db.prepare("INSERT INTO " + t + "(content) VALUES(?1)");
    for (const char* text : texts) {
      insert->bind(1, std::string_view(text));
      ASSERT_TRUE(insert->step());
      insert->reset();
    }
    auto st = db.prepare("SELECT term, doc, col, offset FROM v" + t + " ORDER BY doc, offset");
    // value_or(false) ends the loop on an error as on the last row; an early stop on either side
    // shows in the comparison or the size check.
    while (st->step().value_or(false))
      seen[k].emplace_back(std::string(st->text(0)), st->int64(1), std::string(st->text(2)), st->int64(3));
  }
  // Keeps two empty lists from passing as equal.
  EXPECT_GT(seen[1].size(), 30u);
  EXPECT_EQ(seen[0], seen[1]);
}

// Traced through count_index_words: e-mail o'neil gives e, mail, o and neil; 如何安装Python gives four
// run characters and one word, 5; 명령은 실행 counts each Hangul syllable, 3 and 2; the bytes starting
// no character in the last case count as nothing, leaving budget.
TEST(NoteTokenizer, CountsTheWordsAQueryNames) {
  struct Case {
    const char* text;
    size_t words;
  } cases[] = {
      {"", 0},
      {"  ,;  ", 0},
      {"budget", 1},
      {"budget review 2024", 3},
      {"{a}{a}{a}", 3},
      {"e-mail o'neil", 4},
      {"Cafe\u0301 na\u0308ive", 2},  // marks stay with their letters
      {"नमस्ते दुनिया", 2},
      {"安装", 2},
      {"如何安装Python", 5},
      {"명령은 실행", 5},
      {"🎉🎉 party", 3},
      {"\xff\xfe budget \xe3\x81", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(count_index_words(c.text), c.words) << c.text;
}

// A brain of notes in Chinese, Japanese, Korean, Thai and Latin scripts, sentences written
// as each script writes them, sometimes with a Latin word inside a run.
class MultilingualBrain : public testing::TempBrain {
 protected:
  // Fixed seeds make the same notes and queries on every run. Scripts 0 to 2 set words side by
  // side without spaces, one in twelve a word from the spaced list; script 3 is Korean words with
  // particles split by spaces; script 4 is spaced words only.
  void write_brain(size_t count) {
    const std::vector<std::vector<std::string>> words = {
        {"安装", "文件", "系统", "配置", "数据", "用户", "管理", "服务器", "网络", "设置", "问题", "方法", "使用",
         "如何", "我们", "目录", "命令", "软件", "版本", "更新", "的", "了", "在"},
        {"ディレクトリ", "ファイル", "インストール", "設定", "確認", "します", "を", "の", "が", "は", "です",
         "削除", "作成", "ユーザー", "東京", "会議", "資料", "京都"},
        {"ภาษา", "ไทย", "คอมพิวเตอร์", "ไฟล์", "ติดตั้ง", "ระบบ"},
    };
    const std::vector<std::string> korean = {"명령", "파일", "설치", "디렉터리", "사용자", "설정", "서버", "문서"};
    const std::vector<std::string> particles = {"", "은", "는", "을", "를", "이", "가", "에", "에서", "으로", "의"};
    const std::vector<std::string> latin = {"budget", "review", "Café", "Straße", "Москва", "Ζεύς", "Python", "Linux"};
    std::mt19937 rng(7);
    auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
    for (size_t n = 0; n < count; ++n) {
      std::string text = "# note " + std::to_string(n) + "\n\n";
      for (int s = 0, sentences = 2 + static_cast<int>(rng() % 8); s < sentences; ++s) {
        int script = static_cast<int>(rng() % 5);
        int length = 2 + static_cast<int>(rng() % 7);
        for (int w = 0; w < length; ++w) {
          if (script < 3) {
            text += rng() % 12 == 0 ? pick(latin) : pick(words[static_cast<size_t>(script)]);
          } else if (script == 3) {
            text += (w ? " " : "") + pick(korean) + pick(particles);
          } else {
            text += (w ? " " : "") + pick(latin);
          }
        }
        // Chinese and Japanese sentences end in 。 or 、, which the tokenizer treats as separators,
        // the others in a full stop and newline or a space.
        text += script == 0 || script == 1 ? (rng() % 3 ? "。" : "、") : rng() % 2 ? ".\n" : " ";
      }
      contents.push_back(text);
      // Notes are spread over four subfolders; their file names stay unique, and the search test
      // compares only those.
      note("s" + std::to_string(n % 4) + "/n" + std::to_string(n) + ".md", text);
    }
  }

  // Text of scripts written without spaces, taken from the notes themselves.
  std::vector<std::string> sampled_queries(size_t count) {
    // A random character of a random note starts up to five characters, stopping at the first that
    // is not three bytes long or is 。 or 、, so each query lies inside the unspaced or Hangul text
    // of one note.
    std::mt19937 rng(11);
    std::vector<std::string> out;
    while (out.size() < count) {
      const std::string& text = contents[rng() % contents.size()];
      auto cps = platform_chars(text);
      size_t at = rng() % cps.size();
      size_t length = 1 + rng() % 5;
      std::string q;
      for (size_t k = at; k < cps.size() && k < at + length && cps[k].size() == 3 && cps[k] != "。" && cps[k] != "、";
           ++k)
        q += cps[k];
      // A start on a character that is not taken leaves q empty; those tries are dropped and
      // sampling goes on until count queries are kept.
      if (q.size() >= 3) out.push_back(q);
    }
    return out;
  }

  // Splits by the lead byte alone; the generated notes are valid UTF-8, so each piece is one
  // character.
  static std::vector<std::string> platform_chars(const std::string& text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
      auto b = static_cast<unsigned char>(text[i]);
      size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      out.push_back(text.substr(i, len));
      i += len;
    }
    return out;
  }

  std::vector<std::string> contents;
};

TEST_F(MultilingualBrain, FindsEveryNoteThatHoldsTheQueryAsASubstringScanDoes) {
  const size_t count = 400;
  write_brain(count);
  auto s = open_search_state(index, notes);
  ASSERT_TRUE(s) << s.error();
  auto& st = **s;
  std::vector<std::string> queries = {"安装", "文件", "ディレクトリ", "명령", "설치", "ติดตั้ง", "京都", "東京"};
  for (auto& q : sampled_queries(300)) queries.push_back(q);
  size_t found_somewhere = 0;
  for (const auto& q : queries) {
    std::set<std::string> want, got;
    for (size_t n = 0; n < count; ++n)
      if (contents[n].find(q) != std::string::npos) want.insert("n" + std::to_string(n) + ".md");
    // One more than the number of notes, so no match is cut off.
    auto docs = st.reader.top_documents(fts(q), static_cast<int>(count) + 1);
    ASSERT_TRUE(docs) << docs.error();
    // Keeps the name after the last slash, the form want uses.
    for (const auto& d : *docs) got.insert(d.path.substr(d.path.rfind('/') + 1));
    EXPECT_EQ(got, want) << q;
    if (!want.empty()) ++found_somewhere;
  }
  // The fixed queries must occur in some note too; an empty want equal to an empty result would
  // prove nothing.
  EXPECT_EQ(found_somewhere, queries.size());

  // Through the command: every hit shows the query in its snippet.
  for (const char* q : {"ディレクトリ", "명령", "安装", "ภาษา"}) {
    auto hits = search_notes(q, st);
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_FALSE(hits->empty()) << q;
    for (const auto& h : *hits) {
      ASSERT_TRUE(h.snippet) << q << " in " << h.path;
      EXPECT_NE(h.snippet->find(q), std::string::npos) << *h.snippet;
    }
  }
}

}  // namespace
}  // namespace quillery::search
