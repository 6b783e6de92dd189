// End to end: the "report" workload written as a print job and printed by
// ztpprint through the driver, beside a small C program drawing the same
// pages with cairo's PDF surface (cairo_report_peer.c). Per A4 page: 30
// filled rectangles, 10 stroked curves 1.5 pt wide, one 200 x 150 RGB image
// drawn 200 x 150 pt at (200, 650) on both sides (a stretchblt in the job)
// and 40 lines of DejaVu Sans 10 pt, glyph after glyph by their advances.
//
// Both sides are whole processes timed from outside, from start to exit:
// ztpprint reads the job, loads the driver and writes the file; the peer
// opens its font, reads the image and writes its file. Runs alternate (ours,
// the peer's, ours, ...) and the medians count. Deflate: the driver writes
// its content streams at its own level and strategy, cairo at zlib's
// default (both printed). Memory is each process's peak resident set; the
// growth per page is taken between the smallest and the largest page count.
//
//   print_bench [--runs N] [pages...]      (default 100 1000 10000)
//   print_bench --write-job PAGES FOLDER   (only writes the job and its image)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/peer_runner.h"
#include "pdfwriter/flate.h"

namespace {

const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kImageWidth = 200, kImageHeight = 150;

// The job: the same lines as cairo_report_peer.c's.
bool WriteJob(const std::string& path, int pages) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return false;
  std::fprintf(out, "{\"document\": \"Report\", \"units\": \"pt\",\n"
                    " \"devmode\": {\"paper\": 9, \"resolution\": 300},\n \"pages\": [\n");
  for (int page = 0; page < pages; ++page) {
    std::fprintf(out, "%s{\"ops\": [\n", page ? ",\n" : "");
    for (int i = 0; i < 30; ++i) {
      const int colour = (page * 31 + i * 97) & 0xFFFFFF;
      std::fprintf(out, "{\"op\": \"fill\", \"path\": [{\"rect\": [%d, %d, 80, 50]}], \"brush\": \"#%06X\"},\n",
                   20 + (i % 6) * 90, 40 + (i / 6) * 60, colour);
    }
    for (int i = 0; i < 10; ++i) {
      const int red = i * 255 / 10, y = 400 + i * 30;
      std::fprintf(out,
                   "{\"op\": \"stroke\", \"width\": 1.5, \"color\": [%d, 0, %d], \"path\": [{\"move\": [30, %d]}, "
                   "{\"bezier\": [150, %d, 400, %d, 560, %d]}]},\n",
                   red, 255 - red, y, y - 60, y + 60, y);
    }
    std::fprintf(out, "{\"op\": \"stretchblt\", \"image\": \"image.ppm\", \"dest\": [200, 650, %d, %d]}", kImageWidth,
                 kImageHeight);
    for (int line = 0; line < 40; ++line) {
      char text[160];
      std::snprintf(text, sizeof text, "%04d-%02d  Account %06d  Quarterly revenue %10.2f EUR  change %+6.2f%%", page,
                    line, (page * 131 + line * 17) % 1000000, (page * 40 + line) * 13.37, (line - 20) * 0.73);
      std::fprintf(out, ",\n{\"op\": \"text\", \"font\": \"%s\", \"size\": 10, \"x\": 40, \"y\": %g, \"text\": \"%s\"}",
                   kFont, 40 + line * 19.5, text);
    }
    std::fprintf(out, "]}");
  }
  std::fprintf(out, "]}\n");
  return std::fclose(out) == 0;
}

bool WriteImage(const std::string& path) {
  const std::vector<unsigned char> rgb = bench::GradientImage(kImageWidth, kImageHeight);
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  std::fprintf(out, "P6\n%d %d\n255\n", kImageWidth, kImageHeight);
  std::fwrite(rgb.data(), 1, rgb.size(), out);
  return std::fclose(out) == 0;
}

struct Run {
  double seconds = 0;
  long bytes = 0;
  long peakKiB = 0;
};

// Runs the command to its end; false when it failed.
bool Measure(const std::vector<std::string>& command, const std::string& output, Run* run) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return false;
  run->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run->peakKiB = usage.ru_maxrss;
  struct stat st;
  run->bytes = ::stat(output.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
  ::unlink(output.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && run->bytes > 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Summary {
  double pagesPerSecond = 0, bytes = 0, peakMiB = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  int runs = 0;
  if (argc == 4 && std::strcmp(argv[1], "--write-job") == 0) {
    const std::string folder = argv[3];
    return WriteImage(folder + "/image.ppm") && WriteJob(folder + "/job.json", std::atoi(argv[2])) ? 0 : 1;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      counts.push_back(std::atoi(argv[i]));
    }
  }
  if (counts.empty()) counts = {100, 1000, 10000};
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp ? tmp : "/tmp") + "/print_bench_XXXXXX";
  if (!mkdtemp(dir.data())) return 1;
  const std::string job = dir + "/job.json", image = dir + "/image.ppm";
  const std::string ours = dir + "/ours.pdf", peer = dir + "/peer.pdf";
  if (!WriteImage(image)) return 1;

  std::printf("deflate of content streams: ours level %d strategy %d (Z_FILTERED is %d), cairo zlib's default (6)\n",
              kFlateContentSettings.level, kFlateContentSettings.strategy, Z_FILTERED);
  std::printf("ratios: pages per second ours / cairo (above 1: ours faster), bytes and memory ours / cairo "
              "(below 1: ours smaller)\n");
  std::printf("%6s %8s  %9s %9s %6s  %9s %9s %6s  %8s %8s %6s\n", "pages", "job MB", "ours p/s", "cairo p/s", "ratio",
              "ours B/p", "cairo B/p", "ratio", "ours MB", "cairo MB", "ratio");
  std::vector<std::pair<int, Summary>> ourPeaks, peerPeaks;
  int status = 0;
  for (int pages : counts) {
    if (pages <= 0 || !WriteJob(job, pages)) continue;
    struct stat st;
    const double jobMiB = ::stat(job.c_str(), &st) == 0 ? st.st_size / 1048576.0 : 0;
    const int n = runs > 0 ? runs : pages >= 10000 ? 3 : pages >= 1000 ? 7 : 15;
    std::vector<double> times[2], bytes[2], peaks[2];
    for (int run = 0; run < n; ++run) {
      for (int side = 0; side < 2; ++side) {
        Run r;
        const bool ok = side == 0 ? Measure({ZTP_PRINT_COMMAND, job, "-o", ours}, ours, &r)
                                  : Measure({ZTP_CAIRO_REPORT_PEER, std::to_string(pages), image, peer}, peer, &r);
        if (!ok) {
          std::fprintf(stderr, "%d pages: a run of %s failed\n", pages, side == 0 ? "ztpprint" : "the cairo peer");
          status = 1;
          break;
        }
        times[side].push_back(r.seconds);
        bytes[side].push_back(static_cast<double>(r.bytes));
        peaks[side].push_back(r.peakKiB / 1024.0);
      }
      if (status) break;
    }
    if (status) break;
    Summary s[2];
    for (int side = 0; side < 2; ++side) {
      s[side] = Summary{pages / Median(times[side]), Median(bytes[side]), Median(peaks[side])};
    }
    ourPeaks.emplace_back(pages, s[0]);
    peerPeaks.emplace_back(pages, s[1]);
    std::printf("%6d %8.1f  %9.0f %9.0f %6.2f  %9.0f %9.0f %6.2f  %8.1f %8.1f %6.2f\n", pages, jobMiB,
                s[0].pagesPerSecond, s[1].pagesPerSecond, s[0].pagesPerSecond / s[1].pagesPerSecond,
                s[0].bytes / pages, s[1].bytes / pages, s[0].bytes / s[1].bytes, s[0].peakMiB, s[1].peakMiB,
                s[0].peakMiB / s[1].peakMiB);
    std::fflush(stdout);
  }
  if (status == 0 && ourPeaks.size() >= 2) {
    const auto growth = [](const std::vector<std::pair<int, Summary>>& p) {
      return (p.back().second.peakMiB - p.front().second.peakMiB) * 1024.0 / (p.back().first - p.front().first);
    };
    std::printf("peak memory growth from %d to %d pages: ours %.3f KB a page, cairo %.3f KB a page\n",
                ourPeaks.front().first, ourPeaks.back().first, growth(ourPeaks), growth(peerPeaks));
  }
  ::unlink(job.c_str());
  ::unlink(image.c_str());
  ::rmdir(dir.c_str());
  return status;
}
