// What the subsetting benchmarks share: hb-subset (libharfbuzz-subset) in
// this process as the peer, asked for the same glyph ids and the same tables
// as ours, and timings as medians of interleaved runs (ours, then hb-subset,
// then ours again, ...), so that both sides see the same machine load.
//
// hb-subset keeps only the tables ours writes (every other table of the font
// is dropped), so layout tables add no glyphs to its closure and no time to
// its run. Its glyph ids are renumbered by default and kept with
// HB_SUBSET_FLAGS_RETAIN_GIDS, as ours are with and without renumbering.
#pragma once

#include <hb-subset.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fonts/font_subsetter.h"

namespace bench {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One side's result: median milliseconds and the bytes compared.
struct SubsetRun {
  double ms = 0;
  size_t bytes = 0;
};

// hb-subset of one face of a font file to the glyphs, keeping only the
// tables listed.
class HbSubsetter {
 public:
  HbSubsetter(const std::string& program, unsigned faceIndex, std::set<std::string> tables)
      : blob_(hb_blob_create(program.data(), static_cast<unsigned>(program.size()), HB_MEMORY_MODE_READONLY,
                             nullptr, nullptr)),
        faceIndex_(faceIndex),
        tables_(std::move(tables)) {}
  ~HbSubsetter() { hb_blob_destroy(blob_); }
  HbSubsetter(const HbSubsetter&) = delete;
  HbSubsetter& operator=(const HbSubsetter&) = delete;

  // The subset's bytes: the one table when a single table is kept, else the
  // sum of the kept tables; 0 when hb-subset fails.
  size_t Subset(const std::vector<u32>& glyphs, bool retainIds) const {
    hb_face_t* face = hb_face_create(blob_, faceIndex_);
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    if (!input) return 0;
    hb_set_t* gids = hb_subset_input_glyph_set(input);
    for (u32 g : glyphs) hb_set_add(gids, g);
    hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    hb_tag_t tags[64];
    unsigned start = 0, count = 64;
    while (hb_face_get_table_tags(face, start, &count, tags), count > 0) {
      for (unsigned i = 0; i < count; ++i) {
        char name[5] = {};
        hb_tag_to_string(tags[i], name);
        if (!tables_.count(name)) hb_set_add(drop, tags[i]);
      }
      start += count;
      count = 64;
    }
    hb_subset_input_set_flags(input, retainIds ? HB_SUBSET_FLAGS_RETAIN_GIDS : HB_SUBSET_FLAGS_DEFAULT);
    hb_face_t* subset = hb_subset_or_fail(face, input);
    size_t bytes = 0;
    if (subset) {
      for (const std::string& table : tables_) {
        hb_blob_t* blob = hb_face_reference_table(subset, hb_tag_from_string(table.c_str(), 4));
        bytes += hb_blob_get_length(blob);
        hb_blob_destroy(blob);
      }
      hb_face_destroy(subset);
    }
    hb_subset_input_destroy(input);
    hb_face_destroy(face);
    return bytes;
  }

 private:
  hb_blob_t* blob_;
  unsigned faceIndex_;
  std::set<std::string> tables_;
};

// The sizes named on the command line, or the defaults.
inline std::vector<size_t> Counts(int argc, char** argv, std::vector<size_t> defaults) {
  std::vector<size_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(static_cast<size_t>(std::atol(argv[i])));
  return counts.empty() ? defaults : counts;
}

// Runs ours and the peer in turn, rounds times each; each returns its bytes.
template <typename Ours, typename Peer>
void Interleave(int rounds, Ours&& ours, Peer&& peer, SubsetRun* ourRun, SubsetRun* peerRun) {
  std::vector<double> times[2];
  for (int i = 0; i < rounds; ++i) {
    for (int side : {i % 2, 1 - i % 2}) {
      const auto t0 = std::chrono::steady_clock::now();
      const size_t bytes = side == 0 ? ours() : peer();
      times[side].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      (side == 0 ? ourRun : peerRun)->bytes = bytes;
    }
  }
  ourRun->ms = Median(times[0]);
  peerRun->ms = Median(times[1]);
}

// Our subset of the face to the glyphs; its size, or 0.
inline size_t OurSubset(const std::string& program, int faceIndex, const std::vector<u32>& glyphs, bool renumber) {
  std::vector<u32> map(glyphs.size());
  u8* out = nullptr;
  const i32 size = CreateFaceSubset(faceIndex, reinterpret_cast<const u8*>(program.data()),
                                    static_cast<u32>(program.size()), glyphs.data(), static_cast<u32>(glyphs.size()),
                                    &out, renumber ? 1 : 0, map.data());
  std::free(out);
  return size > 0 ? static_cast<size_t>(size) : 0;
}

inline void PrintHeader() {
  std::printf("%7s %-11s %10s %10s %8s %10s %10s %8s\n", "glyphs", "ids", "ours ms", "hb ms", "time", "ours B",
              "hb B", "size");
}

// One line: both sides, and ours over hb-subset's (above 1: ours slower or
// larger).
inline void PrintLine(size_t glyphs, const char* ids, const SubsetRun& ours, const SubsetRun& hb) {
  std::printf("%7zu %-11s %10.3f %10.3f %8.2f %10zu %10zu %8.2f\n", glyphs, ids, ours.ms, hb.ms, ours.ms / hb.ms,
              ours.bytes, hb.bytes, static_cast<double>(ours.bytes) / static_cast<double>(hb.bytes));
  std::fflush(stdout);
}

// Ours and hb-subset on the glyphs of face 0, renumbered and then with ids
// kept, a line each; false when a subset fails.
inline bool CompareSubsets(const std::string& program, const HbSubsetter& hb, const std::vector<u32>& glyphs) {
  const int rounds = glyphs.size() >= 2000 ? 11 : 21;
  for (bool renumber : {true, false}) {
    SubsetRun ours, peer;
    Interleave(
        rounds, [&] { return OurSubset(program, 0, glyphs, renumber); },
        [&] { return hb.Subset(glyphs, !renumber); }, &ours, &peer);
    if (ours.bytes == 0 || peer.bytes == 0) {
      std::fprintf(stderr, "%zu glyphs: a subset failed (ours %zu bytes, hb-subset %zu)\n", glyphs.size(),
                   ours.bytes, peer.bytes);
      return false;
    }
    PrintLine(glyphs.size(), renumber ? "renumbered" : "kept", ours, peer);
  }
  return true;
}

}  // namespace bench
