// Decoding a picture file with the system's picture services and stretching it with GDI.
// Every step releases what the earlier steps made when it fails.
#include "platform/picture.h"

#include <ole2.h>
#include <olectl.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace tb::platform {

namespace {
constexpr int kSide = kPictureSide;

// Nothing a sheet can show needs more; the cap keeps a stray huge file from eating memory.
constexpr long kMaxFileBytes = 1L << 30;

std::string failure(const char* path, const char* why) {
  return std::string(path) + ": " + why;
}

// The services also read icons, metafiles and more; the other systems' decoders take only
// these three, so a file decodes alike everywhere or nowhere.
bool knownFormat(const unsigned char* bytes, size_t size) {
  auto starts = [&](const char* magic) {
    size_t n = strlen(magic);
    return size >= n && memcmp(bytes, magic, n) == 0;
  };
  return starts("\xFF\xD8") || starts("GIF8") || starts("BM");
}

// The whole file in a movable global block, which the stream over it will own.
HGLOBAL readIntoGlobal(const char* path, std::string& error) {
  FILE* f = *path ? fopen(path, "rb") : nullptr;
  long size = -1;
  if (f && fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
    if (f) fclose(f);
    error = std::string("Can't open file ") + path;
    return nullptr;
  }
  HGLOBAL block = nullptr;
  if (size > kMaxFileBytes) {
    error = failure(path, "picture file too large");
  } else if (!(block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size ? size : 1)))) {
    error = failure(path, "out of memory");
  } else {
    auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
    bool complete =
        bytes && fread(bytes, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
    bool known = complete && knownFormat(bytes, static_cast<size_t>(size));
    GlobalUnlock(block);
    if (!known) {
      GlobalFree(block);
      block = nullptr;
      error = complete ? failure(path, "not a JPEG, GIF or BMP picture")
                       : std::string("Can't open file ") + path;
    }
  }
  fclose(f);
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
HBITMAP decodeStretched(HGLOBAL block, const char* path, std::string& error) {
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
    GlobalFree(block);
    error = failure(path, "out of memory");
    return nullptr;
  }
  IPicture* picture = nullptr;
  HRESULT loaded =
      OleLoadPicture(stream, 0, FALSE, IID_IPicture, reinterpret_cast<void**>(&picture));
  stream->Release();
  if (FAILED(loaded) || !picture) {
    error = failure(path, "the picture cannot be decoded");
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
  if (!stretched) error = failure(path, "the picture cannot be decoded");
  return stretched;
}

// The bitmap's pixels as bottom-up rows of blue, green, red.
bool fetchPixels(HBITMAP bitmap, unsigned char* pixels, const char* path, std::string& error) {
  BITMAP shape;
  memset(&shape, 0, sizeof shape);
  if (GetObjectA(bitmap, sizeof shape, &shape) == 0 || shape.bmWidth != kSide ||
      shape.bmHeight != kSide) {
    error = failure(path, "the stretched picture is not 256 x 256");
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
    error = failure(path, "no device context for the picture");
    return false;
  }
  HGDIOBJ previous = SelectObject(dc, bitmap);
  int rows =
      GetDIBits(dc, bitmap, 0, static_cast<UINT>(shape.bmHeight), pixels, &header, DIB_RGB_COLORS);
  // Put the DC's own bitmap back, so the stretched one is free to be deleted.
  if (previous) SelectObject(dc, previous);
  DeleteDC(dc);
  if (rows != shape.bmHeight) {
    error = failure(path, "cannot read the stretched pixels");
    return false;
  }
  return true;
}
}  // namespace

bool loadPictureRaster(const char* path, unsigned char* pixels, std::string& error) {
  if (!path) path = "";
  HGLOBAL block = readIntoGlobal(path, error);
  if (!block) return false;
  HBITMAP stretched = decodeStretched(block, path, error);
  if (!stretched) return false;
  bool ok = fetchPixels(stretched, pixels, path, error);
  DeleteObject(stretched);
  return ok;
}

}  // namespace tb::platform
