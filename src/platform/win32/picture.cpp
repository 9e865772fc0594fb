// Decoding a picture with the system's picture services and stretching it with GDI; a picture
// whose whole decoding would cost far more than its bytes buy is decoded by the portable
// reduced decoders instead, and only stretched here. Every step releases what the earlier
// steps made when it fails.
#include "platform/picture.h"

#include <ole2.h>
#include <olectl.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/picture_reduced.h"

namespace tb::platform {

namespace {
constexpr int kSide = kPictureSide;

// The bytes in a movable global block, which the stream over it will own.
HGLOBAL copyIntoGlobal(const uint8_t* data, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
  void* bytes = block ? GlobalLock(block) : nullptr;
  if (!bytes) {
    if (block) GlobalFree(block);
    return nullptr;
  }
  memcpy(bytes, data, size);
  GlobalUnlock(block);
  return block;
}

// A picture with transparent parts (a GIF's transparent colour) put on white, as a new
// bitmap of its own size: the picture's bitmap alone has black there. Null on failure.
HBITMAP onWhite(IPicture* picture, HBITMAP own) {
  BITMAP shape;
  OLE_XSIZE_HIMETRIC width = 0;
  OLE_YSIZE_HIMETRIC height = 0;
  if (GetObjectA(own, sizeof shape, &shape) == 0 || FAILED(picture->get_Width(&width)) ||
      FAILED(picture->get_Height(&height)))
    return nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP canvas = screen ? CreateCompatibleBitmap(screen, shape.bmWidth, shape.bmHeight) : nullptr;
  HDC dc = screen ? CreateCompatibleDC(screen) : nullptr;
  if (screen) ReleaseDC(nullptr, screen);
  bool drawn = false;
  if (canvas && dc) {
    HGDIOBJ previous = SelectObject(dc, canvas);
    drawn = PatBlt(dc, 0, 0, shape.bmWidth, shape.bmHeight, WHITENESS) &&
            SUCCEEDED(picture->Render(dc, 0, 0, shape.bmWidth, shape.bmHeight, 0, height, width,
                                      -height, nullptr));
    if (previous) SelectObject(dc, previous);
  }
  if (dc) DeleteDC(dc);
  if (!drawn && canvas) {
    DeleteObject(canvas);
    canvas = nullptr;
  }
  return canvas;
}

// The decoded picture stretched to exactly 256 x 256 as a new bitmap; null on failure.
HBITMAP decodeStretched(HGLOBAL block, Failure& error) {
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
    GlobalFree(block);
    error = kNoMemory;
    return nullptr;
  }
  IPicture* picture = nullptr;
  HRESULT loaded =
      OleLoadPicture(stream, 0, FALSE, IID_IPicture, reinterpret_cast<void**>(&picture));
  stream->Release();
  if (FAILED(loaded) || !picture) {
    error = kUndecodable;
    return nullptr;
  }
  // Icons and metafiles decode too, but only a bitmap can be copied as one.
  SHORT type = PICTYPE_UNINITIALIZED;
  OLE_HANDLE handle = 0;
  HBITMAP stretched = nullptr;
  if (SUCCEEDED(picture->get_Type(&type)) && type == PICTYPE_BITMAP &&
      SUCCEEDED(picture->get_Handle(&handle)) && handle) {
    HBITMAP source = reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(handle));
    DWORD attributes = 0;
    HBITMAP composed = nullptr;
    if (SUCCEEDED(picture->get_Attributes(&attributes)) && (attributes & PICTURE_TRANSPARENT))
      source = composed = onWhite(picture, source);
    if (source)
      stretched =
          static_cast<HBITMAP>(CopyImage(source, IMAGE_BITMAP, kSide, kSide, LR_COPYDELETEORG));
    if (!stretched && composed) DeleteObject(composed);
  }
  picture->Release();
  if (!stretched) error = kUndecodable;
  return stretched;
}

// The bitmap's pixels as bottom-up rows of blue, green, red.
bool fetchPixels(HBITMAP bitmap, unsigned char* pixels, std::string& error) {
  BITMAP shape;
  memset(&shape, 0, sizeof shape);
  if (GetObjectA(bitmap, sizeof shape, &shape) == 0 || shape.bmWidth != kSide ||
      shape.bmHeight != kSide) {
    error = "the stretched picture is not 256 x 256";
    return false;
  }
  BITMAPINFO header;
  static_assert(sizeof header == 44, "one header and one colour entry");
  memset(&header, 0, sizeof header);
  header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  header.bmiHeader.biWidth = shape.bmWidth;
  header.bmiHeader.biHeight = shape.bmHeight;  // positive: bottom row first
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 24;
  header.bmiHeader.biCompression = BI_RGB;
  header.bmiHeader.biSizeImage = static_cast<DWORD>(shape.bmWidth * shape.bmHeight * 3);

  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) {
    error = "no device context for the picture";
    return false;
  }
  HGDIOBJ previous = SelectObject(dc, bitmap);
  int rows =
      GetDIBits(dc, bitmap, 0, static_cast<UINT>(shape.bmHeight), pixels, &header, DIB_RGB_COLORS);
  // Put the DC's own bitmap back, so the stretched one is free to be deleted.
  if (previous) SelectObject(dc, previous);
  DeleteDC(dc);
  if (rows != shape.bmHeight) {
    error = "cannot read the stretched pixels";
    return false;
  }
  return true;
}

// A reduced raster stretched to 256 x 256 by GDI, averaging as it shrinks, into `pixels`.
Failure stretchRaster(const codecs::Raster& raster, unsigned char* pixels) {
  const auto width = static_cast<size_t>(raster.width);
  const auto height = static_cast<size_t>(raster.height);
  // Bottom-up rows of blue, green, red, each padded to four bytes, as a bitmap holds them.
  const size_t stride = (width * 3 + 3) & ~size_t{3};
  std::vector<uint8_t> rows(stride * height);
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* src = raster.bytes.data() + y * width * 3;
    uint8_t* dst = rows.data() + (height - 1 - y) * stride;
    for (size_t x = 0; x < width * 3; x += 3) {
      dst[x] = src[x + (raster.rgb ? 2 : 0)];
      dst[x + 1] = src[x + 1];
      dst[x + 2] = src[x + (raster.rgb ? 0 : 2)];
    }
  }
  auto header = [](int w, int h) {
    BITMAPINFO info;
    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;  // positive: bottom row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
  };
  const BITMAPINFO source = header(raster.width, raster.height);
  const BITMAPINFO target = header(kSide, kSide);
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP stretched =
      dc ? CreateDIBSection(dc, &target, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  bool drawn = false;
  if (stretched && bits) {
    HGDIOBJ previous = SelectObject(dc, stretched);
    SetStretchBltMode(dc, HALFTONE);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    drawn = StretchDIBits(dc, 0, 0, kSide, kSide, 0, 0, raster.width, raster.height, rows.data(),
                          &source, DIB_RGB_COLORS, SRCCOPY) == raster.height;
    GdiFlush();
    // 256 pixels of three bytes make rows without padding: the bitmap's bits are the raster.
    if (drawn) memcpy(pixels, bits, kPictureBytes);
    if (previous) SelectObject(dc, previous);
  }
  if (stretched) DeleteObject(stretched);
  if (dc) DeleteDC(dc);
  return drawn ? Failure() : Failure(kUndecodable, "cannot stretch the picture");
}

}  // namespace

Failure decodePicture(const uint8_t* data, size_t size, const PictureLayout&, unsigned char* pixels,
                      bool& damaged) {
  damaged = false;  // the services do not tell; the portable check names what it sees
  if (codecs::needsReducing(data, size)) {
    try {
      codecs::Raster raster;
      if (Failure failure = codecs::decodeReduced(data, size, raster)) return failure;
      damaged = raster.damaged;
      return stretchRaster(raster, pixels);
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
  }
  HGLOBAL block = copyIntoGlobal(data, size);
  if (!block) return kNoMemory;
  Failure why;
  HBITMAP stretched = decodeStretched(block, why);
  if (!stretched) return why;
  std::string error;
  bool ok = fetchPixels(stretched, pixels, error);
  DeleteObject(stretched);
  return ok ? Failure() : Failure(kUndecodable, error);
}

}  // namespace tb::platform
