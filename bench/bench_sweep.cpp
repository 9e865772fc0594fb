// What a save's sweep of left-overs costs: a small save in a folder of 10, 1,000 and 100,000
// unrelated files, against the same save in an empty folder, in turn round after round; then
// one listing of each folder alone, which the first save of a process into that folder pays.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/save.h"
#include "platform/save_steps.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 15;
constexpr int kSavesPerRound = 20;
const int kSizes[] = {10, 1000, 100000};

// A small workbook's worth of bytes.
const std::string kBytes(4096, 'x');

// saveFile answers with a failure that tests true when something went wrong, so the negation makes
// true mean saved.
bool saveOnce(const fs::path& target) {
  return !tb::platform::saveFile(
      target.c_str(), [](tb::Sink& sink) { return sink.write(kBytes.data(), kBytes.size()); });
}

// Seconds per save of a round of saves of the same target.
double roundOfSaves(const fs::path& target) {
  auto t0 = Clock::now();
  for (int k = 0; k < kSavesPerRound; ++k)
    if (!saveOnce(target)) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count() / kSavesPerRound;
}

// Takes a copy, so sorting leaves the caller's rounds in order. The vector must not be empty; with
// 15 rounds the result is element 7, the true middle.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// With 0 files it only makes the folder, which is how the empty one is set up.
bool fill(const fs::path& folder, int files) {
  fs::create_directories(folder);
  char name[32];
  for (int k = 0; k < files; ++k) {
    snprintf(name, sizeof name, "unrelated-%06d.txt", k);
    int fd = open((folder / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
  }
  return true;
}

void table(const fs::path& root, bool durable) {
  tb::platform::setDurableSaves(durable);
  printf("\nsaves %s, seconds per save (min / median of %d rounds of %d)\n",
         durable ? "with the flush" : "with the flush off", kRounds, kSavesPerRound);
  printf("%-22s %12s %12s %8s\n", "folder", "min", "median", "ratio");
  const fs::path empty = root / "empty" / "book.xls";
  for (int files : kSizes) {
    const fs::path full = root / std::to_string(files) / "book.xls";
    std::vector<double> base, job;
    // The two folders take turns, so a slow spell of the machine falls on both rather than on one
    // side of the ratio.
    for (int r = 0; r < kRounds; ++r) {
      base.push_back(roundOfSaves(empty));
      job.push_back(roundOfSaves(full));
    }
    // A failed round is stored as -1, below any real time, so the minimum alone reveals it.
    if (*std::min_element(base.begin(), base.end()) < 0 ||
        *std::min_element(job.begin(), job.end()) < 0) {
      printf("a save failed\n");
      return;
    }
    const double floor = *std::min_element(base.begin(), base.end());
    const double best = *std::min_element(job.begin(), job.end());
    // The baseline is measured again for each size but printed only with the first; later ratios
    // use their own, unprinted one.
    if (files == kSizes[0]) printf("%-22s %12.6f %12.6f %8s\n", "empty", floor, median(base), "1");
    printf("%-22s %12.6f %12.6f %8.2f\n", (std::to_string(files) + " files").c_str(), best,
           median(job), best / floor);
  }
}

}  // namespace

int main() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tabulon-bench-sweep.XXXXXX";
  // mkdtemp writes the final name over the X's in place, so root can be taken from pattern only
  // after this call.
  if (!mkdtemp(pattern.data())) {
    perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  bool ok = fill(root / "empty", 0);
  for (int files : kSizes) ok = ok && fill(root / std::to_string(files), files);
  if (!ok) {
    printf("the folders could not be filled\n");
    fs::remove_all(root);
    return 1;
  }
  table(root, false);
  table(root, true);

  printf("\none listing of the folder for left-overs, seconds (min of %d)\n", kRounds);
  for (int files : kSizes) {
    double fastest = 1e9;
    for (int r = 0; r < kRounds; ++r) {
      auto t0 = Clock::now();
      // None of the names made by fill begin with ".~", so the test matches none of them and every
      // round lists the same crowd of files.
      tb::platform::removeLeftovers(
          (root / std::to_string(files)).string() + "/",
          [](const char* name) { return name[0] == '.' && name[1] == '~'; }, 60);
      fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    printf("%-22s %12.6f\n", (std::to_string(files) + " files").c_str(), fastest);
  }
  fs::remove_all(root);
  return 0;
}
