// Workbook file bytes taken apart by the record reader the open uses.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/bytes.h"
#include "platform/stream.h"
#include "xls/record_reader.h"

namespace tb::testing {

using Bytes = std::vector<uint8_t>;

// A stream over bytes held in memory, which the caller keeps alive.
class BytesStream {
 public:
  explicit BytesStream(const Bytes& bytes) : source_(bytes.data(), bytes.size()), in_(source_) {}
  InStream& in() { return in_; }

 private:
  MemorySource source_;
  InStream in_;
};

struct Record {
  uint16_t type;
  Bytes body;
  size_t at;  // offset in the file
};

// Every record of a file, whatever its type; stops at the first one that is not whole.
inline std::vector<Record> records(const Bytes& file) {
  BytesStream stream(file);
  xls::RecordReader reader(stream.in(), file.size());
  std::vector<Record> out;
  for (;;) {
    const size_t at = static_cast<size_t>(reader.position());
    xls::RecordHeader h;
    const uint8_t* body;
    if (!reader.nextAny(h, body)) break;
    out.push_back({h.type, Bytes(body, body + h.length), at});
  }
  return out;
}

}  // namespace tb::testing
