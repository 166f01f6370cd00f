// Load on a generated brain (10,000 notes by default): 8 threads call search_notes and write_note
// for 60 s while the index watcher runs. Prints the rates and latencies, and the three figures
// that must be zero: errors, lost writes (a note on disk that is not its last answered write),
// and written words that the search never finds after the watcher's debounce. Each write puts a
// word of its own into a note; unless the note is written again first, its writer searches for
// the word 600 ms after the write (the 500 ms debounce and a little), and again every 100 ms,
// up to 10 s, until it is there. At the end the word that each note's last write replaced must
// be gone from the index.
// Usage: load_bench [--seconds N] [--threads N] [--notes N] [--bytes N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gen_brain.h"
#include "notes/front_matter.h"
#include "notes/note_commands.h"
#include "notes/note_listing.h"
#include "platform/fs.h"
#include "search/index_watcher.h"
#include "search/search_command.h"

namespace {

using Clock = std::chrono::steady_clock;
using quillery::search::SearchState;

constexpr auto kFirstCheck = std::chrono::milliseconds(600);  // the watcher's 500 ms debounce, and a little
constexpr auto kRecheck = std::chrono::milliseconds(100);
constexpr auto kGiveUp = std::chrono::seconds(10);

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct Note {
  std::string path;
  std::string base;      // the body as generated
  std::string word;      // the word of the last answered write, empty when never written
  std::string previous;  // the word that write replaced
  int generation = 0;
};

std::string content_of(const Note& n, const std::string& word) { return n.base + "\n\nlast edit " + word + "\n"; }

bool found(SearchState& state, const std::string& word, const std::string& path, std::string& error) {
  auto hits = quillery::search::search_notes(word, state);
  if (!hits) {
    error = hits.error();
    return false;
  }
  return std::any_of(hits->begin(), hits->end(), [&](const auto& h) { return h.path == path; });
}

struct Figures {
  std::mutex lock;
  std::vector<double> write_ms, search_ms, found_after_ms;
  std::vector<std::string> errors;
  std::size_t superseded = 0, found_first = 0, found_later = 0, never = 0;

  void error(std::string text) {
    std::lock_guard g(lock);
    errors.push_back(std::move(text));
  }
};

struct Check {
  std::size_t note;
  int generation;
  Clock::time_point written, due;
  bool first = true;
  bool operator>(const Check& o) const { return due > o.due; }
};

void worker(int index, std::vector<Note>& notes, const std::vector<std::size_t>& mine, SearchState& state,
            Clock::time_point end, Figures& figures) {
  std::mt19937_64 rng(1000 + static_cast<std::uint64_t>(index));
  const auto& vocab = quillery::bench::vocabulary();
  std::vector<double> write_ms, search_ms, found_after_ms;
  std::priority_queue<Check, std::vector<Check>, std::greater<>> checks;
  std::size_t superseded = 0, found_first = 0, found_later = 0, never = 0, seq = 0;
  std::string error;

  auto check = [&](const Check& c) -> bool {  // true when settled
    const Note& n = notes[c.note];
    if (n.generation != c.generation) {
      ++superseded;
      return true;
    }
    auto t = Clock::now();
    bool hit = found(state, n.word, n.path, error);
    search_ms.push_back(ms(Clock::now() - t));
    if (!error.empty()) figures.error("search_notes " + n.word + ": " + std::exchange(error, ""));
    if (hit) {
      ++(c.first ? found_first : found_later);
      found_after_ms.push_back(ms(Clock::now() - c.written));
      return true;
    }
    if (Clock::now() - c.written > kGiveUp) {
      ++never;
      figures.error("never found: " + n.word + " in " + n.path);
      return true;
    }
    return false;
  };

  while (Clock::now() < end) {
    if (!checks.empty() && Clock::now() >= checks.top().due) {
      Check c = checks.top();
      checks.pop();
      if (!check(c)) checks.push({c.note, c.generation, c.written, Clock::now() + kRecheck, false});
      continue;
    }
    if (rng() % 3 == 0) {
      std::size_t k = mine[rng() % mine.size()];
      Note& n = notes[k];
      std::string word = "zqload" + std::to_string(index) + "w" + std::to_string(seq++);
      auto t = Clock::now();
      auto r = quillery::notes::write_note(n.path, content_of(n, word));
      write_ms.push_back(ms(Clock::now() - t));
      if (!r) {
        figures.error("write_note " + n.path + ": " + r.error());
        continue;
      }
      n.previous = n.word.empty() ? n.previous : n.word;
      n.word = word;
      auto now = Clock::now();
      checks.push({k, ++n.generation, now, now + kFirstCheck});
    } else {
      const std::string& q = vocab[std::min<std::size_t>(vocab.size() - 1, rng() % 2000)];
      auto t = Clock::now();
      auto hits = quillery::search::search_notes(q, state);
      search_ms.push_back(ms(Clock::now() - t));
      if (!hits) figures.error("search_notes " + q + ": " + hits.error());
    }
  }
  // What is still waiting is checked after the run, by the same rules.
  while (!checks.empty()) {
    Check c = checks.top();
    checks.pop();
    std::this_thread::sleep_until(c.due);
    if (!check(c)) checks.push({c.note, c.generation, c.written, Clock::now() + kRecheck, false});
  }

  std::lock_guard g(figures.lock);
  figures.write_ms.insert(figures.write_ms.end(), write_ms.begin(), write_ms.end());
  figures.search_ms.insert(figures.search_ms.end(), search_ms.begin(), search_ms.end());
  figures.found_after_ms.insert(figures.found_after_ms.end(), found_after_ms.begin(), found_after_ms.end());
  figures.superseded += superseded;
  figures.found_first += found_first;
  figures.found_later += found_later;
  figures.never += never;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60, threads = 8;
  quillery::bench::BrainOptions options;
  for (int k = 1; k < argc; ++k) {
    if (!std::strcmp(argv[k], "--seconds") && k + 1 < argc) seconds = std::max(1, std::atoi(argv[++k]));
    else if (!std::strcmp(argv[k], "--threads") && k + 1 < argc) threads = std::max(1, std::atoi(argv[++k]));
    else if (!std::strcmp(argv[k], "--notes") && k + 1 < argc) options.notes = std::strtoul(argv[++k], nullptr, 10);
    else if (!std::strcmp(argv[k], "--bytes") && k + 1 < argc) options.target_bytes = std::strtoul(argv[++k], nullptr, 10);
    else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--threads N] [--notes N] [--bytes N]\n", argv[0]);
      return 2;
    }
  }

  std::string base = quillery::bench::make_temp_dir("quillery-load-bench");
  std::string root = base + "/notes", index = base + "/index";
  auto brain = quillery::bench::generate_brain(root, options);
  auto t = Clock::now();
  auto opened = quillery::search::open_search_state(index, root);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  std::shared_ptr<SearchState> state = *opened;
  std::printf("brain: %zu notes, %.1f MB; index built in %.0f ms\n", brain.notes, static_cast<double>(brain.bytes) / 1e6,
              ms(Clock::now() - t));
  if (auto r = quillery::search::start_index_watcher(state, root, root); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }

  auto listed = quillery::notes::list_all_notes(root);
  if (!listed) {
    std::fprintf(stderr, "%s\n", listed.error().c_str());
    return 1;
  }
  std::vector<Note> notes;
  for (const auto& item : *listed) {
    auto text = quillery::platform::read_text_file(item.path);
    if (!text) continue;
    Note n;
    n.path = item.path;
    n.base = quillery::notes::split_front_matter(*text).body;
    notes.push_back(std::move(n));
  }
  std::vector<std::vector<std::size_t>> mine(static_cast<std::size_t>(threads));
  for (std::size_t k = 0; k < notes.size(); ++k) mine[k % mine.size()].push_back(k);

  Figures figures;
  const auto start = Clock::now(), end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> pool;
  for (int k = 0; k < threads; ++k)
    pool.emplace_back(worker, k, std::ref(notes), std::cref(mine[static_cast<std::size_t>(k)]), std::ref(*state), end,
                      std::ref(figures));
  for (auto& th : pool) th.join();

  // Lost writes: every note holds its last answered write. The index: each last word is found
  // (the threads saw to that) and each word it replaced is gone.
  std::size_t written = 0, lost = 0, stale = 0;
  for (const auto& n : notes) {
    if (n.word.empty()) continue;
    ++written;
    auto text = quillery::platform::read_text_file(n.path);
    if (!text || quillery::notes::split_front_matter(*text).body != content_of(n, n.word)) {
      ++lost;
      figures.error("lost write: " + n.path);
    }
    std::string error;
    if (!n.previous.empty() && found(*state, n.previous, n.path, error)) {
      ++stale;
      figures.error("replaced word still found: " + n.previous + " in " + n.path);
    }
    if (!error.empty()) figures.error("search_notes " + n.previous + ": " + error);
  }

  const double run_s = static_cast<double>(seconds);
  std::printf("load: %d threads for %d s: %zu writes (%.0f/s), %zu searches (%.0f/s)\n", threads, seconds,
              figures.write_ms.size(), static_cast<double>(figures.write_ms.size()) / run_s, figures.search_ms.size(),
              static_cast<double>(figures.search_ms.size()) / run_s);
  std::printf("write_note: median %.2f ms, p95 %.2f ms, max %.1f ms\n", percentile(figures.write_ms, 0.5),
              percentile(figures.write_ms, 0.95), percentile(figures.write_ms, 1));
  std::printf("search_notes: median %.2f ms, p95 %.2f ms, max %.1f ms\n", percentile(figures.search_ms, 0.5),
              percentile(figures.search_ms, 0.95), percentile(figures.search_ms, 1));
  std::printf("written words: %zu found %.0f ms after their write, %zu later (write to hit: median %.0f ms, max %.0f ms), "
              "%zu never; %zu written over before the check\n",
              figures.found_first, ms(kFirstCheck), figures.found_later,
              percentile(figures.found_after_ms, 0.5), percentile(figures.found_after_ms, 1), figures.never,
              figures.superseded);
  std::printf("lost writes: %zu of %zu notes written; replaced words still found: %zu\n", lost, written, stale);
  std::printf("errors: %zu\n", figures.errors.size());
  for (std::size_t k = 0; k < std::min<std::size_t>(figures.errors.size(), 10); ++k)
    std::printf("  %s\n", figures.errors[k].c_str());

  state.reset();
  quillery::bench::remove_tree(base);
  return figures.errors.empty() ? 0 : 1;
}
