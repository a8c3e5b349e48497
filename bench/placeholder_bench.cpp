// Placeholder detection throughput: hostile texts at 4 MiB and 64 MiB (the time ratio should stay
// near 16, i.e. linear), and ordinary UI strings beside one Python `re` pattern for printf
// placeholders over the same text, both sides building their lists of matches (the native side
// the spans that detect_placeholders turns into tuples, and also records holding their own
// strings).
// Usage: bench_placeholder_bench [python [ordinary]] (python defaults to $QUVEX_BENCH_PYTHON, else
// python3; "ordinary" skips the hostile texts).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "placeholder/placeholder.hpp"

using namespace quvex::placeholder;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string repeat(const std::string& unit, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() + unit.size() <= bytes) s += unit;
  return s;
}

PlaceholderOptions auto_options() {
  return build_placeholder_options(std::nullopt, std::nullopt, true, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt)
      .value();
}

PlaceholderOptions only(const char* syntax) {
  return build_placeholder_options(std::vector<std::string>{syntax}, std::nullopt, true,
                                   std::nullopt, std::nullopt, std::nullopt, std::nullopt)
      .value();
}

constexpr const char* kPlurals = "{n, plural, one {it's one, and there is more to it: ";
constexpr const char* kChoices = "{0,choice,0#none|1#it''s {1} of the ones that were asked for ";

PlaceholderOptions unlimited(const char* syntax) {
  PlaceholderOptions o = only(syntax);
  o.max_nesting = o.max_placeholder_bytes = o.max_occurrences = UINT64_MAX;
  return o;
}

struct Outcome {
  double seconds;
  std::string what;
};

Outcome time_detect(const std::string& text, const PlaceholderOptions& o) {
  auto t0 = std::chrono::steady_clock::now();
  auto r = detect_text_placeholders(text, o);
  double s = seconds_since(t0);
  std::string what = r.ok() ? std::to_string(r.value().size()) + " found"
                            : "error: " + placeholder_error_message(r.error());
  return {s, what};
}

// Writes and reads a buffer larger than any cache.
void evict_caches() {
  static std::vector<char> junk(256u << 20);
  for (std::size_t i = 0; i < junk.size(); i += 64) junk[i] = static_cast<char>(junk[i] + 1);
  volatile char sink = 0;
  for (std::size_t i = 0; i < junk.size(); i += 64) sink = sink + junk[i];
}

struct Hostile {
  const char* name;
  std::function<std::string(std::size_t)> make;
  PlaceholderOptions options;
};

}  // namespace

int main(int argc, char** argv) {
  const char* python = argc > 1 ? argv[1] : std::getenv("QUVEX_BENCH_PYTHON");
  if (!python) python = "python3";
  const bool hostile = !(argc > 2 && std::string(argv[2]) == "ordinary");
  constexpr std::size_t kSmall = 4u << 20, kLarge = 64u << 20;

  PlaceholderOptions many = auto_options();
  many.max_occurrences = UINT64_MAX;
  const std::string escaped_run = "{'" + repeat("\\{", 60000) + "}'}";
  const Hostile cases[] = {
      {"\"{{\" repeated", [](std::size_t n) { return repeat("{{", n); }, auto_options()},
      {"\"%(\" repeated, python-percent", [](std::size_t n) { return repeat("%(", n); }, only("python-percent")},
      {"\"%41\" repeated", [](std::size_t n) { return repeat("%41", n); }, auto_options()},
      {"\"a%41\" repeated", [](std::size_t n) { return repeat("a%41", n); }, auto_options()},
      {"\"/a%41\" repeated (address)", [](std::size_t n) { return repeat("/a%41", n); }, many},
      {"unclosed \"{{\" then text", [](std::size_t n) { return "{{" + repeat("x", n - 2); }, auto_options()},
      {"\"{{a\" repeated, max_nesting 2^64-1", [](std::size_t n) { return repeat("{{a", n); },
       [] { auto o = auto_options(); o.max_nesting = UINT64_MAX; return o; }()},
      {"escaped braces in quotes", [&](std::size_t n) { return repeat(escaped_run, n); }, many},
      // Sub-messages that never close, each tried again as an argument, without limits.
      {"unclosed ICU plurals, no limits", [](std::size_t n) { return repeat(kPlurals, n); },
       unlimited("icu-message-format-1")},
      {"unclosed Java choices, no limits", [](std::size_t n) { return repeat(kChoices, n); },
       unlimited("java-message-format")},
  };
  if (hostile)
    std::printf("%-40s %12s %12s %8s  %s\n", "hostile text", "4 MiB (s)", "64 MiB (s)", "ratio", "outcome at 64 MiB");
  for (const Hostile& h : cases) {
    if (!hostile) break;
    // Each text starts out of the caches, as the large one always is: otherwise a scan that runs
    // at memory speed shows the cache, not its growth.
    // Best of a few runs, as a scan of a fraction of a millisecond is at the mercy of the machine.
    auto timed = [&](const std::string& text) {
      Outcome best{1e9, ""};
      for (int run = 0; run < 3; ++run) {
        evict_caches();
        Outcome o = time_detect(text, h.options);
        if (o.seconds < best.seconds) best = o;
      }
      return best;
    };
    Outcome small = timed(h.make(kSmall));
    Outcome large = timed(h.make(kLarge));
    double ratio = small.seconds > 0 ? large.seconds / small.seconds : 0;
    std::printf("%-40s %12.4f %12.4f %8.1f  %s\n", h.name, small.seconds, large.seconds, ratio,
                large.what.c_str());
  }

  // Ordinary UI strings, one per line.
  const char* strings[] = {
      "Delete %d files?", "Hello, %s!", "{count} items selected", "Saved to %1",
      "Could not open \"%s\": %s", "Settings", "Are you sure you want to quit?",
      "%(name)s joined %(group)s", "Downloaded %.1f%% of %s", "Welcome back",
      "You have {unread} unread messages", "Page %1 of %2", "Cancel", "The file was saved.",
      "Retry in %d seconds (attempt %d of %d)", "Visit https://example.org/help?topic=a%20b",
  };
  std::string text;
  for (std::size_t i = 0; text.size() < (16u << 20); ++i) {
    text += strings[i % (sizeof strings / sizeof *strings)];
    text += '\n';
  }
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    lines.push_back(std::string_view(text).substr(at, nl - at));
    at = nl + 1;
  }
  const PlaceholderOptions defaults = auto_options();

  // Other work on the machine comes and goes, so the two sides take turns: each round runs every
  // native figure kRuns times, then the regex process, which runs each of its figures kRuns
  // times too. Every figure is its best over all rounds.
  constexpr int kRounds = 3, kRuns = 3;
  char path[] = "/tmp/quvex-placeholder-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::perror("temporary file");
    return 1;
  }
  close(fd);
  // The module built beside this program, for the same detection called from Python.
  std::string module_dir = "/nonexistent";
  {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      std::string exe(self, static_cast<std::size_t>(n));
      module_dir = exe.substr(0, exe.rfind('/')) + "/../python";
    }
  }
  // Two ways for the regex to build its list: findall (the group texts, no positions) and the
  // match objects of finditer (positions and texts, as the occurrence records have).
  const std::string cmd = std::string(python) +
                    " -c 'import re, sys, time\n"
                    "t = open(sys.argv[1], encoding=\"utf-8\").read()\n"
                    "p = re.compile(r\"%(?:\\((\\w+)\\))?(?:\\d+\\$)?[-+ #0]*(?:\\d+|\\*)?(?:\\.(?:\\d+|\\*))?[hlLqjzt]*[diouxXeEfFgGcrsaA%]\")\n"
                    "lines = t.split(\"\\n\")[:-1]\n"
                    "fa, fi = p.findall, p.finditer\n"
                    "def best(f):\n"
                    "    b = 1e9\n"
                    "    for _ in range(" + std::to_string(kRuns) + "):\n"
                    "        t0 = time.perf_counter(); n = f(); b = min(b, time.perf_counter() - t0)\n"
                    "    return b, n\n"
                    "r = [best(lambda: len(fa(t))), best(lambda: len(list(fi(t)))),\n"
                    "     best(lambda: sum([len(fa(x)) for x in lines])),\n"
                    "     best(lambda: sum([len(list(fi(x))) for x in lines]))]\n"
                    "try:\n"
                    "    sys.path.insert(0, sys.argv[2])\n"
                    "    from quvex._movaro import detect_placeholders as d\n"
                    "    r += [best(lambda: len(d(t, max_occurrences=1 << 40))),\n"
                    "          best(lambda: sum([len(d(x)) for x in lines]))]\n"
                    "except ImportError:\n"
                    "    r += [(-1.0, 0), (-1.0, 0)]\n"
                    "print(\" \".join(\"%r %d\" % x for x in r))' " + path + " " + module_dir;

  auto best_of = [&](double& best, auto&& run) {
    for (int i = 0; i < kRuns; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      run();
      best = std::min(best, seconds_since(t0));
    }
  };
  double best = 1e9, best_records = 1e9, best_scan = 1e9, best_sink = 1e9, best_lines = 1e9,
         best_line_records = 1e9;
  double re_s[6] = {1e9, 1e9, 1e9, 1e9, 1e9, 1e9};
  long re_n[6] = {};
  std::size_t found = 0, records = 0, line_found = 0, line_records = 0;
  struct Count final : OccurrenceSink {
    void accept(PlaceholderOccurrence&&) override {}
  } sink;
  // detect_placeholders keeps a short span list between calls.
  std::vector<OccurrenceSpan> line_spans, kept_spans;
  for (int round = 0; round < kRounds; ++round) {
    // What detect_placeholders runs without the GIL: the spans its tuples are made from. A list
    // this long is not kept between its calls, so each run starts with a fresh one.
    best_of(best, [&] {
      std::vector<OccurrenceSpan> spans;
      found = detect_placeholder_spans(text, many, spans).value();
    });
    best_of(best_records, [&] { records = detect_text_placeholders(text, many).value().size(); });
    // The scan alone: its spans go into a list kept from the run before, so no fresh memory.
    best_of(best_scan, [&] {
      if (!detect_placeholder_spans(text, many, kept_spans).ok()) std::abort();
    });
    // The scan handing each occurrence, as a record with its own strings, to a sink that keeps
    // nothing.
    best_of(best_sink, [&] {
      if (!visit_text_placeholders(text, many, sink).ok()) std::abort();
    });
    // The usual call: one UI string at a time.
    best_of(best_lines, [&] {
      std::size_t n = 0;
      for (std::string_view line : lines)
        n += detect_placeholder_spans(line, defaults, line_spans).value();
      line_found = n;
    });
    best_of(best_line_records, [&] {
      std::size_t n = 0;
      for (std::string_view line : lines) n += detect_text_placeholders(line, defaults).value().size();
      line_records = n;
    });

    FILE* pipe = popen(cmd.c_str(), "r");
    double got[6];
    if (!pipe || std::fscanf(pipe, "%lf %ld %lf %ld %lf %ld %lf %ld %lf %ld %lf %ld", &got[0], &re_n[0],
                             &got[1], &re_n[1], &got[2], &re_n[2], &got[3], &re_n[3], &got[4],
                             &re_n[4], &got[5], &re_n[5]) != 12) {
      std::fprintf(stderr, "could not run %s for the regex comparison\n", python);
      if (pipe) pclose(pipe);
      unlink(path);
      return 1;
    }
    pclose(pipe);
    for (int i = 0; i < 6; ++i) re_s[i] = std::min(re_s[i], got[i]);
  }
  unlink(path);

  std::printf("\nordinary text, %zu bytes, best of %d runs in %d rounds taken in turn with the regex\n",
              text.size(), kRuns * kRounds, kRounds);
  std::printf("auto-detection over the whole text: %.4f s (%.0f MB/s), %zu found\n", best,
              text.size() / best / 1e6, found);
  std::printf("the same with records holding their own strings: %.4f s (%.0f MB/s), %zu found\n",
              best_records, text.size() / best_records / 1e6, records);
  std::printf("the scan over the whole text into a list kept from the run before: %.4f s (%.0f MB/s)\n",
              best_scan, text.size() / best_scan / 1e6);
  std::printf("the scan handing records with their own strings to a sink: %.4f s (%.0f MB/s)\n",
              best_sink, text.size() / best_sink / 1e6);
  std::printf("the same text as %zu separate strings: %.4f s (%.0f MB/s), %zu found\n", lines.size(),
              best_lines, text.size() / best_lines / 1e6, line_found);
  std::printf("separate strings, records holding their own strings: %.4f s (%.0f MB/s), %zu found\n",
              best_line_records, text.size() / best_line_records / 1e6, line_records);
  std::printf("Python re printf pattern, whole text: findall %.4f s, finditer list %.4f s, %ld matches\n",
              re_s[0], re_s[1], re_n[1]);
  std::printf("Python re printf pattern, string by string: findall %.4f s, finditer lists %.4f s, %ld "
              "matches\n",
              re_s[2], re_s[3], re_n[3]);
  std::printf("detection vs the regex, times as fast (vs findall / vs finditer):\n"
              "  string by string            %5.1f / %5.1f\n"
              "  whole text, with the list   %5.1f / %5.1f\n"
              "  whole text, scan only       %5.1f / %5.1f\n"
              "with records holding their own strings:\n"
              "  string by string            %5.1f / %5.1f\n"
              "  whole text                  %5.1f / %5.1f\n",
              re_s[2] / best_lines, re_s[3] / best_lines, re_s[0] / best, re_s[1] / best,
              re_s[0] / best_scan, re_s[1] / best_scan, re_s[2] / best_line_records,
              re_s[3] / best_line_records, re_s[0] / best_records, re_s[1] / best_records);
  // From Python the call also makes a 9-tuple of fresh objects per occurrence, where findall makes
  // one string (mostly the shared empty one): shown for what a host pays, not as the engine's speed.
  if (re_s[4] >= 0)
    std::printf("detect_placeholders called from Python, 9-tuples built: whole text %.4f s (%ld found), "
                "string by string %.4f s (%ld found); vs findall %.1f / %.1f times as fast\n",
                re_s[4], re_n[4], re_s[5], re_n[5], re_s[0] / re_s[4], re_s[2] / re_s[5]);
  else
    std::printf("detect_placeholders from Python: module not found beside this program\n");
  return 0;
}
