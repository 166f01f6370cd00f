#include "search/fts_rank.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "search/query_parser.h"
#include "search/search_index.h"
#include "search/test_support.h"
#include "testing/temp_brain.h"

namespace quillery::search {
namespace {

namespace fs = std::filesystem;

// Queries of one word, several, phrases, fields, exclusions; over notes that share texts
// so that many scores are equal.
const std::vector<std::string> kQueries = {
    "budget", "review", "budget OR review", "\"budget review\"", "plan -budget", "section:work",
    "filename:n0007", "budget AND plan AND review", "cafe", "安装", "如何安装", "명령",
};

class RankTest : public testing::TempBrain {
 protected:
  void write_notes(size_t count, size_t first = 0) {
    const char* texts[] = {"budget review", "budget budget plan", "the quarterly budget review is due\nplan",
                           "review of the café plan", "nothing to see: 如何安装文件, 명령은"};
    for (size_t k = first; k < first + count; ++k)
      note(note_name(k), texts[k % 5] + std::string(k % 7 == 0 ? " review" : ""));
  }
  static std::string note_name(size_t k) {
    char name[32];
    std::snprintf(name, sizeof name, "%s/n%04zu.md", k % 3 ? "work" : "home", k);
    return name;
  }

  // The paths of the best `limit`, as one plain FTS5 query ranks them.
  static std::vector<std::string> plain_order(const std::string& db_path, const std::string& expr, int limit) {
    auto db = Database::open(db_path, SQLITE_OPEN_READONLY);
    auto st = db->prepare(
        "SELECT d.path FROM documents_fts f JOIN documents d ON d.id = f.rowid "
        "WHERE documents_fts MATCH ?1 ORDER BY f.rank LIMIT ?2");
    EXPECT_TRUE(st) << st.error();
    st->bind(1, expr).bind(2, static_cast<int64_t>(limit));  // expr outlives the steps
    std::vector<std::string> out;
    while (st->step().value_or(false)) out.emplace_back(st->text(0));
    return out;
  }

  // A first index built by `writers` writers, each into a file of its own.
  std::shared_ptr<SearchState> build(const std::string& index_dir, size_t writers) {
    auto lock = lock_index_folder(index_dir);
    EXPECT_TRUE(lock) << lock.error();
    if (!lock) return nullptr;
    auto s = build_brain_index(*lock, index_dir, notes, nullptr, writers);
    EXPECT_TRUE(s) << s.error();
    return s ? *s : nullptr;
  }

  static std::vector<std::string> reader_order(SearchState& s, const std::string& expr, int limit) {
    auto docs = s.reader.top_documents(expr, limit);
    EXPECT_TRUE(docs) << docs.error();
    std::vector<std::string> out;
    for (const auto& d : docs.value_or(std::vector<StoredDocument>{})) out.push_back(d.path);
    return out;
  }
};


TEST_F(RankTest, KeepsTheBestRowsAsBm25RanksThem) {
  write_notes(300);
  auto s = open_search_state(index, notes);
  ASSERT_TRUE(s) << s.error();
  auto db = Database::open((*s)->index_path, SQLITE_OPEN_READONLY);
  RankState state;
  ASSERT_TRUE(register_rank_functions(*db, &state));
  auto keep = db->prepare(
      "SELECT count(*) FROM documents_fts WHERE documents_fts MATCH ?1 AND fts_keep_best(documents_fts)");
  auto plain = db->prepare(
      "SELECT rowid, bm25(documents_fts) FROM documents_fts WHERE documents_fts MATCH ?1 "
      "ORDER BY bm25(documents_fts), rowid LIMIT ?2");
  ASSERT_TRUE(keep && plain);
  // A query of one phrase is ranked without its idf, which scales every score alike; the
  // scores of the others are bm25()'s own, to the last bit.
  const std::set<std::string> one_phrase = {"budget", "review", "\"budget review\"", "section:work",
                                            "filename:n0007", "cafe", "安装", "如何安装", "명령"};
  // The second round reads the row sizes held by the first.
  for (int round = 0; round < 2; ++round) {
    for (const auto& q : kQueries) {
      for (size_t limit : {1, 7, 1000}) {
        std::string expr = fts(q);  // bound without a copy
        state.keep = limit;
        keep->bind(1, expr);
        auto done = keep->step();
        ASSERT_TRUE(done) << done.error();
        keep->reset();
        std::vector<KeptRow> kept = state.take_best();
        plain->bind(1, expr).bind(2, static_cast<int64_t>(limit));
        std::vector<KeptRow> want;
        while (plain->step().value_or(false)) want.push_back({plain->real(1), plain->int64(0)});
        plain->reset();
        ASSERT_FALSE(want.empty()) << q;
        ASSERT_EQ(kept.size(), want.size()) << q << ", best " << limit;
        for (size_t k = 0; k < kept.size(); ++k) {
          EXPECT_EQ(kept[k].rowid, want[k].rowid) << q << ", best " << limit << ", row " << k;
          if (!one_phrase.count(q)) {
            EXPECT_EQ(kept[k].score, want[k].score) << q << " row " << kept[k].rowid;
          }
        }
      }
    }
  }
}

TEST_F(RankTest, ReaderRanksInPartsAsOnePlainQueryDoes) {
  // Enough rows for the reader to rank in several parts, most of them tied with others.
  write_notes(9000);
  auto s = build(index, 1);
  ASSERT_TRUE(s);
  auto& st = *s;
  auto same_orders = [&](const char* when) {
    for (const auto& q : kQueries)
      for (int limit : {20, 5000})
        EXPECT_EQ(reader_order(st, fts(q), limit), plain_order(st.index_path, fts(q), limit))
            << when << ": " << q << ", best " << limit;
  };
  same_orders("rebuilt");
  // The newest rows removed and other notes added after the reader has held row sizes:
  // the new rows must not pick up the sizes held for the ids of the removed ones.
  std::vector<std::string> newest;
  {
    auto db = Database::open(st.index_path, SQLITE_OPEN_READONLY);
    auto q = db->prepare("SELECT path FROM documents ORDER BY id DESC LIMIT 100");
    while (q->step().value_or(false)) newest.emplace_back(q->text(0));
  }
  {
    std::lock_guard lock(st.writer_mutex);
    for (const auto& p : newest) ASSERT_TRUE(st.writer.delete_path(p));
    ASSERT_TRUE(st.writer.commit());
    for (int k = 0; k < 30; ++k) {
      std::string p = note("later/m" + std::to_string(k) + ".md", "budget review plan, then more words " + std::string(k, 'x'));
      ASSERT_TRUE(index_note_file(st.writer, p, notes));
    }
    ASSERT_TRUE(st.writer.commit());
  }
  same_orders("changed");
}

TEST_F(RankTest, IndexInPartsRanksAsOneWriterDoes) {
  write_notes(3000);
  // Past the moment in which a note's stamp proves nothing: both kept indexes then read
  // again only what changed, and give the same rows new ids.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  auto parts = build(index, 4);
  auto one = build(base + "/one-index", 1);
  ASSERT_TRUE(parts && one);
  ASSERT_EQ(parts->writer.parts(), 4u);
  ASSERT_TRUE(fs::exists(part_file_path(parts->index_path, 3)));
  auto same_orders = [&](const char* when) {
    for (const auto& q : kQueries)
      for (int limit : {20, 5000})
        EXPECT_EQ(reader_order(*parts, fts(q), limit), reader_order(*one, fts(q), limit))
            << when << ": " << q << ", best " << limit;
  };
  same_orders("built");

  // The same changes through each writer: rows of every part removed, notes added again
  // and new ones added (they go to the first file, after every row of every part).
  std::vector<std::string> changed;
  for (size_t k = 0; k < 3000; k += 97) changed.push_back(notes + "/" + note_name(k));
  for (int k = 0; k < 30; ++k)
    changed.push_back(note("later/m" + std::to_string(k) + ".md", "budget review plan, then " + std::string(k, 'x')));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // both writers read them with proving stamps
  for (auto* st : {parts.get(), one.get()}) {
    std::lock_guard lock(st->writer_mutex);
    for (size_t k = 0; k < changed.size(); ++k) {
      if (k % 2) ASSERT_TRUE(st->writer.delete_path(changed[k]));
      else ASSERT_TRUE(index_note_file(st->writer, changed[k], notes));
    }
    ASSERT_TRUE(st->writer.commit());
  }
  same_orders("changed");

  // Kept and brought up to date at the next open, as the app's next start does.
  parts.reset();
  one.reset();
  fs::remove(notes + "/home/n0000.md");
  note("later/m0.md", "review review review");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  auto kept_parts = open_search_state(index, notes);
  auto kept_one = open_search_state(base + "/one-index", notes);
  ASSERT_TRUE(kept_parts && kept_one);
  EXPECT_FALSE((*kept_parts)->opening.rebuilt);
  EXPECT_EQ((*kept_parts)->writer.parts(), 4u);
  parts = *kept_parts;
  one = *kept_one;
  same_orders("kept");
}

TEST_F(RankTest, ReaderNeverMixesTwoCommits) {
  // Every commit moves notes to new rows; a search that took some parts from one commit
  // and some from the next would count a moved note twice or not at all. Parts of the row
  // range of one file, and files of an index in parts, alike.
  const size_t count = 6000;
  std::vector<std::string> paths;
  for (size_t k = 0; k < count; ++k) paths.push_back(note("n" + std::to_string(k) + ".md", "alpha"));
  for (size_t writers : {size_t{1}, size_t{3}}) {
    SCOPED_TRACE(std::to_string(writers) + " writers");
    auto s = build(base + "/index-" + std::to_string(writers), writers);
    ASSERT_TRUE(s);
    auto& st = *s;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      for (size_t k = 0; !stop; ++k) {
        std::lock_guard lock(st.writer_mutex);
        for (size_t j = 0; j < 20; ++j)
          ASSERT_TRUE(index_note_file(st.writer, paths[(k * 20 + j) * 7919 % count], notes));
        ASSERT_TRUE(st.writer.commit());
      }
    });
    std::string expr = fts("alpha");
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
         std::chrono::steady_clock::now() < until;) {
      auto docs = st.reader.top_documents(expr, 2 * count);
      ASSERT_TRUE(docs) << docs.error();
      std::set<std::string> seen;
      for (const auto& d : *docs) seen.insert(d.path);
      ASSERT_EQ(docs->size(), count);
      ASSERT_EQ(seen.size(), count);
    }
    stop = true;
    writer.join();
  }
}

}  // namespace
}  // namespace quillery::search
