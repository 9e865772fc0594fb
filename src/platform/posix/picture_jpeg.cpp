// JPEG through libjpeg-turbo. The DCT does the bulk of the shrinking, so a large photo is
// never decoded at full size.
#include <setjmp.h>
#include <stddef.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include "platform/little_endian.h"
#include "platform/posix/picture_codecs.h"

namespace tb::platform::codecs {

namespace {

// Progressive files from a fuzzer can hold thousands of tiny scans; real ones have a dozen.
constexpr int kMaxScans = 500;
// Progressive decoding buffers every coefficient; refuse what needs more than this.
constexpr long kMaxDecoderMemory = 512L << 20;

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  Fault fault;
  const char* detail;  // words of our own, never the decoder's
};

[[noreturn]] void stop(j_common_ptr cinfo, Fault fault, const char* detail = "") {
  auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  e->fault = fault;
  e->detail = detail;
  longjmp(e->jump, 1);
}

// The decoder's own texts mean nothing to a user; only running out of memory is told apart.
[[noreturn]] void onError(j_common_ptr cinfo) {
  stop(cinfo, cinfo->err->msg_code == JERR_OUT_OF_MEMORY ? kNoMemory : kUndecodable);
}

// Damaged data only warns; the picture is still shown as far as it decodes, as on Windows.
void onMessage(j_common_ptr) {}

void onProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) stop(cinfo, kUndecodable);  // too many scans
}

// Adobe writes CMYK inverted; other writers plainly.
void cmykToBgr(const uint8_t* cmyk, int width, bool inverted, uint8_t* bgr) {
  for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    bgr[0] = static_cast<uint8_t>(y * k / 255);
    bgr[1] = static_cast<uint8_t>(m * k / 255);
    bgr[2] = static_cast<uint8_t>(c * k / 255);
  }
}

// How a frame far larger than its data is decoded: cut to the rows the data can reach, at the
// scale the whole frame would take, into a reduced raster of the whole frame. The rows past
// the cut are all blocks without data, alike, so each is the last row decoded.
struct Shortened {
  unsigned eighths = 0;
  size_t width = 0, height = 0;  // of the whole frame at that scale
  Reducer* reducer = nullptr;
};

// The smallest eighth at which the picture is still at least `side` pixels both ways, or 8.
unsigned eighthsFor(size_t width, size_t height, int side) {
  const size_t s = static_cast<size_t>(side);
  for (unsigned e = 1; e < 8; ++e)
    if ((width * e + 7) / 8 >= s && (height * e + 7) / 8 >= s) return e;
  return 8;
}

// Holds only trivially destructible locals: a decoder error jumps back into it.
Failure decode(const uint8_t* data, size_t size, int side, Raster& out, std::vector<uint8_t>& row,
               std::vector<uint8_t>& line, const Shortened* cut) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  jpeg_progress_mgr progress;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = onError;
  err.pub.output_message = onMessage;
  err.fault = kUndecodable;
  err.detail = "";
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return {err.fault, err.detail};
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
  progress.progress_monitor = onProgress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);

  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  for (unsigned eighths = cut ? cut->eighths : 1; eighths <= 8; ++eighths) {
    cinfo.scale_num = eighths;
    cinfo.scale_denom = 8;
    jpeg_calc_output_dimensions(&cinfo);
    if (cut || (cinfo.output_width >= static_cast<unsigned>(side) &&
                cinfo.output_height >= static_cast<unsigned>(side)))
      break;
  }
  const size_t width = cinfo.output_width, height = cinfo.output_height;
  j_common_ptr common = reinterpret_cast<j_common_ptr>(&cinfo);
  if (width == 0 || height == 0) stop(common, kUndecodable, "empty picture");
  if (width * height > maxPixels) stop(common, kUndecodable, "picture too large");
  if (cut && width != cut->width) stop(common, kUndecodable);

  jpeg_start_decompress(&cinfo);
  if (cut) {
    line.resize(width * 3);
  } else {
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.rgb = false;
    out.bytes.resize(width * height * 3);
  }
  if (cmyk) row.resize(width * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    const size_t y = cinfo.output_scanline;
    uint8_t* target = cut ? line.data() : out.bytes.data() + y * width * 3;
    JSAMPROW scanline = cmyk ? row.data() : target;
    if (jpeg_read_scanlines(&cinfo, &scanline, 1) != 1) break;
    if (cmyk) cmykToBgr(row.data(), static_cast<int>(width), cinfo.saw_Adobe_marker, target);
    if (cut) cut->reducer->pixels(y, 0, target, width);
  }
  // Rows the data ran out before stay black. The decoder's warnings about damaged data are
  // not told: the Windows service cannot tell them, and both systems must say the same.
  out.damaged = cinfo.output_scanline < cinfo.output_height;
  if (cut && !out.damaged) cut->reducer->rows(cinfo.output_scanline, cut->height, line.data());
  jpeg_abort_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return {};
}

// For a frame whose whole decoding would cost far more than its bytes buy and whose data
// cannot reach its last rows: a copy with the frame's height cut to the rows the data can
// reach, and the scale and size of the whole. False when the picture is decoded as it is.
bool planShortened(const uint8_t* data, size_t size, int side, const PictureLayout& layout,
                   std::vector<uint8_t>& copy, Shortened& plan) {
  const size_t frameAt = layout.frameAt;
  if (frameAt < 3 || size - frameAt < 6 || layout.scanAt <= frameAt || layout.scanAt > size)
    return false;
  const uint8_t* body = data + frameAt;
  const size_t height = u16BigAt(body + 1), width = u16BigAt(body + 3);
  const int components = body[5];
  if (width == 0 || height == 0 || (size - frameAt - 6) / 3 < static_cast<size_t>(components))
    return false;
  int hmax = 1, vmax = 1;
  for (int c = 0; c < components; ++c) {
    hmax = std::max(hmax, body[6 + 3 * c + 1] >> 4);
    vmax = std::max(vmax, body[6 + 3 * c + 1] & 15);
  }
  const bool progressive = data[frameAt - 3] == 0xC2;
  const unsigned eighths = eighthsFor(width, height, side);
  const size_t outWidth = (width * eighths + 7) / 8, outHeight = (height * eighths + 7) / 8;
  // Progressive decoding holds every coefficient of the frame, whatever the scale.
  const uint64_t cost =
      uint64_t{outWidth} * outHeight +
      (progressive ? uint64_t{width} * height * static_cast<uint64_t>(components) / 8 : 0);
  if (withinBudget(cost, size)) return false;
  // Every block that holds anything takes at least one bit of some scan, so no more blocks
  // than bits hold anything; blocks are counted in the coarsest component's units. The
  // decoder's smoothing of progressive data reaches two rows of blocks further; one more ends
  // the cut frame on a row that nothing reaches.
  const uint64_t bits = uint64_t{size - layout.scanAt} * 8;
  const uint64_t unitWidth = 8u * static_cast<unsigned>(hmax);
  const uint64_t unitHeight = 8u * static_cast<unsigned>(vmax);
  const uint64_t units = (width + unitWidth - 1) / unitWidth;
  const uint64_t rows = (bits / units + 4) * unitHeight;
  if (rows >= height) return false;
  copy.assign(data, data + size);
  copy[frameAt + 1] = static_cast<uint8_t>(rows >> 8);
  copy[frameAt + 2] = static_cast<uint8_t>(rows & 0xFF);
  plan.eighths = eighths;
  plan.width = outWidth;
  plan.height = outHeight;
  return true;
}

}  // namespace

Failure decodeJpeg(const uint8_t* data, size_t size, int side, Raster& out,
                   const PictureLayout& layout) {
  std::vector<uint8_t> row, line, copy;
  out = Raster{};
  Shortened plan;
  if (planShortened(data, size, side, layout, copy, plan)) {
    static constexpr uint8_t kBlack[3] = {0, 0, 0};
    Reducer reducer(plan.width, plan.height, kReducedSide, kBlack);
    plan.reducer = &reducer;
    if (Failure failure = decode(copy.data(), copy.size(), side, out, row, line, &plan)) {
      out = Raster{};
      return failure;
    }
    const bool damaged = out.damaged;
    reducer.finish(out, false);
    out.damaged = damaged;
    return {};
  }
  Failure failure = decode(data, size, side, out, row, line, nullptr);
  if (failure) out = Raster{};
  return failure;
}

}  // namespace tb::platform::codecs
