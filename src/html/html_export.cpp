// The grid as one HTML table. Everything a cell line needs that does not depend on the cell's
// text (its style's attributes and tags, its column's size attributes) is worked out once per
// export, so the line for each of up to four million cells is a few copies.
#include "html/html_export.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

// SSE2 is part of every x86 build: x86-64, and the 32-bit one asks for it. Elsewhere every
// text takes the general way.
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/bytes.h"
#include "platform/save.h"
#include "platform/stream.h"
#include "store/messages.h"
#include "store/text.h"
#include "store/variables.h"
#include "store/workbook.h"
#include "styles/colors.h"
#include "styles/style_table.h"

namespace tb {

namespace {

constexpr char kEol[] = "\r\n";
constexpr double kPixelsPerCharacter = 7.39;
constexpr double kPixelsPerPoint = 1.333;
constexpr float kDefaultColWidth = 10.71f;
constexpr float kDefaultRowHeight = 12.75f;

// The page colour of each row of the colour-name table, in its order.
constexpr const char* kHtmlColors[kColorNames] = {
    "#000000", "#FFFFFF", "#FF0000", "#008000", "#000080", "#969696",
    "#C0C0C0", "#FFFF00", "#FF00FF", "#993300", "#00FF00", "#00CCFF",
};

// Black, no colour and values no style of ours makes all give no attribute: the page's own
// default is black.
const char* htmlColor(const ColorName* row) {
  if (!row) return nullptr;
  const char* color = kHtmlColors[row - ColorNameTable];
  return sameText(color, "#000000") ? nullptr : color;
}

// A host variable's number as the export uses it: single precision, with 0 (an empty or
// non-numeric text included) and an infinite value replaced by the fallback.
float defaultSize(const char* text, float fallback) {
  double value = realValue(text);
  // Out of float range would be undefined; the ends of the range stand for it.
  if (!settleNumber(value, -FLT_MAX, FLT_MAX)) return fallback;
  volatile float size = static_cast<float>(value);  // held as a float on every build
  return size == 0 ? fallback : size;
}

char* copyInto(char* out, const char* bytes, size_t n) {
  memcpy(out, bytes, n);
  return out + n;
}

// The product is rounded to double before it is cut: a build that keeps wider intermediates
// (32-bit x87) would otherwise give 738 for 7.39 x 100 where others give 739.
double pixels(double factor, double size) {
  volatile double product = factor * size;
  return std::trunc(product);
}

void appendQuoted(std::string& out, const char* name, const char* value) {
  out += name;
  out += "=\"";
  out += value;
  out += '"';
}

// Cell texts and font names reach the page as text, never as markup: & < > and " become
// entities of at most kEscapedMost bytes.
constexpr size_t kEscapedMost = 6;

bool isSpecial(char ch) {
  return ch == '&' || ch == '<' || ch == '>' || ch == '"';
}

#ifdef __SSE2__
// Which of 16 bytes are one of the four, as the low 16 bits of a mask.
unsigned specialMask(__m128i bytes) {
  const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('&')),
                                                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8('<'))),
                                       _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('>')),
                                                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

// Most texts hold none of the four: one pass that needs no branch per byte, 16 bytes at a
// time where the processor can.
bool isPlain(const char* text, size_t n) {
  size_t k = 0;
  bool plain = true;
#ifdef __SSE2__
  unsigned found = 0;
  for (; k + 16 <= n; k += 16)
    found |= specialMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + k)));
  plain = found == 0;
#endif
  for (; k < n; ++k) plain &= !isSpecial(text[k]);
  return plain;
}

// Writes the escaped text at out; returns its end.
[[gnu::noinline]] char* escapeInto(char* out, const char* text, size_t n) {
  if (isPlain(text, n)) return copyInto(out, text, n);
  for (size_t k = 0; k < n; ++k) {
    char ch = text[k];
    switch (ch) {
      case '&':
        out = copyInto(out, "&amp;", 5);
        break;
      case '<':
        out = copyInto(out, "&lt;", 4);
        break;
      case '>':
        out = copyInto(out, "&gt;", 4);
        break;
      case '"':
        out = copyInto(out, "&quot;", 6);
        break;
      default:
        *out++ = ch;
    }
  }
  return out;
}

void appendEscaped(std::string& out, const char* text, size_t n) {
  size_t at = out.size();
  out.resize(at + kEscapedMost * n);
  out.resize(static_cast<size_t>(escapeInto(out.data() + at, text, n) - out.data()));
}

const char* sizeText(int points) {
  if (points < 10) return " SIZE=-1>";
  if (points < 12) return ">";
  if (points < 16) return " SIZE=+1>";
  if (points < 20) return " SIZE=+2>";
  if (points < 30) return " SIZE=+3>";
  if (points < 45) return " SIZE=+4>";
  if (points < 57) return " SIZE=+5>";
  return " SIZE=+6>";
}

const char* alignmentText(int alignment) {
  switch (alignment) {
    case 1:
      return "left";
    case 2:
      return "Center";
    case 3:
      return "Right";
    default:
      return nullptr;
  }
}

// The parts of a cell line that come from its style: before the size attributes, from the
// FONT tag up to the text, and after the text.
struct StylePieces {
  bool made = false;
  std::string lead;
  std::string open;
  std::string close;
};

// A number whose style leaves the alignment general stands at the right, as in a spreadsheet.
void makePieces(StylePieces& pieces, const FontRecord& font, const XfRecord& xf, bool number) {
  pieces.lead = "<TD ";
  if (const char* background = htmlColor(colorByBackground(xf.Background))) {
    pieces.lead += "BGCOLOR=";
    pieces.lead += background;
    pieces.lead += ' ';
  }
  const bool general = (xf.Alignment & 0x07) == 0;
  if (const char* align = number && general ? "Right" : alignmentText(xf.Alignment & 0xFF)) {
    appendQuoted(pieces.lead, "ALIGN", align);
    pieces.lead += ' ';
  }

  pieces.open = "<FONT FACE=\"";
  const char* nameEnd = std::find(font.FontName, font.FontName + sizeof font.FontName, '\0');
  appendEscaped(pieces.open, font.FontName, static_cast<size_t>(nameEnd - font.FontName));
  pieces.open += '"';
  if (const char* color = htmlColor(colorByPalette(font.ColorIndex))) {
    pieces.open += " COLOR=";
    pieces.open += color;
  }
  pieces.open += sizeText(font.Height / 20);
  int options = font.Options & 0xFF;
  bool underline = options / 4 == 1, italic = options % 4 / 2 == 1, bold = options % 2 == 1;
  if (bold) pieces.open += "<B>";
  if (italic) pieces.open += "<I>";
  if (underline) pieces.open += "<U>";

  pieces.close.clear();
  if (underline) pieces.close += "</U>";
  if (italic) pieces.close += "</I>";
  if (bold) pieces.close += "</B>";
  pieces.close += "</FONT></TD>";
  pieces.close += kEol;
  pieces.made = true;
}

// The pieces of a style for text cells, and after them those for number cells: a key is the
// style index, plus kNumberPieces for a number cell.
constexpr int kNumberPieces = 256;

const StylePieces& piecesFor(const StyleTable& styles, std::vector<StylePieces>& cache, int key) {
  StylePieces& pieces = cache[static_cast<size_t>(key)];
  if (!pieces.made) {
    const auto style = static_cast<uint8_t>(key);
    // Only a damaged table lacks an entry a cell names; such a cell shows in the default look.
    const FontRecord& font = style < styles.fonts.size() ? styles.fonts[style] : kDefaultFont;
    const XfRecord& xf = style < styles.formats.size() ? styles.formats[style] : kDefaultXf;
    makePieces(pieces, font, xf, key >= kNumberPieces);
  }
  return pieces;
}

// Copies in whole chunks of 16 bytes run fastest. A piece of one chunk (a plain tail), or of up
// to kShortPiece or kLongPiece bytes (a head), nearly every one, goes as one copy of a fixed
// size; the pieces are padded for it, and the page writer leaves room behind every cell for the
// overshoot.
constexpr size_t kChunk = 16;
constexpr size_t kShortPiece = 4 * kChunk;
constexpr size_t kLongPiece = 8 * kChunk;
struct Piece {
  std::string bytes;
  size_t size = 0;
  void set(const std::string& text) { join(text, {}, {}); }
  void join(const std::string& a, const std::string& b, const std::string& c) {
    bytes.clear();
    bytes.append(a).append(b).append(c);
    size = bytes.size();
    bytes.append(kLongPiece, '\0');
  }
  char* copyTo(char* out) const {
    if (size <= kChunk) {
      memcpy(out, bytes.data(), kChunk);
    } else if (size <= kShortPiece) {
      memcpy(out, bytes.data(), kShortPiece);
    } else if (size <= kLongPiece) {
      memcpy(out, bytes.data(), kLongPiece);
    } else {
      for (size_t k = 0; k < size; k += kChunk) memcpy(out + k, bytes.data() + k, kChunk);
    }
    return out + size;
  }
};

// Everything before and after the text of a cell, for one style and one column's size
// attributes.
struct CellPieces {
  Piece head;
  Piece tail;
  size_t most = 0;  // bytes a cell may take, overshoot of the copies included
};

// The cell pieces of every style met, made once per export for each distinct text of size
// attributes (mostly one for the whole page), so that a style changing from cell to cell costs
// a look-up, not an assembly.
class CellPiecesTable {
 public:
  CellPiecesTable(const StyleTable& styles, const std::vector<std::string>& sizes)
      : styles_(styles), sizes_(sizes), slots_(sizes.size() * 2 * kNumberPieces, nullptr) {}

  // `size` indexes the distinct size texts, `key` is as piecesFor takes it.
  const CellPieces& get(size_t size, int key) {
    const CellPieces*& slot = slots_[size * 2 * kNumberPieces + static_cast<size_t>(key)];
    if (!slot) {
      const StylePieces& made = piecesFor(styles_, cache_, key);
      CellPieces& cell = made_.emplace_back();
      cell.head.join(made.lead, sizes_[size], made.open);
      cell.tail.set(made.close);
      cell.most = cell.head.size + kEscapedMost * 255 + cell.tail.size + kLongPiece;
      slot = &cell;
    }
    return *slot;
  }

 private:
  const StyleTable& styles_;
  const std::vector<std::string>& sizes_;
  std::vector<StylePieces> cache_ = std::vector<StylePieces>(2 * kNumberPieces);
  std::vector<const CellPieces*> slots_;  // null until made
  std::deque<CellPieces> made_;           // stays where it is as it grows, for the slots
};

// The pieces a column's last cell took: a column mostly keeps one style.
struct ColumnPieces {
  int style = -1;
  const CellPieces* pieces = nullptr;
};

#ifdef __SSE2__
// A text of 16 bytes or more, checked and copied in one pass of 16-byte chunks, the last one
// ending at the text's end (so no byte past the text is read); one that needs an entity is
// then written again the general way.
[[gnu::noinline]] char* longTextInto(char* out, const char* text, size_t n) {
  unsigned found = 0;
  for (size_t k = 0; k + kChunk < n; k += kChunk) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + k));
    found |= specialMask(bytes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), bytes);
  }
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n - kChunk));
  found |= specialMask(last);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - kChunk), last);
  return found ? escapeInto(out, text, n) : out + n;
}
#endif

// Inlined into the cell loop, where it runs four million times; only a long text or one that
// needs escaping leaves the loop.
[[gnu::always_inline]] inline char* textInto(char* out, const CellRecord& cell) {
  size_t n = cell.TextLength;
  if (n == 0) {
    if (!cell.isNumber()) return copyInto(out, "&nbsp;", 6);
    return out + plainNumberInto(out, cell.number());
  }
#ifdef __SSE2__
  if (n <= CellRecord::kInline) {
    // The whole record in one load: length, style, then the inline bytes, checked for the
    // four at once and stored as one chunk from the text on.
    static_assert(sizeof(CellRecord) == kChunk);
    constexpr size_t kTextAt = kChunk - CellRecord::kInline;
    const __m128i record = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&cell));
    const unsigned found = specialMask(record) >> kTextAt;
    if ((found & ((1u << n) - 1)) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_srli_si128(record, kTextAt));
      return out + n;
    }
  }
  if (n >= kChunk) return longTextInto(out, cell.text(), n);
#endif
  return escapeInto(out, cell.text(), n);
}

// WIDTH (left out while the width is negative) and HEIGHT of every cell of one column.
std::string sizeAttributes(const Workbook& wb, int column, float colWidth,
                           const std::string& height) {
  uint8_t own = column <= 256 ? wb.widths[static_cast<size_t>(column - 1)].width : 0;
  double width = pixels(kPixelsPerCharacter, own > 0 ? own : colWidth);
  std::string out;
  if (width >= 0) {
    appendQuoted(out, "WIDTH", plainNumber(width));
    out += ' ';
  }
  out += height;
  return out;
}

// Lines are assembled in place at the end of the output's block, so each byte is copied once
// on its way to the file.
void line(OutBuffer& out, const char* text) {
  size_t n = strlen(text);
  out.keep(copyInto(copyInto(reinterpret_cast<char*>(out.room(n + 2)), text, n), kEol, 2));
}

// The table's rows, written by up to OutBuffer::kMostWorkers workers at once: each keeps its own
// cell pieces, which it makes as it meets their styles.
struct Rows {
  Rows(const CellGrid& g, const std::vector<std::string>& s, const std::vector<size_t>& of,
       const StyleTable& st)
      : grid(g), sizes(s), sizeOf(of), styles(st) {}
  const CellGrid& grid;
  const std::vector<std::string>& sizes;
  const std::vector<size_t>& sizeOf;
  const StyleTable& styles;
  // The rows after the first.
  OutBuffer::PartRows split;
  struct Own {
    std::unique_ptr<CellPiecesTable> table;
    std::vector<ColumnPieces> pieces;
  };
  Own own[OutBuffer::kMostWorkers];

  // Rows first to last, numbered from 1.
  void write(OutBuffer& out, unsigned worker, int first, int last) {
    Own& mine = own[worker];
    const auto columns = static_cast<size_t>(grid.columns());
    if (!mine.table) {
      mine.table = std::make_unique<CellPiecesTable>(styles, sizes);
      mine.pieces.resize(columns);
    }
    for (int r = first; r <= last; ++r) {
      line(out, "<TR VALIGN=\"bottom\">");
      const CellRecord* cell = columns > 0 ? &grid.at(r, 1) : nullptr;
      // A run of cells assembled with the position in a local, kept once per run.
      constexpr size_t kRun = OutBuffer::kSlack / 2;
      for (size_t c = 0; c < columns;) {
        char* const start = reinterpret_cast<char*>(out.room(kRun));
        const char* const limit = start + kRun;
        char* end = start;
        for (; c < columns; ++c, ++cell) {
          ColumnPieces& column = mine.pieces[c];
          // A number cell takes its style's pieces for numbers.
          const int style = cell->StyleIndex + (cell->isNumber() ? kNumberPieces : 0);
          if (column.style != style) {
            column.pieces = &mine.table->get(sizeOf[c], style);
            column.style = style;
          }
          const CellPieces& pieces = *column.pieces;
          // The first cell of a run always fits: no piece comes near kRun.
          if (end != start && pieces.most > static_cast<size_t>(limit - end)) break;
          end = pieces.head.copyTo(end);
          end = textInto(end, *cell);
          end = pieces.tail.copyTo(end);
        }
        out.keep(end);
      }
      line(out, "</TR>");
    }
  }
  static void part(OutBuffer& out, size_t k, unsigned worker, void* self) {
    Rows& rows = *static_cast<Rows*>(self);
    const size_t first = 2 + rows.split.before(k);
    const size_t last =
        std::min(1 + rows.split.before(k + 1), static_cast<size_t>(rows.grid.rows()));
    rows.write(out, worker, static_cast<int>(first), static_cast<int>(last));
  }
};

// Each worker beside the caller costs a thread's start and end, and the first writes from its
// processor run slower than the later ones (about 0.3 ms more over a page of 18 MB): a small
// page is made and written by two, which still make its cells of short texts or numbers faster
// than the system takes them in; the four pay from a page of some 28 MiB on.
constexpr size_t kAllWorkersFrom = 32;
unsigned workersFor(size_t parts) {
  return parts < kAllWorkersFrom ? 2 : OutBuffer::kMostWorkers;
}

// Tells the page's size (OutBuffer::expectRows) once its first row, of `firstBytes`, is put,
// the rows measured each made apart: without it each write reserved its own room, a call that
// cost about a tenth of the write. Returns the longest row measured.
size_t tellSize(OutBuffer& out, Rows& rows, size_t firstBytes) {
  OutBuffer measured(size_t{64} << 10);
  return out.expectRows(rows.grid.rows(), firstBytes, [&](int row) {
    measured.clear();
    rows.write(measured, 0, row, row);
    return measured.size();
  });
}

void writeDocument(OutBuffer& out, const Workbook& wb, const PageSetup& page, float rowHeight,
                   float colWidth) {
  line(out, "<HTML>");
  line(out, "<HEAD>");
  line(out, "</HEAD>");
  line(out, "<BODY>");
  line(out, page.PageHHCenter == 1 ? "<Table border cellSpacing=0 Align=\"center\">"
                                   : "<Table border cellSpacing=0>");

  const CellGrid& grid = wb.grid;
  const int rowCount = grid.rows();
  const int columns = grid.columns();
  std::string height;
  appendQuoted(height, "HEIGHT", plainNumber(pixels(kPixelsPerPoint, rowHeight)));
  height += '>';
  // Columns of the same size attributes share their pieces.
  std::vector<std::string> sizes;
  std::vector<size_t> sizeOf(static_cast<size_t>(columns));
  for (int c = 1; c <= columns; ++c) {
    std::string size = sizeAttributes(wb, c, colWidth, height);
    auto known = std::find(sizes.begin(), sizes.end(), size);
    sizeOf[static_cast<size_t>(c - 1)] = static_cast<size_t>(known - sizes.begin());
    if (known == sizes.end()) sizes.push_back(std::move(size));
  }

  Rows rows(grid, sizes, sizeOf, wb.styles);
  // The first row alone, and rows from there to the last measured, to size the parts of the
  // others by, so that each part is written by the worker that made it (OutBuffer::inParts)
  // and fits its block.
  if (rowCount > 0) {
    const uint64_t before = out.position();
    rows.write(out, 0, 1, 1);
    const auto firstBytes = static_cast<size_t>(out.position() - before);
    const auto left = static_cast<size_t>(rowCount - 1);
    const OutBuffer::PartRows guess{OutBuffer::rowsPerPart(firstBytes)};
    out.partsAhead(workersFor(guess.partsFor(left)), uint64_t{firstBytes} * left);
    rows.split.perPart = OutBuffer::rowsPerPart(tellSize(out, rows, firstBytes));
    const size_t parts = rows.split.partsFor(left);
    // Its parts cost about as much to make as to write: each worker on a processor of its own.
    out.inParts(parts, Rows::part, &rows, workersFor(parts), true);
  }
  line(out, "</Table>");
  line(out, "</BODY>");
  line(out, "</HTML>");
}

}  // namespace

void tb_XLS_SaveToHtml(const Workbook& wb, const PageSetup& page, const char* FileName,
                       const char* rReturn) {
  if (!wb.WorkbookLoaded()) {
    refuseFile("write", FileName, Fault::NoWorkbook);
    setVariable(rReturn, kNoWorkbook);
    return;
  }
  setVariable(rReturn, "");

  HostText rowHeightText("DefaultRowHeight");
  HostText colWidthText("DefaultColWidth");
  float rowHeight = defaultSize(rowHeightText.text(), kDefaultRowHeight);
  float colWidth = defaultSize(colWidthText.text(), kDefaultColWidth);

  // Saved as the workbook is, so that a page that fails leaves the one before it as it was.
  Failure failure;
  try {
    failure = platform::saveFile(FileName, [&](Sink& file) {
      OutBuffer out(file);
      writeDocument(out, wb, page, rowHeight, colWidth);
      return out.flush();
    });
  } catch (const std::bad_alloc&) {
    // The page's lines grow with the grid.
    reportNoMemory();
    setVariable(rReturn, kOutOfRange);
    return;
  }
  if (failure) {
    refuseFile("open", FileName, failure);
    return;
  }
  setVariable(rReturn, kDone);
}

}  // namespace tb
