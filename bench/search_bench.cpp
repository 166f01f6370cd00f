// Full-text search figures over a generated brain (10,000 notes, ~30 MB by default):
//  - the floors: finding every note and reading it on 8 threads, with nothing indexed; a
//    plain FTS5 build of the same notes with the index's schema, on one thread; and the
//    same build by 4 threads, each into a file of its own (the first start's floor);
//  - opening the index: warm over an unchanged brain, after 100 notes changed, a first
//    start with no index, and a switch to another brain and back (both kept);
//  - search_notes median and 95th percentile over 60 fixed queries (10 of them in Chinese,
//    Japanese and Korean, which 5% of the notes hold), and over queries whose
//    words occur in more than half of the notes (ranking then reads every match); and a
//    check that both lists rank, in an index built in parts, as one plain FTS5 query ranks
//    them in an index built by one writer;
//  - the time from a note's save to its first hit through the watcher.
// Usage: search_bench [--runs N] [--notes N] [--bytes N] [--warm-only]
//        search_bench --first-start DIR | --plain-build DIR | --four-files DIR
//        search_bench --search DIR [--index DIR] [--each]
//   --warm-only: only the floor and the warm start (for very large brains).
//   The last two build one index over the brain in DIR (made by make_brain), as a first
//   start or as the plain build, and end: run under /usr/bin/time -v for the peak memory of each.
//   --search: the search_notes figures alone, over an index of the brain in DIR built first;
//   with --index, the index is kept in that folder (a later run opens it warm); with --each,
//   each query's median is printed too, slowest first (for profiling, as under callgrind).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gen_brain.h"
#include "platform/fs.h"
#include "search/active_search.h"
#include "search/index_watcher.h"
#include "search/query_parser.h"
#include "search/search_command.h"

namespace {

using Clock = std::chrono::steady_clock;
using quillery::search::SearchState;
namespace fs = std::filesystem;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Past the moment in which a change could leave a file's stat as it was, so that every
// figure measures what it names.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

// Lists the notes (hidden folders skipped) and reads each whole on 8 threads.
double parallel_read_ms(const std::string& root) {
  auto t = Clock::now();
  std::vector<std::string> files;
  std::vector<std::string> dirs = {root};
  while (!dirs.empty()) {
    std::string d = std::move(dirs.back());
    dirs.pop_back();
    DIR* dir = ::opendir(d.c_str());
    if (!dir) continue;
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::string p = d + "/" + e->d_name;
      if (e->d_type == DT_DIR) dirs.push_back(std::move(p));
      else if (p.ends_with(".md")) files.push_back(std::move(p));
    }
    ::closedir(dir);
  }
  std::atomic<std::size_t> next{0}, bytes{0};
  std::vector<std::thread> pool;
  for (int k = 0; k < 8; ++k)
    pool.emplace_back([&] {
      char buf[64 * 1024];
      for (std::size_t i; (i = next++) < files.size();) {
        int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes += static_cast<std::size_t>(n);
        ::close(fd);
      }
    });
  for (auto& th : pool) th.join();
  return ms_since(t);
}

std::vector<std::string> note_files(const std::string& root);

// One transaction, one thread: each note of files[from, to) read, then added to the
// index's tables in a new database file.
void plain_build(const std::string& root, const std::vector<std::string>& files, size_t from, size_t to,
                 const std::string& db_path) {
  namespace search = quillery::search;
  search::remove_database_files(db_path);
  auto db = search::Database::open(db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) die(db.error());
  auto must = [](const quillery::Result<void>& r) {
    if (!r) die(r.error());
  };
  must(db->exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"));
  must(db->exec(std::string(search::index_schema())));
  must(db->exec("BEGIN"));
  auto doc = db->prepare(
      "INSERT INTO documents(path, filename, section, content, size, mtime_ns, ctime_ns, inode, checked_ns) "
      "VALUES(?1, ?2, ?3, ?4, 0, 0, 0, 0, 0)");
  auto fts = db->prepare("INSERT INTO documents_fts(rowid, path, filename, section, content) VALUES(?1, ?2, ?3, ?4, ?5)");
  if (!doc || !fts) die("prepare failed");
  for (size_t i = from; i < to; ++i) {
    std::ifstream in(files[i], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto d = search::make_document(files[i], root, std::move(text));
    doc->bind(1, d.path).bind(2, d.filename).bind(3, d.section).bind(4, d.content);
    if (!doc->step()) die(db->error());
    doc->reset();
    std::string token = search::path_token(d.path);
    fts->bind(1, db->last_insert_rowid()).bind(2, token).bind(3, d.filename).bind(4, d.section).bind(5, d.content);
    if (!fts->step()) die(db->error());
    fts->reset();
  }
  must(db->exec("COMMIT"));
}

double plain_build_ms(const std::string& root, const std::string& db_path) {
  auto t = Clock::now();
  auto files = note_files(root);
  plain_build(root, files, 0, files.size(), db_path);
  return ms_since(t);
}

// The same by 4 threads, each reading a quarter of the notes into a file of its own.
double four_files_ms(const std::string& root, const std::string& dir) {
  auto t = Clock::now();
  auto files = note_files(root);
  auto file = [&](size_t k) { return dir + "/four-" + std::to_string(k) + ".sqlite3"; };
  std::vector<std::thread> threads;
  for (size_t k = 0; k < 4; ++k)
    threads.emplace_back([&, k] { plain_build(root, files, files.size() * k / 4, files.size() * (k + 1) / 4, file(k)); });
  for (auto& th : threads) th.join();
  double ms = ms_since(t);
  for (size_t k = 0; k < 4; ++k) quillery::search::remove_database_files(file(k));
  return ms;
}

std::shared_ptr<SearchState> timed_open(const std::string& index, const std::string& notes, double& ms) {
  auto t = Clock::now();
  auto s = quillery::search::open_search_state(index, notes);
  ms = ms_since(t);
  if (!s) die(s.error());
  return *s;
}

// Scripts written without spaces, and Korean words with the particles that follow them.
std::vector<std::string> cjk_queries() {
  return {"安装", "文件", "服务器", "如何安装", "的", "ディレクトリ", "インストール", "設定を確認", "명령", "설정"};
}

std::vector<std::string> queries() {
  const auto& vocab = quillery::bench::vocabulary();
  std::vector<std::string> q = {
      // topic words, frequent to rare
      "meeting", "budget", "roadmap", "invoice", "hotel", "recipe", "latency", "mortgage", "thesis",
      "postmortem", "renovation", "passport", "pronunciation", "café", "İstanbul",
      // names
      "Maya", "Müller", "Tanaka", "García", "Okafor",
      // phrases
      "\"follow up\"", "\"action item\"", "\"next week\"", "\"budget review\"", "\"design review\"",
      // several words
      "hotel flight", "sprint retro", "tax insurance", "coffee morning", "bug fix",
      // operators and fields
      "+budget -draft", "meeting AND agenda", "section:work", "filename:plan", "roadmap NOT launch",
      // folding and other scripts
      "cafe", "munchen", "東京", "москва", "Ζεύς",
  };
  for (auto& c : cjk_queries()) q.push_back(std::move(c));
  // rare words from the long tail
  for (std::size_t k = 0; q.size() < 60; ++k) q.push_back(vocab[300 + 370 * k]);
  return q;
}

// Words of at least 3 bytes found in more than half of the notes, and pairs of them.
std::vector<std::string> common_queries(SearchState& state, std::size_t notes) {
  std::vector<std::string> words;
  for (const auto& w : quillery::bench::vocabulary()) {
    if (words.size() >= 12) break;
    if (w.size() < 3) continue;
    auto parsed = quillery::search::parse_query(w);
    if (!parsed || !parsed->expression) continue;
    auto docs = state.reader.top_documents(*parsed->expression, static_cast<int>(notes));
    if (docs && docs->size() * 2 > notes) words.push_back(w);
  }
  std::vector<std::string> q = words;
  for (std::size_t k = 0; k + 1 < words.size(); k += 2) q.push_back(words[k] + " " + words[k + 1]);
  return q;
}

void search_figures(const char* label, const std::vector<std::string>& qs, SearchState& state, int runs,
                    bool each = false) {
  std::vector<double> times, cold;
  std::vector<std::vector<double>> by_query(qs.size());
  std::size_t total_hits = 0;
  for (int round = 0; round < 1 + runs; ++round) {
    for (std::size_t i = 0; i < qs.size(); ++i) {
      const auto& q = qs[i];
      auto t = Clock::now();
      auto hits = quillery::search::search_notes(q, state);
      double ms = ms_since(t);
      if (!hits) die("query " + q + ": " + hits.error());
      if (round == 0) {
        total_hits += hits->size();
        cold.push_back(ms);
        continue;  // warm-up
      }
      times.push_back(ms);
      by_query[i].push_back(ms);
    }
  }
  std::printf("search_notes, %s: %zu queries x %d rounds, median %.2f ms, p95 %.2f ms, max %.2f ms (%zu hits per round)\n",
              label, qs.size(), runs, percentile(times, 0.5), percentile(times, 0.95),
              *std::max_element(times.begin(), times.end()), total_hits);
  std::printf("  first round (each query's first run): median %.2f ms, max %.2f ms\n", percentile(cold, 0.5),
              *std::max_element(cold.begin(), cold.end()));
  if (!each) return;
  std::vector<std::pair<double, std::string>> medians;
  for (std::size_t i = 0; i < qs.size(); ++i) medians.emplace_back(percentile(by_query[i], 0.5), qs[i]);
  std::sort(medians.rbegin(), medians.rend());
  for (const auto& [ms, q] : medians) std::printf("  %8.2f ms  %s\n", ms, q.c_str());
}

// Dies unless a fresh index in parts ranks exactly as one plain FTS5 query over an index
// built by one writer does.
void check_order(const std::vector<std::string>& qs, const std::string& notes, const std::string& base) {
  namespace search = quillery::search;
  auto build = [&](const std::string& dir, size_t writers) {
    auto lock = search::lock_index_folder(dir);
    if (!lock) die(lock.error());
    auto s = search::build_brain_index(*lock, dir, notes, nullptr, writers);
    if (!s) die(s.error());
    return *s;
  };
  auto parts = build(base + "/order-parts", 0);
  auto one = build(base + "/order-one", 1);
  auto db = search::Database::open(one->index_path, SQLITE_OPEN_READONLY);
  if (!db) die(db.error());
  auto plain = db->prepare(
      "SELECT d.path FROM documents_fts f JOIN documents d ON d.id = f.rowid "
      "WHERE documents_fts MATCH ?1 ORDER BY f.rank LIMIT 20");
  if (!plain) die(plain.error());
  for (const auto& q : qs) {
    auto parsed = search::parse_query(q);
    if (!parsed || !parsed->expression) continue;
    const std::string& expr = *parsed->expression;
    std::vector<std::string> want, got;
    plain->bind(1, expr);
    while (plain->step().value_or(false)) want.emplace_back(plain->text(0));
    plain->reset();
    auto docs = parts->reader.top_documents(expr, 20);
    if (!docs) die(docs.error());
    for (const auto& d : *docs) got.push_back(d.path);
    if (got != want) die("ranking differs from a plain FTS5 query for " + q);
  }
  std::printf("ranking: an index in %zu files ranks as one plain FTS5 query over one file, over %zu queries\n",
              parts->writer.parts(), qs.size());
  parts.reset();
  one.reset();
  quillery::bench::remove_tree(base + "/order-parts");
  quillery::bench::remove_tree(base + "/order-one");
}

// Appends a line to `count` notes, starting at the `from`th one (in a stable order).
void change_notes(const std::vector<std::string>& all, std::size_t from, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    std::ofstream(all[(from + k) % all.size()], std::ios::app) << "\nchanged again, zqxchanged" << from << "\n";
  }
}

std::vector<std::string> note_files(const std::string& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().front() == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && it->path().extension() == ".md") out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool warm_only = false, each = false;
  quillery::bench::BrainOptions options;
  options.cjk_share = 0.05;
  std::string first_start, plain_build, four_files, search_only, kept_index;
  for (int k = 1; k < argc; ++k) {
    if (!std::strcmp(argv[k], "--first-start") && k + 1 < argc) first_start = argv[++k];
    else if (!std::strcmp(argv[k], "--plain-build") && k + 1 < argc) plain_build = argv[++k];
    else if (!std::strcmp(argv[k], "--four-files") && k + 1 < argc) four_files = argv[++k];
    else if (!std::strcmp(argv[k], "--search") && k + 1 < argc) search_only = argv[++k];
    else if (!std::strcmp(argv[k], "--index") && k + 1 < argc) kept_index = argv[++k];
    else if (!std::strcmp(argv[k], "--each")) each = true;
    else if (!std::strcmp(argv[k], "--runs") && k + 1 < argc) runs = std::max(1, std::atoi(argv[++k]));
    else if (!std::strcmp(argv[k], "--notes") && k + 1 < argc) options.notes = std::strtoul(argv[++k], nullptr, 10);
    else if (!std::strcmp(argv[k], "--bytes") && k + 1 < argc) options.target_bytes = std::strtoul(argv[++k], nullptr, 10);
    else if (!std::strcmp(argv[k], "--warm-only")) warm_only = true;
    else {
      std::fprintf(stderr, "usage: %s [--runs N] [--notes N] [--bytes N] [--warm-only]\n", argv[0]);
      return 2;
    }
  }
  if (!search_only.empty()) {
    std::string dir = kept_index.empty() ? quillery::bench::make_temp_dir("quillery-search-bench-index") : kept_index;
    double ms = 0;
    auto state = timed_open(dir, search_only, ms);
    std::printf("index of %s: %zu files, %s in %.0f ms\n", search_only.c_str(), state->writer.parts(),
                state->opening.rebuilt ? "built" : "opened", ms);
    size_t notes = note_files(search_only).size();
    auto common = common_queries(*state, notes);
    search_figures("60 fixed queries, 10 of them CJK (goal: p95 under 20 ms at 100,000 notes)", queries(), *state, runs,
                   each);
    search_figures("words in over half the notes", common, *state, runs, each);
    state.reset();
    if (kept_index.empty()) quillery::bench::remove_tree(dir);
    return 0;
  }
  if (!first_start.empty() || !plain_build.empty() || !four_files.empty()) {
    std::string dir = quillery::bench::make_temp_dir("quillery-search-bench-index");
    double ms = 0;
    if (!first_start.empty()) {
      timed_open(dir, first_start, ms);
      std::printf("first start, no index: %.0f ms\n", ms);
    } else if (!four_files.empty()) {
      ms = four_files_ms(four_files, dir);
      std::printf("FTS5 build by 4 threads into 4 files: %.0f ms\n", ms);
    } else {
      ms = plain_build_ms(plain_build, dir + "/plain.sqlite3");
      std::printf("plain FTS5 build, one thread: %.0f ms\n", ms);
    }
    quillery::bench::remove_tree(dir);
    return 0;
  }

  std::string base = quillery::bench::make_temp_dir("quillery-search-bench");
  std::string notes = base + "/notes", index = base + "/index";
  auto brain = quillery::bench::generate_brain(notes, options);
  std::printf("brain: %zu notes, %.1f MB\n", brain.notes, static_cast<double>(brain.bytes) / 1e6);

  std::vector<double> floor;
  for (int r = 0; r < runs + 1; ++r) {
    double ms = parallel_read_ms(notes);
    if (r > 0) floor.push_back(ms);  // the first run warms the page cache
  }
  double floor_ms = percentile(floor, 0.5);
  std::printf("floor (list and read every note on 8 threads): median %.1f ms\n", floor_ms);

  // Each first start beside a plain build, so that both meet the same load of the machine.
  std::vector<double> first, plain, four;
  std::shared_ptr<SearchState> state;
  for (int r = 0; r < (warm_only ? 1 : runs); ++r) {
    state.reset();
    fs::remove_all(index);
    double ms;
    state = timed_open(index, notes, ms);
    first.push_back(ms);
    plain.push_back(plain_build_ms(notes, base + "/plain.sqlite3"));
    four.push_back(four_files_ms(notes, base));
  }
  settle();
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((base + "/plain.sqlite3" + suffix).c_str());
  std::printf("plain FTS5 build with the index's schema, one thread: median %.0f ms\n", percentile(plain, 0.5));
  std::printf("FTS5 build by 4 threads into 4 files (floor of the first start): median %.0f ms\n",
              percentile(four, 0.5));
  std::printf("first start, no index, %zu files: median %.0f ms (%.2fx the 4-file floor, %.2fx plain build, %.1fx read floor)\n",
              state->writer.parts(), percentile(first, 0.5), percentile(first, 0.5) / percentile(four, 0.5),
              percentile(first, 0.5) / percentile(plain, 0.5), percentile(first, 0.5) / floor_ms);

  std::vector<double> warm;
  for (int r = 0; r < runs; ++r) {
    state.reset();
    double ms;
    state = timed_open(index, notes, ms);
    if (state->opening.rebuilt || state->opening.read != 0) die("a warm start read notes");
    warm.push_back(ms);
  }
  std::printf("warm start, unchanged: median %.1f ms (%.2fx floor)\n", percentile(warm, 0.5),
              percentile(warm, 0.5) / floor_ms);
  if (warm_only) {
    state.reset();
    quillery::bench::remove_tree(base);
    return 0;
  }

  auto files = note_files(notes);
  std::vector<double> changed;
  for (int r = 0; r < runs; ++r) {
    state.reset();
    change_notes(files, static_cast<std::size_t>(r) * 100, 100);
    settle();
    double ms;
    state = timed_open(index, notes, ms);
    if (state->opening.read != 100) die("expected 100 notes read, got " + std::to_string(state->opening.read));
    changed.push_back(ms);
  }
  settle();
  std::printf("start after 100 notes changed: median %.1f ms (%.2fx floor)\n", percentile(changed, 0.5),
              percentile(changed, 0.5) / floor_ms);

  auto fixed = queries();
  auto common = common_queries(*state, brain.notes);
  {
    // A fresh reader, so that the first round of each list shows what a first search costs.
    state.reset();
    double ms;
    state = timed_open(index, notes, ms);
  }
  search_figures("60 fixed queries, 10 of them CJK", fixed, *state, runs);
  search_figures("the 10 CJK queries alone", cjk_queries(), *state, runs);
  search_figures("words in over half the notes", common, *state, runs);
  {
    auto both = fixed;
    both.insert(both.end(), common.begin(), common.end());
    check_order(both, notes, base);
  }

  // A second brain of the same size; both indexes kept, so each switch brings one up to date.
  state.reset();
  std::string other = base + "/other";
  options.seed += 1;
  quillery::bench::generate_brain(other, options);
  settle();
  auto active = quillery::search::ActiveSearch::start(index, notes);
  if (!active) die(active.error());
  auto settled = [&] {
    if (!(*active)->wait_until_settled(std::chrono::minutes(5))) die("an open did not end");
  };
  settled();
  // The switch itself returns at once; these figures are the time until the index is ready.
  auto t = Clock::now();
  (*active)->follow(other);
  settled();
  double first_switch = ms_since(t);
  settle();
  std::vector<double> switches;
  for (int r = 0; r < 2 * runs; ++r) {
    t = Clock::now();
    (*active)->follow(r % 2 ? other : notes);
    settled();
    switches.push_back(ms_since(t));
  }
  std::printf("switch of brain, until ready: to a brain without an index %.0f ms; between kept ones median %.1f ms\n",
              first_switch, percentile(switches, 0.5));
  (*active)->follow(notes);
  settled();

  // The watcher of the brain switched to last (the first one).
  std::vector<double> save_to_hit;
  for (int r = 0; r < runs; ++r) {
    std::string word = "zqxbench" + std::to_string(r) + "word";
    std::string p = brain.sections[0].path + "/bench-save-" + std::to_string(r) + ".md";
    t = Clock::now();
    if (auto w = quillery::platform::write_file_atomic(p, "# Saved\n\nA note with " + word + "\n"); !w) die(w.error());
    bool hit = false;
    while (!hit && ms_since(t) < 10'000) {
      auto state = (*active)->current();
      if (!state) die(state.error());
      auto hits = quillery::search::search_notes(word, **state);
      hit = hits && !hits->empty();
      if (!hit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!hit) die("save of " + p + " not found within 10 s");
    save_to_hit.push_back(ms_since(t));
  }
  std::printf("save to hit: median %.0f ms, max %.0f ms over %d saves (debounce 500 ms)\n",
              percentile(save_to_hit, 0.5), *std::max_element(save_to_hit.begin(), save_to_hit.end()), runs);

  active->reset();
  quillery::bench::remove_tree(base);
  return 0;
}
