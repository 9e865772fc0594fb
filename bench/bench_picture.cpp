// Picture conversion: a 6000 x 4000 JPEG (made here, at run time) and every picture fixture
// to the 256 x 256 raster, against two command-line tools doing the same stretch in the same
// run; pictures that claim far more than their bytes hold, each beside a real photo of at
// least its size; then the save of 15 and of 255 pictures, per picture, to show it grows
// linearly.
#include <stddef.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "images/picture_conversion.h"
#include "images/pictures.h"
#include "platform/picture.h"
#include "platform/stream.h"
#include "store/workbook.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Run from the source tree, as scripts/bench does.
#ifndef TB_FIXTURES
#define TB_FIXTURES "tests/fixtures"
#endif

// A photo-like picture: smooth gradients with fine texture, so the file has real entropy.
bool makePhoto(const std::string& path, int width, int height) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int grain = static_cast<int>(noise >> 28) - 8;
      uint8_t* p = row.data() + static_cast<size_t>(x) * 3;
      p[0] = static_cast<uint8_t>(std::clamp(x * 255 / width + grain, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(y * 255 / height + grain, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(((x / 40 + y / 40) % 2) * 120 + 60 + grain, 0, 255));
    }
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return fclose(f) == 0;
}

// Best of `runs` wall-clock times, in seconds; negative when the step failed.
template <typename Step>
double best(int runs, Step step) {
  double fastest = -1;
  for (int k = 0; k < runs; ++k) {
    auto t0 = Clock::now();
    if (!step()) return -1;
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (fastest < 0 || s < fastest) fastest = s;
  }
  return fastest;
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

struct Tools {
  std::string vips;  // empty when missing
  std::string magick;
};

void compare(const char* what, const std::string& in, const fs::path& dir, const Tools& tools,
             int runs) {
  std::vector<unsigned char> pixels(tb::platform::kPictureBytes);
  std::string damage;
  tb::Failure failure;
  const double ours = best(runs, [&] {
    failure = tb::convertPictureFile(in.c_str(), pixels.data(), damage);
    return !failure;
  });
  if (ours < 0) {
    printf("%-22s conversion failed: %s\n", what, failure.reason().c_str());
    return;
  }
  printf("%-22s ours %8.2f ms", what, ours * 1e3);
  const std::string out = (dir / "out.bmp").string();
  if (!tools.vips.empty()) {
    double t = best(
        runs, [&] { return run(tools.vips + " '" + in + "' -s '256x256!' -o '" + out + "'"); });
    if (t > 0) printf(" | vipsthumbnail %8.2f ms, ratio %.2fx", t * 1e3, ours / t);
  }
  if (!tools.magick.empty()) {
    double t = best(runs, [&] {
      return run(tools.magick + " '" + in + "' -resize '256x256!' 'BMP3:" + out + "'");
    });
    if (t > 0) printf(" | convert %8.2f ms, ratio %.2fx", t * 1e3, ours / t);
  }
  printf("\n");
}

// Seconds per picture for a save of `count` pictures into memory.
double savePerPicture(const std::string& picture, int count) {
  tb::GridMemory memory;
  tb::Workbook workbook(memory);
  for (int i = 1; i <= count; ++i) {
    tb::ImageSlot& slot = workbook.slots[static_cast<size_t>(i)];
    slot.path = picture;
    slot.StartRow = slot.StartColumn = slot.nbRow = slot.nbColumn = 1;
    slot.state = tb::PictureFile;
  }
  double t = best(3, [&workbook] {
    tb::OutBuffer out;
    tb::PictureNotes notes;
    tb::WritePictures(out, workbook, tb::StoredPictures{}, notes);
    return !out.failed();
  });
  return t / count;
}

// What one conversion costs: the best time of `runs`, and the memory it adds at its peak, in
// MiB, measured in a child process of its own so that no earlier peak hides it.
struct Cost {
  double seconds = -1;
  double mib = -1;
};

double childPeakMib(const std::function<void()>& body) {
  fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024;  // KiB
}

Cost conversionCost(const std::string& path, int runs) {
  std::vector<unsigned char> pixels(tb::platform::kPictureBytes);
  std::string message;
  Cost cost;
  cost.seconds = best(runs, [&] {
    tb::convertPictureFile(path.c_str(), pixels.data(), message);
    return true;
  });
  const double idle = childPeakMib([] {});
  const double peak =
      childPeakMib([&] { tb::convertPictureFile(path.c_str(), pixels.data(), message); });
  if (idle >= 0 && peak >= 0) cost.mib = peak - idle;
  return cost;
}

// The smallest photo of at least `bytes` bytes that makePhoto makes, and its size.
std::string photoOfAtLeast(const fs::path& dir, uintmax_t bytes, uintmax_t& size) {
  const std::string path = (dir / ("photo-" + std::to_string(bytes) + ".jpg")).string();
  for (int side = 8;; side += side / 8 + 1) {
    if (!makePhoto(path, side * 3 / 2, side)) return "";
    size = fs::file_size(path);
    if (size >= bytes || side > 8192) return path;
  }
}

// Pictures whose headers claim far more than their bytes hold cost what their data holds: at
// most kCostBound times a real photo of at least their size, in time and in memory.
constexpr double kCostBound = 8;

void costlyPictures(const fs::path& dir) {
  printf(
      "\npictures claiming far more than they hold, beside a photo of at least their size "
      "(best of 5; bound %.0fx)\n",
      kCostBound);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(TB_FIXTURES) / "pictures" / "costly"))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const uintmax_t bytes = fs::file_size(file);
    uintmax_t photoBytes = 0;
    const std::string photo = photoOfAtLeast(dir, bytes, photoBytes);
    const Cost costly = conversionCost(file.string(), 5);
    const Cost real = conversionCost(photo, 5);
    const double time = costly.seconds / real.seconds;
    const double memory = costly.mib / std::max(real.mib, 1.0);
    printf(
        "%-22s %5ju bytes %8.2f ms %7.1f MiB | photo %6ju bytes %8.2f ms %7.1f MiB | %5.1fx "
        "time, %5.1fx memory%s\n",
        file.filename().c_str(), bytes, costly.seconds * 1e3, costly.mib, photoBytes,
        real.seconds * 1e3, real.mib, time, memory,
        time <= kCostBound && memory <= kCostBound ? "" : "  OVER THE BOUND");
  }
}

}  // namespace

int main() {
  const auto stamp = Clock::now().time_since_epoch().count();
  const fs::path dir =
      fs::temp_directory_path() / ("tabulon-bench-picture-" + std::to_string(stamp));
  fs::create_directories(dir);
  Tools tools;
  if (have("vipsthumbnail")) tools.vips = "vipsthumbnail";
  // Debian's own binary, so that no wrapper in front of it is timed.
  if (have("convert-im6.q16"))
    tools.magick = "convert-im6.q16";
  else if (have("convert"))
    tools.magick = "convert";
  if (tools.vips.empty()) printf("vipsthumbnail is missing (Debian: libvips-tools)\n");
  if (tools.magick.empty()) printf("convert is missing (Debian: imagemagick)\n");

  const std::string large = (dir / "large.jpg").string();
  if (!makePhoto(large, 6000, 4000)) {
    printf("cannot write %s\n", large.c_str());
    return 1;
  }
  printf("6000 x 4000 JPEG, %.1f MB; best of 5 runs; ratio = ours / theirs (below 1: faster)\n",
         static_cast<double>(fs::file_size(large)) / 1e6);
  compare("large.jpg", large, dir, tools, 5);
  for (const auto& entry : fs::directory_iterator(fs::path(TB_FIXTURES) / "pictures")) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".jpg" && ext != ".gif" && ext != ".bmp") continue;
    if (entry.path().filename().string().rfind("not-", 0) == 0) continue;  // undecodable on purpose
    compare(entry.path().filename().c_str(), entry.path().string(), dir, tools, 5);
  }

  // Refused from its header: as cheap as reading the file, whatever size it claims.
  const std::string claim = (fs::path(TB_FIXTURES) / "pictures" / "refused" / "huge-claim.jpg");
  std::vector<unsigned char> pixels(tb::platform::kPictureBytes);
  std::string message;
  const double refused = best(5, [&] {
    return static_cast<bool>(tb::convertPictureFile(claim.c_str(), pixels.data(), message));
  });
  const double floor = best(5, [&] {
    FILE* f = fopen(claim.c_str(), "rb");
    if (!f) return false;
    char bytes[4096];
    const bool read = fread(bytes, 1, sizeof bytes, f) > 0;
    return fclose(f) == 0 && read;
  });
  if (refused < 0)
    printf("huge-claim.jpg (%s) was not refused\n", claim.c_str());
  else
    printf(
        "huge-claim.jpg, 65500 x 65500 claimed: refused in %.3f ms, reading it %.3f ms (ratio "
        "%.1f)\n",
        refused * 1e3, floor * 1e3, refused / floor);

  costlyPictures(dir);

  const std::string photo = (fs::path(TB_FIXTURES) / "pictures" / "photo.jpg").string();
  const double few = savePerPicture(photo, 15), many = savePerPicture(photo, 255);
  printf("save: %.2f ms a picture with 15 pictures, %.2f ms with 255 (ratio %.2f)\n", few * 1e3,
         many * 1e3, many / few);
  fs::remove_all(dir);
  return 0;
}
