// A JPEG decoded at an eighth of its size, from its DC coefficients alone: each 8 x 8 block
// becomes one pixel, its average, as the Linux decoder's smallest scale makes it. The AC
// coefficients of a baseline scan are decoded only to reach the next block; the AC scans of a
// progressive file are passed over. Memory and work follow the blocks the data reaches: rows
// of blocks are made as the data first reaches them, and the blocks it never reaches are
// mid-grey, as the Linux decoder shows them.
//
// What the Linux decoder refuses, this refuses too (every table, length, sampling factor and
// scan parameter is checked), so that a picture gets one verdict on every system; what it
// only warns about (damaged data, restart markers out of place, scans out of order) is read
// as it reads it.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/little_endian.h"
#include "platform/picture_reduced.h"

namespace tb::platform::codecs {

namespace {

// Progressive files from a fuzzer can hold thousands of tiny scans; real ones have a dozen.
// The Linux decoder refuses more than this.
constexpr int kMaxScans = 500;
// Its largest side, and the most blocks a unit of an interleaved scan may hold.
constexpr size_t kMaxSide = 65500;
constexpr int kMaxUnitBlocks = 10;
// The value of a sample whose block holds nothing.
constexpr int kMidGrey = 128;

// The tables of codes the standard gives, which a baseline file may leave out (the first two
// of each kind): the number of codes of each length from 1 to 16, then the symbols in order.
constexpr uint8_t kStandardDcLuminance[] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0,  0,
                                            0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kStandardDcChrominance[] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0,  0,
                                              0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kStandardAcLuminance[] = {
    0,    2,    1,    3,    3,    2,    4,    3,    5,    5,    4,    4,    0,    0,    1,
    0x7d, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51,
    0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15,
    0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a,
    0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98,
    0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
    0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kStandardAcChrominance[] = {
    0,    2,    1,    2,    4,    4,    3,    4,    7,    5,    4,    4,    0,    1,    2,
    0x77, 0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07,
    0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23,
    0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17,
    0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43,
    0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a,
    0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79,
    0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
    0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9,
    0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6,
    0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// The entropy-coded data of a scan as bits, most significant first: a coded FF (FF 00) is one
// FF byte; any other marker ends the data, after which only zero bits come, and taking one of
// them marks the data as run out.
class Bits {
 public:
  Bits(const uint8_t* data, size_t size, size_t pos) : data_(data), size_(size), pos_(pos) {}

  uint32_t peek(int n) {
    while (count_ < n) {
      buffer_ |= static_cast<uint32_t>(nextByte()) << (24 - count_);
      count_ += 8;
    }
    return buffer_ >> (32 - n);
  }
  void skip(int n) {
    buffer_ <<= n;
    count_ -= n;
    if (n > real_) ranOut_ = true;
    real_ = std::max(real_ - n, 0);
  }
  uint32_t take(int n) {
    if (n == 0) return 0;
    const uint32_t v = peek(n);
    skip(n);
    return v;
  }
  bool ranOut() const { return ranOut_; }
  // Where the data goes on after the scan: at its marker, or past what was read.
  size_t position() const { return pos_; }

  enum class Restart { Taken, Empty, Ended };
  // At the end of a restart interval, with the number (0 to 7) of the restart marker due: the
  // data up to the next marker is passed over, and a marker out of place is read as the Linux
  // decoder reads it. Taken: a restart marker, the due one or one far from it, with the bits
  // fresh behind it. Empty: one due in an interval or two, left for then; this interval holds
  // no data. Ended: any other marker or the end of the data, where the scan's data ends. A
  // marker of one or two intervals before, or no marker of a scan at all, is passed over.
  Restart restart(int due) {
    buffer_ = 0, count_ = real_ = 0;
    for (size_t at = toMarker();; at = toMarker()) {
      if (at >= size_) {
        atMarker_ = true;
        return Restart::Ended;
      }
      const int marker = data_[at], n = marker - 0xD0;
      const bool restartMarker = n >= 0 && n <= 7;
      auto after = [&](int d) { return restartMarker && n == ((due + d) & 7); };
      if (restartMarker && (n == due || !(after(1) || after(2) || after(-1) || after(-2)))) {
        pos_ = at + 1;
        atMarker_ = ranOut_ = false;
        return Restart::Taken;
      }
      if (marker >= 0xC0 && !after(-1) && !after(-2)) {
        atMarker_ = true;  // left where it is, for a later interval or what reads on
        return restartMarker ? Restart::Empty : Restart::Ended;
      }
      pos_ = at + 1;
    }
  }

 private:
  uint8_t nextByte() {
    if (atMarker_ || pos_ >= size_) return 0;
    if (data_[pos_] != 0xFF) return real_ += 8, data_[pos_++];
    size_t k = pos_ + 1;
    while (k < size_ && data_[k] == 0xFF) ++k;  // fill bytes before a marker
    if (k < size_ && data_[k] == 0) {
      pos_ = k + 1;
      return real_ += 8, 0xFF;
    }
    atMarker_ = true;  // pos_ stays at the marker, for what reads on
    return 0;
  }

  // From where reading stands to the next marker: where its code stands (pos_ at its first
  // FF), or the end of the data. Coded FFs on the way are data, passed over.
  size_t toMarker() {
    for (;;) {
      while (pos_ < size_ && data_[pos_] != 0xFF) ++pos_;
      size_t k = pos_ + 1;
      while (k < size_ && data_[k] == 0xFF) ++k;
      if (k >= size_) return pos_ = size_;
      if (data_[k] != 0) return k;
      pos_ = k + 1;
    }
  }

  const uint8_t* data_;
  size_t size_, pos_;
  uint32_t buffer_ = 0;  // the next bits at the top
  int count_ = 0;        // bits in the buffer
  int real_ = 0;         // of them, bits of the data rather than the zeros after it
  bool atMarker_ = false, ranOut_ = false;
};

// A table of codes as a segment gives it, and once a scan uses it, ready for decoding.
class Codes {
 public:
  bool defined() const { return defined_; }
  // From a segment's counts and symbols; false when they do not fit `n` bytes.
  bool define(const uint8_t* counts, size_t n) {
    size_t total = 0;
    for (int l = 0; l < 16; ++l) total += counts[l];
    if (total > 256 || n < 16 + total) return false;
    memcpy(counts_, counts, 16);
    memcpy(symbols_, counts + 16, total);
    defined_ = true;
    prepared_ = -1;
    return true;
  }
  // Before a scan: false when the codes overrun their lengths (the code of all ones is
  // reserved too), or a DC table has a symbol past 15.
  bool prepare(bool dc) {
    if (prepared_ == (dc ? 1 : 0)) return true;
    int32_t code = 0;
    int k = 0;
    memset(fast_, 0, sizeof fast_);
    for (int l = 1; l <= 16; ++l) {
      offset_[l] = k - code;
      for (int i = 0; i < counts_[l - 1]; ++i, ++k, ++code) {
        if (code >= int32_t{1} << l || (dc && symbols_[k] > 15)) return false;
        if (l > kFastBits) continue;
        const int shift = kFastBits - l;
        for (int low = 0; low < 1 << shift; ++low)
          fast_[code << shift | low] = static_cast<uint16_t>(l << 8 | symbols_[k]);
      }
      maxCode_[l] = counts_[l - 1] ? code - 1 : -1;
      if (code >= int32_t{1} << l) return false;
      code <<= 1;
    }
    prepared_ = dc ? 1 : 0;
    return true;
  }
  // The next symbol; a code the table does not have reads as 0, as damaged data, with the 17
  // bits the Linux decoder takes for it.
  int decode(Bits& in) const {
    const uint16_t entry = fast_[in.peek(kFastBits)];
    if (entry) {
      in.skip(entry >> 8);
      return entry & 0xFF;
    }
    for (int l = kFastBits + 1; l <= 16; ++l) {
      const auto code = static_cast<int32_t>(in.peek(l));
      if (code <= maxCode_[l]) {
        in.skip(l);
        return symbols_[code + offset_[l]];
      }
    }
    in.peek(17);
    in.skip(17);
    return 0;
  }

 private:
  static constexpr int kFastBits = 9;
  bool defined_ = false;
  int prepared_ = -1;  // as a DC (1) or AC (0) table, or not yet (-1)
  uint8_t counts_[16] = {};
  uint8_t symbols_[256] = {};
  int32_t maxCode_[17] = {};
  int32_t offset_[17] = {};
  uint16_t fast_[1 << kFastBits] = {};  // length << 8 | symbol for codes of up to kFastBits
};

// A DC difference of `size` bits, as coded: the lower half of the values stands for negatives.
int32_t extend(uint32_t bits, int size) {
  if (size == 0) return 0;
  const auto v = static_cast<int32_t>(bits);
  return v < int32_t{1} << (size - 1) ? v - (int32_t{1} << size) + 1 : v;
}

// A block's average, `x` about mid-grey, as a sample, as the Linux decoder limits it: values a
// little past either end are held there, and those far past wrap round, every 1024.
int sampleOf(int64_t x) {
  const auto v = static_cast<int>(x & 1023);
  return v < 128 ? v + kMidGrey : v < 512 ? 255 : v < 896 ? 0 : v - 896;
}

// A coefficient as the decoder keeps it: 16 bits, wrapping.
int16_t coefficient(int64_t v) {
  return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF));
}

struct Component {
  int id = 0, h = 1, v = 1, quantSlot = 0;
  size_t blocksWide = 0, blocksHigh = 0;  // the blocks that hold the picture
  int dcTable = 0, acTable = 0;           // of the current scan
  int64_t predictor = 0;
  int32_t quant = 0;  // the DC entry of its table, fixed at its first scan
  bool latched = false;
  std::vector<std::vector<int16_t>> rows;  // DC coefficients, a row made when first reached

  int16_t* block(size_t x, size_t y) {
    if (x >= blocksWide || y >= blocksHigh) return nullptr;  // padding of a unit
    std::vector<int16_t>& row = rows[y];
    if (row.empty()) row.assign(blocksWide, 0);
    return &row[x];
  }
};

enum class Colours { Grey, YCbCr, Rgb, Cmyk, Ycck };

// The sample to blue, green, red, as the Linux decoder converts (its fixed-point weights).
void toBgr(Colours space, bool adobe, const int* s, uint8_t* bgr) {
  auto clamp = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  int r = s[0], g = s[0], b = s[0];
  if (space == Colours::YCbCr || space == Colours::Ycck) {
    const int cb = s[1] - 128, cr = s[2] - 128;
    r = s[0] + ((91881 * cr + 32768) >> 16);
    g = s[0] + ((-22554 * cb - 46802 * cr + 32768) >> 16);
    b = s[0] + ((116130 * cb + 32768) >> 16);
  } else if (space == Colours::Rgb || space == Colours::Cmyk) {
    r = s[0], g = s[1], b = s[2];
  }
  if (space != Colours::Cmyk && space != Colours::Ycck) {
    bgr[0] = clamp(b), bgr[1] = clamp(g), bgr[2] = clamp(r);
    return;
  }
  // Cyan, magenta, yellow and black; a YCCK file's colours are the complement of its RGB.
  int c = space == Colours::Ycck ? 255 - clamp(r) : r;
  int m = space == Colours::Ycck ? 255 - clamp(g) : g;
  int y = space == Colours::Ycck ? 255 - clamp(b) : b;
  int k = s[3];
  // Adobe writes CMYK inverted; other writers plainly.
  if (!adobe) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
  bgr[0] = static_cast<uint8_t>(y * k / 255);
  bgr[1] = static_cast<uint8_t>(m * k / 255);
  bgr[2] = static_cast<uint8_t>(c * k / 255);
}

// The frame header's fields that decide what decoding it whole costs.
struct FrameHead {
  size_t width = 0, height = 0;
  int components = 0;
  bool progressive = false;
};

// The frame header by the segments before it; false when there is none before a scan.
bool frameHead(const uint8_t* data, size_t size, FrameHead& f) {
  size_t pos = 2;
  while (size - pos >= 4 && data[pos] == 0xFF) {
    const uint8_t marker = data[pos + 1];
    if (marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += marker == 0xFF ? 1 : 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return false;
    const size_t length = u16BigAt(data + pos + 2);
    if (marker >= 0xC0 && marker <= 0xC2) {
      if (length < 8 || size - pos - 4 < 6) return false;
      const uint8_t* body = data + pos + 4;
      f.height = u16BigAt(body + 1);
      f.width = u16BigAt(body + 3);
      f.components = body[5];
      f.progressive = marker == 0xC2;
      return true;
    }
    if (length < 2 || length > size - pos - 2) return false;
    pos += 2 + length;
  }
  return false;
}

// The smallest eighth at which the picture is still at least `side` pixels both ways, or 8:
// the scale the Linux decoder decodes a whole picture at.
unsigned eighthsFor(size_t width, size_t height, int side) {
  const size_t s = static_cast<size_t>(side);
  for (unsigned e = 1; e < 8; ++e)
    if ((width * e + 7) / 8 >= s && (height * e + 7) / 8 >= s) return e;
  return 8;
}

class Decoder {
 public:
  Decoder(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  Failure run(Raster& out);

 private:
  bool read();
  void standardTables();
  bool segment(uint8_t marker, const uint8_t* body, size_t n);
  bool frame(uint8_t marker, const uint8_t* body, size_t n);
  bool huffman(const uint8_t* body, size_t n);
  bool quantisation(const uint8_t* body, size_t n);
  bool arithmetic(const uint8_t* body, size_t n) const;
  bool scan(const uint8_t* body, size_t n, size_t& pos);
  void decodeBlock(Component& c, size_t x, size_t y, Bits& in);
  void output(Raster& out) const;

  const uint8_t* data_;
  size_t size_;
  // The frame.
  bool framed_ = false, progressive_ = false;
  size_t width_ = 0, height_ = 0;
  int hmax_ = 1, vmax_ = 1;
  std::vector<Component> components_;
  // The markers that tell the colours, before the first scan.
  bool jfif_ = false, adobe_ = false;
  int transform_ = -1;
  // The tables in force.
  Codes dc_[4], ac_[4];
  int32_t quant_[4] = {};
  bool quantDefined_[4] = {};
  size_t restartInterval_ = 0;
  // The scans.
  int scans_ = 0;
  bool single_ = false;  // one sequential scan holds every component: it alone is read
  enum class Pass { Sequential, DcFirst, DcRefine } pass_ = Pass::Sequential;
  int al_ = 0;
  bool overflow_ = false;     // a DC predictor ran past what the decoder holds
  const char* failure_ = "";  // the words of a refusal, where it has its own
};

// A baseline file may leave out the first two tables of each kind, which are then the
// standard's; a progressive one may not (the Linux decoder refuses it).
void Decoder::standardTables() {
  const std::pair<Codes*, const uint8_t*> tables[] = {{&dc_[0], kStandardDcLuminance},
                                                      {&dc_[1], kStandardDcChrominance},
                                                      {&ac_[0], kStandardAcLuminance},
                                                      {&ac_[1], kStandardAcChrominance}};
  const size_t sizes[] = {sizeof kStandardDcLuminance, sizeof kStandardDcChrominance,
                          sizeof kStandardAcLuminance, sizeof kStandardAcChrominance};
  for (size_t i = 0; i < 4; ++i)
    if (!tables[i].first->defined()) tables[i].first->define(tables[i].second, sizes[i]);
}

bool Decoder::frame(uint8_t marker, const uint8_t* body, size_t n) {
  if (framed_ || n < 6 || body[0] != 8) return false;
  framed_ = true;
  progressive_ = marker == 0xC2;
  height_ = u16BigAt(body + 1);
  width_ = u16BigAt(body + 3);
  const int count = body[5];
  if (width_ == 0 || height_ == 0 || width_ > kMaxSide || height_ > kMaxSide) return false;
  if ((count != 1 && count != 3 && count != 4) || n != 6 + 3 * static_cast<size_t>(count))
    return false;
  for (int i = 0; i < count; ++i) {
    const uint8_t* p = body + 6 + 3 * i;
    Component c;
    c.id = p[0], c.h = p[1] >> 4, c.v = p[1] & 15, c.quantSlot = p[2];
    if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.quantSlot > 3) return false;
    for (const Component& other : components_)
      if (other.id == c.id) return false;
    hmax_ = std::max(hmax_, c.h);
    vmax_ = std::max(vmax_, c.v);
    components_.push_back(c);
  }
  for (Component& c : components_) {
    // Each component's samples are a whole fraction of the finest one's.
    if (hmax_ % c.h || vmax_ % c.v) return false;
    const size_t rx = static_cast<size_t>(hmax_ / c.h), ry = static_cast<size_t>(vmax_ / c.v);
    c.blocksWide = ((width_ + rx - 1) / rx + 7) / 8;
    c.blocksHigh = ((height_ + ry - 1) / ry + 7) / 8;
    c.rows.resize(c.blocksHigh);
  }
  return true;
}

bool Decoder::huffman(const uint8_t* body, size_t n) {
  size_t k = 0;
  while (n - k > 16) {
    const int kind = body[k] >> 4, slot = body[k] & 15;
    if (kind > 1 || slot > 3) return false;
    Codes& codes = kind ? ac_[slot] : dc_[slot];
    if (!codes.define(body + k + 1, n - k - 1)) return false;
    size_t total = 0;
    for (int l = 0; l < 16; ++l) total += body[k + 1 + static_cast<size_t>(l)];
    k += 17 + total;
  }
  return k == n;
}

bool Decoder::quantisation(const uint8_t* body, size_t n) {
  size_t k = 0;
  while (k < n) {
    const bool wide = body[k] >> 4;
    const int slot = body[k] & 15;
    const size_t length = wide ? 128 : 64;
    if (slot > 3 || n - k - 1 < length) return false;
    quant_[slot] = wide ? u16BigAt(body + k + 1) : body[k + 1];
    quantDefined_[slot] = true;
    k += 1 + length;
  }
  return true;
}

// Arithmetic coding's conditioning: nothing this decoder uses, but checked as the Linux
// decoder checks it.
bool Decoder::arithmetic(const uint8_t* body, size_t n) const {
  if (n % 2) return false;
  for (size_t k = 0; k < n; k += 2) {
    const int index = body[k], value = body[k + 1];
    if (index > 31) return false;
    if (index < 16 ? (value & 15) > value >> 4 : value < 1 || value > 63) return false;
  }
  return true;
}

bool Decoder::segment(uint8_t marker, const uint8_t* body, size_t n) {
  switch (marker) {
    case 0xC0:
    case 0xC1:
    case 0xC2:
      return frame(marker, body, n);
    case 0xC4:
      return huffman(body, n);
    case 0xCC:
      return arithmetic(body, n);
    case 0xDB:
      return quantisation(body, n);
    case 0xDD:
      if (n != 2) return false;
      restartInterval_ = u16BigAt(body);
      return true;
    case 0xDC:  // the number of lines, which the frame has given
      return true;
    case 0xE0:
      if (scans_ == 0 && n >= 14 && memcmp(body, "JFIF", 5) == 0) jfif_ = true;
      return true;
    case 0xEE:
      if (scans_ == 0 && n >= 12 && memcmp(body, "Adobe", 5) == 0) {
        adobe_ = true;
        transform_ = body[11];
      }
      return true;
    default:
      // The other applications' segments and comments are passed over; any other marker
      // (other codings, reserved ones) refuses the file, as on Linux.
      return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
  }
}

void Decoder::decodeBlock(Component& c, size_t x, size_t y, Bits& in) {
  if (pass_ == Pass::DcRefine) {
    const uint32_t bit = in.take(1);
    int16_t* b = c.block(x, y);
    if (b && bit) *b = coefficient(*b | (1 << al_));
    return;
  }
  const int size = dc_[c.dcTable].decode(in);
  c.predictor += extend(in.take(size), size);
  if (c.predictor > INT32_MAX || c.predictor < INT32_MIN) overflow_ = true;
  if (int16_t* b = c.block(x, y)) *b = coefficient(c.predictor * (int64_t{1} << al_));
  if (pass_ == Pass::DcFirst) return;
  // The AC coefficients, decoded only to be passed over: a run of zeros and a size each, up
  // to the end of the block.
  const Codes& ac = ac_[c.acTable];
  for (int k = 1; k < 64;) {
    const int symbol = ac.decode(in);
    const int run = symbol >> 4, bits = symbol & 15;
    if (bits) {
      in.take(bits);
      k += run + 1;
    } else if (run == 15) {
      k += 16;
    } else {
      break;
    }
  }
}

bool Decoder::scan(const uint8_t* body, size_t n, size_t& pos) {
  if (!framed_ || ++scans_ > kMaxScans) return false;
  const size_t count = n ? body[0] : 0;
  if (count < 1 || count > 4 || n != 4 + 2 * count) return false;
  Component* in[4] = {};
  for (size_t i = 0; i < count; ++i) {
    const int id = body[1 + 2 * i];
    for (Component& c : components_)
      if (c.id == id && !in[i]) in[i] = &c;
    if (!in[i]) return false;
    for (size_t j = 0; j < i; ++j)
      if (in[j] == in[i]) return false;
    in[i]->dcTable = body[2 + 2 * i] >> 4;
    in[i]->acTable = body[2 + 2 * i] & 15;
  }
  const int ss = body[1 + 2 * count], se = body[2 + 2 * count];
  const int ah = body[3 + 2 * count] >> 4, al = body[3 + 2 * count] & 15;
  if (scans_ == 1) {
    // The Linux decoder measures the picture before it decodes any scan.
    if ((width_ + 7) / 8 * ((height_ + 7) / 8) > maxPixels) {
      failure_ = "picture too large";
      return false;
    }
    single_ = !progressive_ && count == components_.size();
    if (!progressive_) standardTables();
  }
  bool ac = false;
  if (progressive_) {
    // The scan parameters the format allows; scans out of order are only read as they come.
    if (ss == 0 ? se != 0 : se < ss || se > 63 || count != 1) return false;
    if ((ah != 0 && al != ah - 1) || al > 13) return false;
    ac = ss != 0;
    pass_ = ah ? Pass::DcRefine : Pass::DcFirst;
    al_ = al;
  } else {
    pass_ = Pass::Sequential;
    al_ = 0;
  }
  int unitBlocks = 0;
  for (size_t i = 0; i < count; ++i) {
    Component& c = *in[i];
    unitBlocks += c.h * c.v;
    // The tables the scan decodes with must be there and sound.
    const bool needsDc = !progressive_ || (!ac && ah == 0);
    const bool needsAc = !progressive_ || ac;
    if (needsDc && (c.dcTable > 3 || !dc_[c.dcTable].defined() || !dc_[c.dcTable].prepare(true)))
      return false;
    if (needsAc && (c.acTable > 3 || !ac_[c.acTable].defined() || !ac_[c.acTable].prepare(false)))
      return false;
    if (!c.latched) {
      if (!quantDefined_[c.quantSlot]) return false;
      c.quant = quant_[c.quantSlot];
      c.latched = true;
    }
    c.predictor = 0;
  }
  if (count > 1 && unitBlocks > kMaxUnitBlocks) return false;
  if (ac) return true;  // AC coefficients make no pixel at this scale: passed over

  // Units: a block each in a scan of one component, else the blocks of each component that
  // cover 8 x 8 of the finest one's blocks.
  Component& only = *in[0];
  const size_t unitWidth = 8 * static_cast<size_t>(hmax_),
               unitHeight = 8 * static_cast<size_t>(vmax_);
  const size_t unitsWide = count == 1 ? only.blocksWide : (width_ + unitWidth - 1) / unitWidth;
  const size_t unitsHigh = count == 1 ? only.blocksHigh : (height_ + unitHeight - 1) / unitHeight;
  const uint64_t units = uint64_t{unitsWide} * unitsHigh;
  Bits bits(data_, size_, pos);
  uint64_t unit = 0;
  int due = 0;  // the number of the next restart marker
  while (unit < units) {
    // A restart interval, or all the units; once the data runs out, the rest of it is left
    // as it is.
    const uint64_t stop = restartInterval_ ? std::min(units, unit + restartInterval_) : units;
    for (; unit < stop && !bits.ranOut(); ++unit) {
      const auto ux = static_cast<size_t>(unit % unitsWide);
      const auto uy = static_cast<size_t>(unit / unitsWide);
      if (count == 1) {
        decodeBlock(only, ux, uy, bits);
        continue;
      }
      for (size_t i = 0; i < count; ++i) {
        Component& c = *in[i];
        const auto h = static_cast<size_t>(c.h), v = static_cast<size_t>(c.v);
        for (size_t by = 0; by < v; ++by)
          for (size_t bx = 0; bx < h; ++bx) decodeBlock(c, ux * h + bx, uy * v + by, bits);
      }
    }
    if (overflow_) return false;
    unit = stop;
    if (unit == units) break;
    const Bits::Restart restart = bits.restart(due);
    due = (due + 1) & 7;
    // Past the data's end every interval is empty: once the first has had its zeros, the
    // rest of the scan is left as it is.
    if (restart == Bits::Restart::Ended && bits.ranOut()) break;
    for (size_t i = 0; i < count; ++i) in[i]->predictor = 0;
  }
  pos = bits.position();
  return true;
}

Failure Decoder::run(Raster& out) {
  if (!read()) return {kUndecodable, failure_};
  output(out);
  return {};
}

bool Decoder::read() {
  size_t pos = 2;
  for (;;) {
    // To the next marker: bytes that are none (damaged data, or what a scan left) are passed
    // over, and so are fill bytes and coded FFs.
    while (pos < size_ && data_[pos] != 0xFF) ++pos;
    while (pos < size_ && data_[pos] == 0xFF) ++pos;
    if (pos >= size_) break;  // the file ends: what was read stays
    const uint8_t marker = data_[pos++];
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD9) break;
    if (marker == 0xD8) return false;
    if (size_ - pos < 2) break;
    const size_t length = u16BigAt(data_ + pos);
    if (length < 2) return false;
    if (length > size_ - pos) break;  // a segment cut by the end of the file ends it
    const uint8_t* body = data_ + pos + 2;
    pos += length;
    if (marker != 0xDA) {
      if (!segment(marker, body, length - 2)) return false;
      continue;
    }
    if (!scan(body, length - 2, pos)) return false;
    if (single_) break;
  }
  return scans_ > 0;
}

void Decoder::output(Raster& out) const {
  Colours space = Colours::Grey;
  if (components_.size() == 3) {
    const bool rgbIds =
        components_[0].id == 'R' && components_[1].id == 'G' && components_[2].id == 'B';
    space = jfif_    ? Colours::YCbCr
            : adobe_ ? (transform_ == 0 ? Colours::Rgb : Colours::YCbCr)
            : rgbIds ? Colours::Rgb
                     : Colours::YCbCr;
  } else if (components_.size() == 4) {
    space = adobe_ && transform_ != 0 ? Colours::Ycck : Colours::Cmyk;
  }
  const int empty[4] = {kMidGrey, kMidGrey, kMidGrey, kMidGrey};
  uint8_t fill[3];
  toBgr(space, adobe_, empty, fill);
  const size_t wide = (width_ + 7) / 8, high = (height_ + 7) / 8;
  Reducer reducer(wide, high, kReducedSide, fill);
  std::vector<uint8_t> line(wide * 3);
  const size_t count = components_.size();
  const int16_t* rows[4] = {};
  size_t rx[4] = {}, ry[4] = {};
  for (size_t i = 0; i < count; ++i) {
    rx[i] = static_cast<size_t>(hmax_ / components_[i].h);
    ry[i] = static_cast<size_t>(vmax_ / components_[i].v);
  }
  for (size_t y = 0; y < high; ++y) {
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
      const std::vector<int16_t>& row = components_[i].rows[y / ry[i]];
      rows[i] = row.empty() ? nullptr : row.data();
      any = any || rows[i];
    }
    if (!any) continue;  // no block of the row holds anything: the fill
    for (size_t x = 0; x < wide; ++x) {
      int s[4] = {kMidGrey, kMidGrey, kMidGrey, kMidGrey};
      for (size_t i = 0; i < count; ++i) {
        // The block's average: its DC coefficient, dequantised, over 8.
        const int64_t dc = rows[i] ? int64_t{rows[i][x / rx[i]]} * components_[i].quant : 0;
        s[i] = sampleOf((dc + 4) >> 3);
      }
      toBgr(space, adobe_, s, &line[x * 3]);
    }
    reducer.pixels(y, 0, line.data(), wide);
  }
  reducer.finish(out, false);
}

}  // namespace

uint64_t jpegWholeCost(const uint8_t* data, size_t size) {
  FrameHead f;
  if (!frameHead(data, size, f) || f.width == 0 || f.height == 0) return 0;
  // The Linux decoder's scale, and for a progressive file the coefficients it holds.
  const unsigned eighths = eighthsFor(f.width, f.height, kReducedSide);
  const uint64_t wide = (f.width * eighths + 7) / 8, high = (f.height * eighths + 7) / 8;
  const uint64_t coefficients =
      f.progressive ? uint64_t{f.width} * f.height * static_cast<uint64_t>(f.components) / 8 : 0;
  return wide * high + coefficients;
}

Failure reduceJpeg(const uint8_t* data, size_t size, Raster& out) {
  if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return kUndecodable;
  Decoder decoder(data, size);
  return decoder.run(out);
}

}  // namespace tb::platform::codecs
