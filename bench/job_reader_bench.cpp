// Memory and time of reading a large print job (about 63 MB of JSON in 5000
// pages of fills and strokes) the way ztpprint does: read once, one page at
// a time. The peer is the same file parsed into one
// JSON document, as a reader holding the whole job does. Prints the peak
// resident memory of each (in a process of its own), its ratio to the job's
// size, and the ratio of the two.
//
//   job_reader_bench [pages]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "job.h"

namespace {

struct Run {
  long peakKiB = 0;
  double seconds = 0;
  long count = 0;
};

// Runs work in a child process; its peak resident memory, time and result.
Run InChild(const std::function<long()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Run run;
    auto start = std::chrono::steady_clock::now();
    run.count = work();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    run.peakKiB = usage.ru_maxrss;
    (void)!write(fds[1], &run, sizeof run);
    _exit(0);
  }
  close(fds[1]);
  Run run;
  if (read(fds[0], &run, sizeof run) != sizeof run) run = {};
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 5000;
  char dir[] = "/tmp/job-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string path = std::string(dir) + "/job.json";
  {
    std::ofstream out(path);
    out << "{\"document\": \"bench\", \"units\": \"pt\", \"pages\": [\n";
    for (int p = 0; p < pages; ++p) {
      out << (p ? ",\n" : "") << "{\"ops\": [";
      for (int i = 0; i < 75; ++i) {
        const double x = 10 + i * 3.25, y = 20 + p % 700 + i * 1.5;
        out << (i ? "," : "") << "{\"op\": \"fill\", \"path\": [{\"rect\": [" << x << ", " << y
            << ", 12.5, 7.25]}], \"brush\": \"#336699\"},"
            << "{\"op\": \"stroke\", \"path\": [{\"move\": [" << x << ", " << y << "]}, {\"line\": [" << x + 40
            << ", " << y + 3 << "]}], \"width\": 0.5}";
      }
      out << "]}";
    }
    out << "]}\n";
  }
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const double megabytes = static_cast<double>(in.tellg()) / (1 << 20);

  Run ours = InChild([&] {
    ztp_gdi::Job job = ztp_gdi::ReadJob(path);
    long ops = 0;
    job.ForEachPage([&](const ztp_gdi::Page& page, size_t) {
      ops += static_cast<long>(page.ops.size());
      return true;
    });
    return ops;
  });
  Run peer = InChild([&] {
    std::ifstream file(path);
    nlohmann::json doc = nlohmann::json::parse(file);
    long ops = 0;
    for (const auto& page : doc["pages"]) ops += static_cast<long>(page["ops"].size());
    return ops;
  });
  std::remove(path.c_str());
  rmdir(dir);

  std::printf("job: %.1f MB, %d pages, %ld operations\n", megabytes, pages, ours.count);
  std::printf("read once, page by page:        peak %7.1f MB (%.1f x the job), %.2f s\n", ours.peakKiB / 1024.0,
              ours.peakKiB / 1024.0 / megabytes, ours.seconds);
  std::printf("peer, one JSON document:        peak %7.1f MB (%.1f x the job), %.2f s\n", peer.peakKiB / 1024.0,
              peer.peakKiB / 1024.0 / megabytes, peer.seconds);
  if (ours.peakKiB > 0) std::printf("peer / ours peak memory: %.1f\n", static_cast<double>(peer.peakKiB) / ours.peakKiB);
  return ours.count == peer.count ? 0 : 1;
}
