/*
 * Prints a workbook as one line per record, with a picture block's records gathered into one line.
 * dumpWorkbook drives a single RecordReader: it peeks at a header, then takes the body with
 * nextBody or steps over it with skip. Bodies go to fields, which picks the parser by record type
 * and hands the parsed value to the describe overload for that value's type. An object record
 * passes the same reader to dumpPictureBlock, which consumes the records that continue it.
 */
#include "dump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/bytes.h"
#include "platform/stream.h"
#include "xls/picture_records.h"
#include "xls/record_reader.h"
#include "xls/records.h"

namespace tbhost {

namespace {

using namespace tb::xls;

// Works by length, so a zero byte inside the text shows as \x00 instead of ending it. The bytes 41
// 22 0A come out as "A\"\x0A".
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

// The decoded fields of each kind of record value, as one line. `body` is the whole body,
// for what the value does not keep (the bytes of a font's name).
struct Body {
  const uint8_t* bytes;
  size_t length;
};

// vsnprintf cuts the result at 159 characters, so texts whose length the file decides are added
// through quoted instead of a %s here.
__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
  char line[160];
  va_list fields;
  va_start(fields, pattern);
  vsnprintf(line, sizeof line, pattern, fields);
  va_end(fields);
  return line;
}

std::string describe(const Bof& b, Body) {
  return format("version=%u type=0x%04X", b.version, b.contentType);
}
std::string describe(const Dimensions& d, Body) {
  return format("rows=%u-%u columns=%u-%u", d.firstRow, d.rows, d.firstColumn, d.columns);
}
std::string describe(uint16_t flag, Body) {
  return format("value=%u", flag);
}
std::string describe(const Pls& p, Body) {
  return format("orientation=%u paper=%u", p.orientation, p.paper);
}
std::string describe(double inches, Body) {
  return format("inches=%.15g", inches);
}
// The height is in twentieths of a point: 255 prints as 12.75 pt.
std::string describe(const DefaultRowHeight& d, Body) {
  return format("flags=0x%04X height=%u (%.2f pt)", d.flags, d.height, d.height / 20.0);
}
// The name runs from offset 7 to the end of the body. The subtraction is unsigned, so this
// overload needs a body of at least 7 bytes.
std::string describe(const tb::FontRecord& f, Body b) {
  return format("height=%u options=0x%04X colour=0x%04X name=", f.Height, f.Options, f.ColorIndex) +
         quoted(b.bytes + 7, b.length - 7);
}
std::string describe(const tb::XfRecord& x, Body) {
  return format(
      "font=%u format=%u protection=%u used=0x%02X alignment=0x%04X background=0x%04X "
      "borders=%u,%u,%u,%u",
      x.FontIndex, x.FormatIndex, x.Protection, x.UsedFlags, x.Alignment, x.Background, x.BorderTop,
      x.BorderLeft, x.BorderBottom, x.BorderRight);
}
std::string describe(const ColInfo& c, Body) {
  return format("columns=%u-%u width=0x%04X (%u) xf=%u options=%u", c.firstColumn, c.lastColumn,
                c.width, c.width >> 8, c.xf, c.options);
}
std::string describe(const Label& l, Body) {
  return format("row=%u column=%u style=%u text=", l.row, l.column, l.style) +
         quoted(l.text, l.textLength);
}
// Seventeen digits: the value exactly as the file holds it.
std::string describe(const Number& n, Body) {
  return format("row=%u column=%u style=%u value=%.17g", n.row, n.column, n.style, n.value);
}
std::string describe(const PictureObject& o, Body) {
  return format("number=%u rows=%u-%u columns=%u-%u", o.number, o.anchor.topRow, o.anchor.bottomRow,
                o.anchor.leftColumn, o.anchor.rightColumn);
}
// A record type the dump has no line for yet shows its name and length alone.
template <typename Value>
std::string describe(const Value&, Body) {
  return "";
}

// The decoded fields of one record body, which its row let through, by the row's parser;
// false when the parser refuses it. A row without a parser has no fields.
bool fields(uint16_t type, Body body, std::string& out) {
  // Starts true so that a row without a parser counts as decoded, with out left as it was.
  bool parsed = true;
  Records::visit(type, [&](const auto& record) {
    if constexpr (requires { record.parse; }) {
      typename std::remove_cvref_t<decltype(record)>::Value value{};
      parsed = record.parse(body.bytes, body.length, value);
      if (parsed) out = describe(value, body);
    }
  });
  return parsed;
}

unsigned long long at(const RecordReader& r) {
  return static_cast<unsigned long long>(r.position());
}

// A picture block: the object, its image data and the records that continue it, on one line.
void dumpPictureBlock(RecordReader& r, unsigned long long offset, Body obj) {
  std::string object;
  if (!fields(OBJ.type, obj, object)) object = "(fields that do not fit the body)";
  // The caller has already taken the object record, so both counts start with it. Bodies of 60,
  // 2000 and 500 bytes give records=3 and 2560 bytes plus three headers.
  size_t records = 1;
  uint64_t bytes = kHeaderSize + obj.length;
  RecordHeader next{};
  const uint8_t* body;
  size_t n;
  // The type is tested before nextBody, so a record that does not belong to the block stays unread
  // for dumpWorkbook. The result of recordInfo is dereferenced unchecked, which needs table rows
  // for both types.
  while (r.peek(next) && (next.type == IMDATA.type || next.type == CONTINUE.type) &&
         r.nextBody(*recordInfo(next.type), body, n)) {
    ++records;
    bytes += kHeaderSize + n;
  }
  printf("%8llu  picture block     %s records=%zu bytes=%llu\n", offset, object.c_str(), records,
         static_cast<unsigned long long>(bytes));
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
      // peek also fails at a clean end of the file; only a cut one makes the dump fail.
      if (r.status() == ReadStatus::Cut) {
        printf("%8llu  (%zu stray bytes at the end)\n", offset, r.arrived());
        status = 1;
      }
      break;
    }
    const RecordInfo* info = recordInfo(h.type);
    const uint8_t* body;
    size_t n;
    // Without a table row there are no length limits to check, so the body is just skipped. If
    // that fails, control falls to the last message, which prints "?" for the name.
    if (!info && r.skip()) {
      printf("%8llu  0x%04X           %5u\n", offset, h.type, h.length);
      continue;
    }
    if (info && r.nextBody(*info, body, n)) {
      if (h.type == OBJ.type) {
        dumpPictureBlock(r, offset, Body{body, n});
        continue;
      }
      std::string decoded;
      if (!fields(h.type, Body{body, n}, decoded)) decoded = "(fields that do not fit the body)";
      printf("%8llu  %-16s %5u%s%s\n", offset, info->name, h.length, decoded.empty() ? "" : "  ",
             decoded.c_str());
      continue;
    }
    // A length outside the table's limits is reported but leaves status as it is when skip can
    // pass the record. Otherwise the record gets the message below as well.
    if (r.status() == ReadStatus::BadLength) {
      printf("%8llu  %-16s %5u  (the table allows %u to %u)\n", offset, info->name, h.length,
             info->minBody, info->maxBody);
      if (r.skip()) continue;
    }
    // The body did not arrive in full, so there is no next header to go on from and the dump
    // stops.
    printf("%8llu  %-16s %5u  (ends after %zu bytes)\n", offset, info ? info->name : "?", h.length,
           r.arrived());
    status = 1;
    break;
  }
  return status;
}

}  // namespace tbhost
