// What the benchmarks against a peer share: each document is written by a
// process of its own (this program run again with --child), so that its
// peak memory is its own; ours and the peer take turns, several times for
// each page count, and the median run of each counts. The time of a run is
// all of the drawing function's work, its set-up (opening fonts, building
// images) included. The table gives pages per second, bytes per page and
// peak memory of both, and their ratios, always ours over the peer's: above
// 1 is faster for pages per second, below 1 is smaller for bytes and memory.
//
//   int main(int argc, char** argv) {
//     return RunPeerComparison(argc, argv, "cairo", [](bool ours, int pages, const char* path) {...});
//   }
//
// Arguments: page counts (default 1, 100, 1000, 10,000); any other argument
// is left to the program (ArgumentGiven).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Writes one document of pages pages to path; true on success.
using DrawDocument = std::function<bool(bool ours, int pages, const char* path)>;

// The peak resident set of this process, in bytes.
inline long PeakResident() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  long kilobytes = 0;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kilobytes = std::atol(line + 6);
  }
  std::fclose(status);
  return kilobytes * 1024;
}

struct Result {
  double pagesPerSecond = 0;
  long bytes = 0;
  long peak = 0;
};

// Whether the option was given on the command line.
inline bool ArgumentGiven(int argc, char** argv, const char* option) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], option) == 0) return true;
  }
  return false;
}

namespace detail {

// The child's work: one document; prints "seconds bytes peak".
inline int RunChild(const DrawDocument& draw, bool ours, int pages, const char* path) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = draw(ours, pages, path);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ok) return 1;
  FILE* file = std::fopen(path, "rb");
  long bytes = 0;
  if (file) {
    std::fseek(file, 0, SEEK_END);
    bytes = std::ftell(file);
    std::fclose(file);
  }
  std::printf("%.9f %ld %ld\n", seconds, bytes, PeakResident());
  return 0;
}

// Runs one document in a fresh process of this program, with the caller's
// own arguments after the child's.
inline bool Measure(const std::vector<std::string>& options, bool ours, int pages, const std::string& path,
                    Result* out) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    std::vector<std::string> args = {"/proc/self/exe", "--child", ours ? "ours" : "peer", std::to_string(pages), path};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  unlink(path.c_str());
  double seconds = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(text.c_str(), "%lf %ld %ld", &seconds, &out->bytes, &out->peak) != 3) {
    return false;
  }
  out->pagesPerSecond = pages / seconds;
  return true;
}

// The median of each measure on its own (the upper one of an even count).
inline Result Median(std::vector<Result> results) {
  Result median;
  const size_t middle = results.size() / 2;
  const auto at = [&](auto member) {
    std::nth_element(results.begin(), results.begin() + middle, results.end(),
                     [&](const Result& a, const Result& b) { return a.*member < b.*member; });
    return results[middle].*member;
  };
  median.pagesPerSecond = at(&Result::pagesPerSecond);
  median.bytes = at(&Result::bytes);
  median.peak = at(&Result::peak);
  return median;
}

}  // namespace detail

inline int RunPeerComparison(int argc, char** argv, const char* peer, const DrawDocument& draw) {
  std::vector<std::string> options;
  std::vector<int> counts;
  if (argc >= 5 && std::strcmp(argv[1], "--child") == 0) {
    return detail::RunChild(draw, std::strcmp(argv[2], "ours") == 0, std::atoi(argv[3]), argv[4]);
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-')
      options.push_back(argv[i]);
    else
      counts.push_back(std::atoi(argv[i]));
  }
  if (counts.empty()) counts = {1, 100, 1000, 10000};
  const char* tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp ? tmp : "/tmp") + "/bench_" + std::to_string(getpid()) + ".pdf";
  std::printf("%6s  %10s %10s %6s  %10s %10s %6s  %9s %9s %6s\n", "pages", "ours p/s",
              (std::string(peer) + " p/s").c_str(), "ratio", "ours B/p", (std::string(peer) + " B/p").c_str(),
              "ratio", "ours MB", (std::string(peer) + " MB").c_str(), "ratio");
  std::printf("ratio = ours / %s: p/s above 1 is faster; B/p and MB below 1 is smaller (medians)\n", peer);
  for (int pages : counts) {
    if (pages <= 0) continue;
    const int runs = pages >= 1000 ? 9 : pages >= 100 ? 15 : 41;
    std::vector<Result> results[2];  // ours, the peer's
    for (int run = 0; run < runs; ++run) {
      // Turns alternate which side goes first.
      for (int side : {run % 2, 1 - run % 2}) {
        Result result;
        if (!detail::Measure(options, side == 0, pages, path, &result)) {
          std::fprintf(stderr, "%d pages: a run of %s failed\n", pages, side == 0 ? "ours" : peer);
          return 1;
        }
        results[side].push_back(result);
      }
    }
    const Result ours = detail::Median(results[0]), theirs = detail::Median(results[1]);
    std::printf("%6d  %10.0f %10.0f %6.2f  %10ld %10ld %6.2f  %9.1f %9.1f %6.2f\n", pages, ours.pagesPerSecond,
                theirs.pagesPerSecond, ours.pagesPerSecond / theirs.pagesPerSecond, ours.bytes / pages,
                theirs.bytes / pages, static_cast<double>(ours.bytes) / theirs.bytes, ours.peak / 1048576.0,
                theirs.peak / 1048576.0, static_cast<double>(ours.peak) / theirs.peak);
    std::fflush(stdout);
  }
  return 0;
}

// The picture both sides of a benchmark draw: a photo-like image of smooth
// gradients, R, G, B bytes, rows of width * 3 bytes.
inline std::vector<unsigned char> GradientImage(int width, int height) {
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<unsigned char>(x * 255 / width);
      p[1] = static_cast<unsigned char>(y * 255 / height);
      p[2] = static_cast<unsigned char>((x + y) * 255 / (width + height));
    }
  }
  return rgb;
}

}  // namespace bench
