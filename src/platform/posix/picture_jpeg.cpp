// JPEG through libjpeg-turbo. The DCT does the bulk of the shrinking, so a large photo is
// never decoded at full size.
#include <setjmp.h>
#include <stddef.h>
#include <stdio.h>

#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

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

// Holds only trivially destructible locals: a decoder error jumps back into it.
Failure decode(const uint8_t* data, size_t size, int side, Raster& out, std::vector<uint8_t>& row) {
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
  for (unsigned eighths = 1; eighths <= 8; ++eighths) {
    cinfo.scale_num = eighths;
    cinfo.scale_denom = 8;
    jpeg_calc_output_dimensions(&cinfo);
    if (cinfo.output_width >= static_cast<unsigned>(side) &&
        cinfo.output_height >= static_cast<unsigned>(side))
      break;
  }
  const size_t width = cinfo.output_width, height = cinfo.output_height;
  j_common_ptr common = reinterpret_cast<j_common_ptr>(&cinfo);
  if (width == 0 || height == 0) stop(common, kUndecodable, "empty picture");
  if (width * height > maxPixels) stop(common, kUndecodable, "picture too large");

  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.rgb = false;
  out.bytes.resize(width * height * 3);
  if (cmyk) row.resize(width * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    uint8_t* target = out.bytes.data() + cinfo.output_scanline * width * 3;
    JSAMPROW scanline = cmyk ? row.data() : target;
    if (jpeg_read_scanlines(&cinfo, &scanline, 1) != 1) break;
    if (cmyk) cmykToBgr(row.data(), static_cast<int>(width), cinfo.saw_Adobe_marker, target);
  }
  // Rows the data ran out before stay black. The decoder's warnings about damaged data are
  // not told: the Windows service cannot tell them, and both systems must say the same.
  out.damaged = cinfo.output_scanline < cinfo.output_height;
  jpeg_abort_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return {};
}

}  // namespace

Failure decodeJpeg(const uint8_t* data, size_t size, int side, Raster& out) {
  std::vector<uint8_t> row;
  out = Raster{};
  Failure failure = decode(data, size, side, out, row);
  if (failure) out = Raster{};
  return failure;
}

}  // namespace tb::platform::codecs
