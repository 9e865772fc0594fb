#include "dump.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/stream.h"
#include "xls/picture_records.h"
#include "xls/records.h"

namespace tbhost {

namespace {

using namespace tb::xls;

std::string quoted(const uint8_t* text, size_t n) {
  std::string out = "\"";
  for (size_t i = 0; i < n; ++i) {
    unsigned char ch = text[i];
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch >= 0x20 && ch < 0x7F) {
      out += static_cast<char>(ch);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", ch);
      out += hex;
    }
  }
  return out + "\"";
}

// The decoded fields of one record body; "" for a type without fields or a body too short.
std::string fields(uint16_t type, const uint8_t* body, size_t n) {
  char line[160] = "";
  switch (type) {
    case BOF: {
      Bof b{};
      if (parseBof(body, n, b))
        snprintf(line, sizeof line, "version=%u type=0x%04X", b.version, b.contentType);
      break;
    }
    case DIMENSIONS: {
      Dimensions d{};
      if (parseDimensions(body, n, d))
        snprintf(line, sizeof line, "rows=%u-%u columns=%u-%u", d.firstRow, d.rows, d.firstColumn,
                 d.columns);
      break;
    }
    case PROTECT:
    case HCENTER:
    case VCENTER: {
      uint16_t v = 0;
      if (parseFlag(body, n, v)) snprintf(line, sizeof line, "value=%u", v);
      break;
    }
    case PLS: {
      Pls p{};
      if (parsePls(body, n, p))
        snprintf(line, sizeof line, "orientation=%u paper=%u", p.orientation, p.paper);
      break;
    }
    case LEFTMARGIN:
    case RIGHTMARGIN:
    case TOPMARGIN:
    case BOTTOMMARGIN: {
      double inches = 0;
      if (parseMargin(body, n, inches)) snprintf(line, sizeof line, "inches=%.15g", inches);
      break;
    }
    case DEFAULTROWHEIGHT: {
      DefaultRowHeight d{};
      if (parseDefaultRowHeight(body, n, d))
        snprintf(line, sizeof line, "flags=0x%04X height=%u (%.2f pt)", d.flags, d.height,
                 d.height / 20.0);
      break;
    }
    case FONT: {
      tb::FontRecord f{};
      if (!parseFont(body, n, f)) break;
      snprintf(line, sizeof line, "height=%u options=0x%04X colour=0x%04X name=", f.Height,
               f.Options, f.ColorIndex);
      return line + quoted(body + 7, n - 7);
    }
    case XF: {
      tb::XfRecord x{};
      if (parseXf(body, n, x))
        snprintf(line, sizeof line,
                 "font=%u format=%u protection=%u used=0x%02X alignment=0x%04X "
                 "background=0x%04X borders=%u,%u,%u,%u",
                 x.FontIndex, x.FormatIndex, x.Protection, x.UsedFlags, x.Alignment, x.Background,
                 x.BorderTop, x.BorderLeft, x.BorderBottom, x.BorderRight);
      break;
    }
    case COLINFO: {
      ColInfo c{};
      if (parseColInfo(body, n, c))
        snprintf(line, sizeof line, "columns=%u-%u width=0x%04X (%u) xf=%u options=%u",
                 c.firstColumn, c.lastColumn, c.width, c.width >> 8, c.xf, c.options);
      break;
    }
    case LABEL: {
      Label l{};
      if (!parseLabel(body, n, l)) break;
      snprintf(line, sizeof line, "row=%u column=%u style=%u text=", l.row, l.column, l.style);
      return line + quoted(body + kLabelHead, l.textLength);
    }
    default:
      break;
  }
  return line;
}

}  // namespace

int dumpWorkbook(const char* path) {
  std::unique_ptr<tb::Source> file =
      tb::platform::fileSource(path, tb::platform::Open::Read, false);
  if (!file) {
    fprintf(stderr, "tbhost: cannot open %s\n", path);
    return 1;
  }
  tb::InStream in(*file);
  std::vector<uint8_t> body(0xFFFF);
  int status = 0;
  while (!in.atEnd()) {
    uint64_t at = in.position();
    RecordHeader h{};
    if (!readHeader(in, h)) {
      printf("%8llu  (%llu stray bytes at the end)\n", static_cast<unsigned long long>(at),
             static_cast<unsigned long long>(in.skip(4)));
      status = 1;
      break;
    }
    size_t got = in.read(body.data(), h.length);
    const RecordInfo* info = recordInfo(h.type);
    if (got < h.length) {
      printf("%8llu  %-16s %5u  (ends after %zu bytes)\n", static_cast<unsigned long long>(at),
             info ? info->name : "?", h.length, got);
      status = 1;
      break;
    }
    if (h.type == OBJ) {
      // A picture block: the object, its image data and the records that continue it.
      uint8_t head[kPictureHeadBytes] = {};
      putU16(head, h.type);
      putU16(head + 2, h.length);
      memcpy(head + kHeaderSize, body.data(), h.length < 52 ? h.length : 52);
      PictureAnchor a = parsePictureAnchor(head);
      size_t records = 1;
      uint64_t bytes = kHeaderSize + h.length;
      RecordHeader next{};
      while (readHeader(in, next)) {
        if (next.type != IMDATA && next.type != CONTINUE) {
          in.stepBack(kHeaderSize);
          break;
        }
        size_t skipped = in.skip(next.length);
        ++records;
        bytes += kHeaderSize + skipped;
        if (skipped < next.length) break;
      }
      printf("%8llu  picture block     number=%u rows=%u-%u columns=%u-%u records=%zu bytes=%llu\n",
             static_cast<unsigned long long>(at), parsePictureNumber(head), a.topRow, a.bottomRow,
             a.leftColumn, a.rightColumn, records, static_cast<unsigned long long>(bytes));
      continue;
    }
    std::string decoded = info ? fields(h.type, body.data(), h.length) : "";
    if (info)
      printf("%8llu  %-16s %5u%s%s\n", static_cast<unsigned long long>(at), info->name, h.length,
             decoded.empty() ? "" : "  ", decoded.c_str());
    else
      printf("%8llu  0x%04X           %5u\n", static_cast<unsigned long long>(at), h.type,
             h.length);
  }
  return status;
}

}  // namespace tbhost
