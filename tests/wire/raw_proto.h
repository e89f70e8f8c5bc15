// A minimal reader of the protocol-buffer wire format for tests: splits one
// message level into its fields exactly as they appear on the wire, so that
// tests can check which field numbers were written and their raw bytes,
// independently of the generated code.
#ifndef RISK_TESTS_WIRE_RAW_PROTO_H_
#define RISK_TESTS_WIRE_RAW_PROTO_H_

#include <cstdint>
#include <string>
#include <vector>

namespace risk {
namespace test {

struct RawField {
  uint32_t number = 0;
  uint32_t wireType = 0;  // 0 varint, 2 length-delimited
  uint64_t varint = 0;    // wire type 0
  std::string bytes;      // wire type 2
  std::string raw;        // the whole field as written, tag included
};

// False when the bytes are not a sequence of varint / length-delimited fields.
inline bool readVarint(const std::string& in, size_t* pos, uint64_t* out) {
  uint64_t v = 0;
  for (int shift = 0; shift < 64 && *pos < in.size(); shift += 7) {
    uint8_t b = static_cast<uint8_t>(in[(*pos)++]);
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) {
      *out = v;
      return true;
    }
  }
  return false;
}

inline bool splitFields(const std::string& in, std::vector<RawField>* fields) {
  size_t pos = 0;
  while (pos < in.size()) {
    size_t start = pos;
    uint64_t tag;
    if (!readVarint(in, &pos, &tag)) return false;
    RawField f;
    f.number = static_cast<uint32_t>(tag >> 3);
    f.wireType = static_cast<uint32_t>(tag & 7);
    if (f.wireType == 0) {
      if (!readVarint(in, &pos, &f.varint)) return false;
    } else if (f.wireType == 2) {
      uint64_t len;
      if (!readVarint(in, &pos, &len) || len > in.size() - pos) return false;
      f.bytes = in.substr(pos, static_cast<size_t>(len));
      pos += static_cast<size_t>(len);
    } else {
      return false;
    }
    f.raw = in.substr(start, pos - start);
    fields->push_back(f);
  }
  return true;
}

inline std::vector<uint32_t> fieldNumbers(const std::vector<RawField>& fields) {
  std::vector<uint32_t> out;
  for (const auto& f : fields) out.push_back(f.number);
  return out;
}

inline const RawField* findField(const std::vector<RawField>& fields, uint32_t number) {
  for (const auto& f : fields)
    if (f.number == number) return &f;
  return nullptr;
}

}  // namespace test
}  // namespace risk

#endif  // RISK_TESTS_WIRE_RAW_PROTO_H_
