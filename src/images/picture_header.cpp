#include "images/picture_header.h"

#include <cstring>

#include "platform/little_endian.h"
#include "platform/picture.h"
#include "platform/picture_gif_codes.h"

namespace tb {

namespace {

// Every refusal of the check is the picture's, in the check's own words.
Failure refused(std::string words) {
  return {Fault::Undecodable, std::move(words)};
}

std::string number(uint64_t v) {
  return std::to_string(v);
}

Failure sizeAllowed(uint64_t width, uint64_t height, PictureHeader& header) {
  if (width == 0 || height == 0) return refused("empty picture");
  if (width * height > platform::kMaxSourcePixels)
    return refused("picture too large: " + number(width) + " x " + number(height) + " pixels");
  header.width = static_cast<uint32_t>(width);
  header.height = static_cast<uint32_t>(height);
  return {};
}

// A quantisation segment: whole tables of 8 or 16-bit entries, numbered 0 to 3.
bool tablesUsable(const uint8_t* body, size_t n) {
  size_t k = 0;
  while (k < n) {
    const int precision = body[k] >> 4, slot = body[k] & 15;
    if (precision > 1 || slot > 3) return false;
    k += 1 + (precision ? 128 : 64);
  }
  return k == n;
}

// A scan header: 1 to 4 of the frame's components, none named twice.
bool scanUsable(const uint8_t* body, size_t n, const uint8_t* frame) {
  const size_t count = n ? body[0] : 0;
  if (count < 1 || count > 4 || n != 1 + 2 * count + 3) return false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t id = body[1 + 2 * i];
    bool known = false;
    for (int c = 0; c < frame[5]; ++c) known = known || frame[6 + 3 * c] == id;
    if (!known) return false;
    for (size_t j = 0; j < i; ++j)
      if (body[1 + 2 * j] == id) return false;
  }
  return true;
}

// From the first scan's data on: true at the end marker; else false with `whole` where the
// file stops being whole, at its end, or at the start of a segment between scans that it cuts
// inside (a decoder meeting a cut table or scan header gives up on one system and not the
// other; without it both show the scans before).
bool scansEnd(const uint8_t* data, size_t size, size_t pos, size_t& whole) {
  size_t k = pos;
  while (k < size) {
    const void* mark = memchr(data + k, 0xFF, size - k);
    if (!mark) {
      k = size;
      break;
    }
    k = static_cast<size_t>(static_cast<const uint8_t*>(mark) - data);
    if (size - k < 2) break;  // a lone FF, which coded data never ends on
    const uint8_t next = data[k + 1];
    if (next == 0xD9) return true;
    if (next == 0xFF) {  // fill
      ++k;
      continue;
    }
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {  // a coded FF, a restart
      k += 2;
      continue;
    }
    if (size - k < 4) break;
    const size_t length = u16BigAt(data + k + 2);
    if (length < 2 || length > size - k - 2) break;
    k += 2 + length;
  }
  whole = k < size ? k : size;
  return false;
}

// Markers up to the first scan: the frame header must come first, be 8-bit sequential or
// progressive Huffman coding, and have 1, 3 or 4 components; quantisation tables and the
// first scan's header must be ones every decoder reads alike.
Failure checkJpeg(const uint8_t* data, size_t size, PictureHeader& header) {
  size_t pos = 2;
  const uint8_t* frame = nullptr;
  for (;;) {
    if (pos >= size) return refused(frame ? "JPEG without picture data" : "JPEG header cut short");
    if (data[pos] != 0xFF) return refused("damaged JPEG header");
    while (pos < size && data[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= size) return refused("JPEG header cut short");
    const uint8_t marker = data[pos++];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD8 || marker == 0xD9) return refused("damaged JPEG header");
    if (size - pos < 2) return refused("JPEG header cut short");
    const size_t length = u16BigAt(data + pos);
    if (length < 2) return refused("damaged JPEG header");
    if (length > size - pos) return refused("JPEG header cut short");
    const uint8_t* body = data + pos + 2;
    const size_t n = length - 2;
    pos += length;
    const bool isFrame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (isFrame) {
      if (frame) return refused("JPEG with two frame headers");
      frame = body;
      header.layout.frameAt = static_cast<size_t>(body - data);
      if (marker > 0xC2)
        return refused("JPEG coding not supported (lossless, hierarchical or arithmetic)");
      if (n < 6) return refused("damaged JPEG header");
      if (body[0] != 8) return refused("JPEG of " + number(body[0]) + " bits not supported");
      const uint8_t components = body[5];
      if (components != 1 && components != 3 && components != 4)
        return refused("JPEG with " + number(components) + " components not supported");
      if (n != 6 + 3 * static_cast<size_t>(components)) return refused("damaged JPEG header");
      for (int c = 0; c < components; ++c) {
        const uint8_t sampling = body[6 + 3 * c + 1];
        const int h = sampling >> 4, v = sampling & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4 || body[6 + 3 * c + 2] > 3)
          return refused("damaged JPEG header");
      }
      // A height of 0 is given later in the data, which neither system's decoder takes.
      if (Failure f = sizeAllowed(u16BigAt(body + 3), u16BigAt(body + 1), header)) return f;
    } else if (marker == 0xDB) {
      if (!tablesUsable(body, n)) return refused("damaged JPEG quantisation table");
    } else if (marker == 0xDA) {
      if (!frame) return refused("JPEG without a frame header");
      if (!scanUsable(body, n, frame)) return refused("damaged JPEG scan header");
      header.layout.scanAt = pos;
      break;
    }
  }
  size_t whole = size;
  if (!scansEnd(data, size, pos, whole)) {
    header.damage = "the data ends early";
    header.whole = whole;
    header.ending = "\xFF\xD9";
  }
  // Each 8 x 8 block takes at least one bit of coded data, so with fewer bits the frame claims
  // more picture than the file holds: each system shows what there is, and says so.
  const uint64_t blocks = uint64_t{(header.width + 7) / 8} * ((header.height + 7) / 8);
  if ((size - pos) * uint64_t{8} < blocks) header.damage = "the data ends early";
  return {};
}

// Skips data sub-blocks up to the empty one that ends them; false when the file ends first.
bool skipSubBlocks(const uint8_t* data, size_t size, size_t& pos) {
  for (;;) {
    if (pos >= size) return false;
    const size_t n = data[pos];
    if (n == 0) return ++pos, true;
    if (n >= size - pos) return false;
    pos += 1 + n;
  }
}

// Walks an image's compressed codes up to its last pixel without making any pixels: the
// Windows picture service refuses a GIF in which any image's codes are broken, so each
// system refuses it before decoding. `pos` is at the code size; on success it is past the
// image's data.
Failure lzwWhole(const uint8_t* data, size_t size, size_t& pos, uint64_t pixels) {
  if (pos >= size) return refused("GIF image data cut short");
  const int codeSize = data[pos++];
  if (codeSize < 2 || codeSize > 8) return refused("damaged GIF image data");
  LzwTable table(codeSize);
  uint64_t made = 0;
  SubBlockBits in{data, size, pos};
  while (made < pixels) {
    const int length = table.next(in, nullptr);
    if (length == LzwTable::kCut) return refused("GIF image data cut short");
    if (length == LzwTable::kDamaged) return refused("damaged GIF image data");
    made += static_cast<uint64_t>(length);
  }
  // What follows the last pixel (the end code, padding) is skipped unread.
  pos = in.pos + in.left;
  if (in.ended || skipSubBlocks(data, size, pos)) return {};
  return refused("GIF image data cut short");
}

// Every block up to the trailer or the end of the file: the Windows picture service reads
// them all, and refuses the file when any is broken or cut inside. The first image gives the
// size; later ones must lie on the screen.
Failure checkGif(const uint8_t* data, size_t size, PictureHeader& header) {
  if (size < 13) return refused("GIF header cut short");
  if (memcmp(data, "GIF87a", 6) != 0 && memcmp(data, "GIF89a", 6) != 0)
    return refused("not a GIF87a or GIF89a file");
  const uint32_t screenWidth = u16At(data + 6), screenHeight = u16At(data + 8);
  const uint8_t flags = data[10];
  const bool globalColours = flags & 0x80;
  size_t pos = 13;
  if (globalColours) pos += size_t{3} << ((flags & 7) + 1);
  auto skipBlocks = [&]() { return skipSubBlocks(data, size, pos); };
  bool first = true;
  for (;;) {
    if (pos >= size) {
      if (first) return refused("GIF cut short before its first image");
      return {};  // a file that lost only its trailer
    }
    const uint8_t kind = data[pos++];
    if (kind == 0x21) {
      if (pos >= size || (++pos, !skipBlocks()))  // the label, then its blocks
        return refused(first ? "GIF cut short before its first image" : "GIF cut short");
    } else if (kind == 0x2C) {
      if (size - pos < 9)
        return refused(first ? "GIF cut short before its first image" : "GIF cut short");
      const uint32_t left = u16At(data + pos), top = u16At(data + pos + 2);
      const uint32_t width = u16At(data + pos + 4), height = u16At(data + pos + 6);
      const uint8_t frameFlags = data[pos + 8];
      pos += 9;
      if (width == 0 || height == 0) return refused("empty GIF image");
      if (frameFlags & 0x80) pos += size_t{3} << ((frameFlags & 7) + 1);
      if (first) {
        if (!globalColours && !(frameFlags & 0x80)) return refused("GIF image without colours");
        // The canvas grows when a sloppy writer placed the image outside the screen.
        const uint32_t canvasWidth = screenWidth > left + width ? screenWidth : left + width;
        const uint32_t canvasHeight = screenHeight > top + height ? screenHeight : top + height;
        if (Failure f = sizeAllowed(canvasWidth, canvasHeight, header)) return f;
      } else if (left + width > header.width || top + height > header.height) {
        return refused("GIF image outside its screen");
      }
      if (Failure f = lzwWhole(data, size, pos, uint64_t{width} * height)) return f;
      first = false;
    } else if (kind == 0x3B && !first) {
      return {};
    } else if (kind == 0x3B) {
      return refused("no image in the GIF file");
    } else {
      return refused("damaged GIF file");
    }
  }
}

// Bit masks that every system reads: red, green and blue each set, not all three the same,
// and none of the four (alpha only where the header has it) more than 8 bits.
bool masksUsable(const uint8_t* masks, bool alpha) {
  uint32_t mask[4] = {u32At(masks), u32At(masks + 4), u32At(masks + 8),
                      alpha ? u32At(masks + 12) : 0};
  if (mask[0] == 0 || mask[1] == 0 || mask[2] == 0) return false;
  if (mask[0] == mask[1] && mask[1] == mask[2]) return false;
  for (uint32_t m : mask) {
    int bits = 0;
    for (; m; m &= m - 1) ++bits;
    if (bits > 8) return false;
  }
  return true;
}

// The file header, one of the headers both systems read (the 12-byte OS/2 one among them),
// and the palette, bit masks and pixel data where the header says they are.
Failure checkBmp(const uint8_t* data, size_t size, PictureHeader& header) {
  if (size < 18) return refused("BMP header cut short");
  const uint32_t offset = u32At(data + 10), headerSize = u32At(data + 14);
  if (headerSize != 12 && headerSize != 40 && headerSize != 56 && headerSize != 108 &&
      headerSize != 124)
    return refused("BMP header of " + number(headerSize) + " bytes not supported");
  if (14 + headerSize > size) return refused("BMP header cut short");
  const uint8_t* info = data + 14;
  uint64_t width = 0, height = 0;
  uint32_t planes = 0, bits = 0, compression = 0, colours = 0;
  size_t entry = 4, masks = 0;
  bool topDown = false;
  if (headerSize == 12) {
    width = u16At(info + 4);
    height = u16At(info + 6);
    planes = u16At(info + 8);
    bits = u16At(info + 10);
    entry = 3;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
      return refused("BMP of " + number(bits) + " bits per pixel not supported");
  } else {
    const int32_t w = static_cast<int32_t>(u32At(info + 4));
    const int32_t h = static_cast<int32_t>(u32At(info + 8));
    planes = u16At(info + 12);
    bits = u16At(info + 14);
    compression = u32At(info + 16);
    colours = u32At(info + 32);
    if (w <= 0 || h == 0 || h == INT32_MIN) return refused("empty picture");
    width = static_cast<uint64_t>(w);
    topDown = h < 0;
    height = static_cast<uint64_t>(topDown ? -static_cast<int64_t>(h) : h);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
      return refused("BMP of " + number(bits) + " bits per pixel not supported");
    const bool fits = compression == 0 || (compression == 1 && bits == 8) ||
                      (compression == 2 && bits == 4) ||
                      (compression == 3 && (bits == 16 || bits == 32));
    if (!fits)
      return refused("BMP compression " + number(compression) + " with " + number(bits) +
                     " bits per pixel not supported");
    if (topDown && (compression == 1 || compression == 2))
      return refused("run-length BMP with top-down rows");
    if (headerSize == 40 && compression == 3) masks = 12;
  }
  if (planes != 1) return refused("BMP with " + number(planes) + " planes");
  if (bits <= 8) {
    const uint32_t most = 1u << bits;
    if (colours > most)
      return refused("BMP palette of " + number(colours) + " colours for " + number(bits) +
                     " bits per pixel");
    if (colours == 0) colours = most;
  } else {
    colours = 0;  // an optional palette that no decoder reads
  }
  const uint64_t tablesEnd = 14 + uint64_t{headerSize} + masks + uint64_t{colours} * entry;
  if (tablesEnd > size) return refused("BMP palette cut short");
  if (offset < tablesEnd) return refused("BMP pixel data overlaps its header");
  if (offset >= size) return refused("BMP without pixel data");
  if (compression == 3 && !masksUsable(info + 40, headerSize >= 108))
    return refused("damaged BMP bit masks");
  if (Failure f = sizeAllowed(width, height, header)) return f;
  header.layout.tablesEnd = static_cast<size_t>(tablesEnd);
  header.layout.pixelsAt = offset;
  const uint64_t available = size - offset;
  if (compression == 1 || compression == 2) {
    // The run-length data's size is the one bound the system's expander reads within.
    const uint32_t coded = u32At(info + 20);
    if (coded == 0 || coded > available)
      return refused("BMP run-length data of " + number(coded) + " bytes where " +
                     number(available) + " are left");
    return {};
  }
  // The system's bitmap services read every row the header claims.
  const uint64_t row = (width * bits + 31) / 32 * 4;
  if (row * height > available) return refused("BMP pixel data cut short");
  return {};
}

}  // namespace

Failure checkPictureHeader(const uint8_t* data, size_t size, PictureHeader& header) {
  header = PictureHeader{};
  header.format = pictureFormat(data, size);
  switch (header.format) {
    case PictureFormat::Jpeg:
      return checkJpeg(data, size, header);
    case PictureFormat::Gif:
      return checkGif(data, size, header);
    case PictureFormat::Bmp:
      return checkBmp(data, size, header);
    case PictureFormat::Unknown:
      break;
  }
  return Fault::UnknownFormat;
}

}  // namespace tb
