#include "dump.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/bytes.h"
#include "platform/stream.h"
#include "xls/picture_records.h"
#include "xls/record_reader.h"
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

// The decoded fields of one record body, which the table let through; false when its parse
// function refuses it.
bool fields(uint16_t type, const uint8_t* body, size_t n, std::string& out) {
  char line[160] = "";
  bool parsed = true;
  switch (type) {
    case BOF: {
      Bof b{};
      if ((parsed = parseBof(body, n, b)))
        snprintf(line, sizeof line, "version=%u type=0x%04X", b.version, b.contentType);
      break;
    }
    case DIMENSIONS: {
      Dimensions d{};
      if ((parsed = parseDimensions(body, n, d)))
        snprintf(line, sizeof line, "rows=%u-%u columns=%u-%u", d.firstRow, d.rows, d.firstColumn,
                 d.columns);
      break;
    }
    case PROTECT:
    case HCENTER:
    case VCENTER: {
      uint16_t v = 0;
      if ((parsed = parseFlag(body, n, v))) snprintf(line, sizeof line, "value=%u", v);
      break;
    }
    case PLS: {
      Pls p{};
      if ((parsed = parsePls(body, n, p)))
        snprintf(line, sizeof line, "orientation=%u paper=%u", p.orientation, p.paper);
      break;
    }
    case LEFTMARGIN:
    case RIGHTMARGIN:
    case TOPMARGIN:
    case BOTTOMMARGIN: {
      double inches = 0;
      if ((parsed = parseMargin(body, n, inches)))
        snprintf(line, sizeof line, "inches=%.15g", inches);
      break;
    }
    case DEFAULTROWHEIGHT: {
      DefaultRowHeight d{};
      if ((parsed = parseDefaultRowHeight(body, n, d)))
        snprintf(line, sizeof line, "flags=0x%04X height=%u (%.2f pt)", d.flags, d.height,
                 d.height / 20.0);
      break;
    }
    case FONT: {
      tb::FontRecord f{};
      if (!parseFont(body, n, f)) return false;
      snprintf(line, sizeof line, "height=%u options=0x%04X colour=0x%04X name=", f.Height,
               f.Options, f.ColorIndex);
      out = line + quoted(body + 7, n - 7);
      return true;
    }
    case XF: {
      tb::XfRecord x{};
      if ((parsed = parseXf(body, n, x)))
        snprintf(line, sizeof line,
                 "font=%u format=%u protection=%u used=0x%02X alignment=0x%04X "
                 "background=0x%04X borders=%u,%u,%u,%u",
                 x.FontIndex, x.FormatIndex, x.Protection, x.UsedFlags, x.Alignment, x.Background,
                 x.BorderTop, x.BorderLeft, x.BorderBottom, x.BorderRight);
      break;
    }
    case COLINFO: {
      ColInfo c{};
      if ((parsed = parseColInfo(body, n, c)))
        snprintf(line, sizeof line, "columns=%u-%u width=0x%04X (%u) xf=%u options=%u",
                 c.firstColumn, c.lastColumn, c.width, c.width >> 8, c.xf, c.options);
      break;
    }
    case LABEL: {
      Label l{};
      if (!parseLabel(body, n, l)) return false;
      snprintf(line, sizeof line, "row=%u column=%u style=%u text=", l.row, l.column, l.style);
      out = line + quoted(l.text, l.textLength);
      return true;
    }
    default:
      break;
  }
  out = line;
  return parsed;
}

unsigned long long at(const RecordReader& r) {
  return static_cast<unsigned long long>(r.position());
}

// A picture block: the object, its image data and the records that continue it, on one line.
void dumpPictureBlock(RecordReader& r, unsigned long long offset, const uint8_t* obj, size_t n) {
  uint8_t head[kPictureHeadBytes] = {};
  putU16(head, OBJ);
  putU16(head + 2, static_cast<uint16_t>(n));
  memcpy(head + kHeaderSize, obj, n);  // the table holds an OBJ body to 52 bytes
  const PictureAnchor a = parsePictureAnchor(head);
  size_t records = 1;
  uint64_t bytes = kHeaderSize + n;
  RecordHeader next{};
  const uint8_t* body;
  while (r.peek(next) && (next.type == IMDATA || next.type == CONTINUE) &&
         r.nextBody(static_cast<RecordType>(next.type), body, n)) {
    ++records;
    bytes += kHeaderSize + n;
  }
  printf("%8llu  picture block     number=%u rows=%u-%u columns=%u-%u records=%zu bytes=%llu\n",
         offset, parsePictureNumber(head), a.topRow, a.bottomRow, a.leftColumn, a.rightColumn,
         records, static_cast<unsigned long long>(bytes));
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
  RecordReader r(in, file->size());
  int status = 0;
  for (;;) {
    RecordHeader h{};
    const unsigned long long offset = at(r);
    if (!r.peek(h)) {
      if (r.status() == ReadStatus::Cut) {
        printf("%8llu  (%zu stray bytes at the end)\n", offset, r.arrived());
        status = 1;
      }
      break;
    }
    const RecordInfo* info = recordInfo(h.type);
    const uint8_t* body;
    size_t n;
    if (!info && r.skip()) {
      printf("%8llu  0x%04X           %5u\n", offset, h.type, h.length);
      continue;
    }
    if (info && r.nextBody(static_cast<RecordType>(h.type), body, n)) {
      if (h.type == OBJ) {
        dumpPictureBlock(r, offset, body, n);
        continue;
      }
      std::string decoded;
      if (!fields(h.type, body, n, decoded)) decoded = "(fields that do not fit the body)";
      printf("%8llu  %-16s %5u%s%s\n", offset, info->name, h.length, decoded.empty() ? "" : "  ",
             decoded.c_str());
      continue;
    }
    if (r.status() == ReadStatus::BadLength) {
      printf("%8llu  %-16s %5u  (the table allows %u to %u)\n", offset, info->name, h.length,
             info->minBody, info->maxBody);
      if (r.skip()) continue;
    }
    printf("%8llu  %-16s %5u  (ends after %zu bytes)\n", offset, info ? info->name : "?", h.length,
           r.arrived());
    status = 1;
    break;
  }
  return status;
}

}  // namespace tbhost
