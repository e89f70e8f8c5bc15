// Decoding of native byte texts into UTF-16 for Java strings (no JNI here, so
// it is tested without a VM).
//
// Native texts reach Java from many sources: the JVM's own modified UTF-8
// (U+0000 as C0 80, supplementary characters as two three-byte surrogate
// halves), standard UTF-8 from servers and files (four-byte sequences), and
// arbitrary bytes from properties and files. The decoder accepts both
// encodings and never fails:
//   - 01..7F, and well-formed 2/3/4-byte UTF-8 sequences, decode as usual; a
//     four-byte sequence gives a surrogate pair;
//   - C0 80 decodes to U+0000;
//   - ED A0..BF xx (a surrogate half, paired or not) decodes to that unit, so
//     every text that the JVM produced comes back exactly as it went out;
//   - anything else (stray continuation bytes, C0/C1 leads other than C0 80,
//     other overlong forms, F5..FF, code points above U+10FFFF, truncated
//     sequences) becomes U+FFFD, one per maximal ill-formed subpart;
//   - decoding stops at the first NUL byte.
#ifndef RISK_JNI_UTF16_DECODE_H_
#define RISK_JNI_UTF16_DECODE_H_

#include <cstddef>
#include <string>

namespace risk {

constexpr char16_t kReplacementChar = 0xFFFD;

// The UTF-16 units of bytes[0..size), up to the first NUL byte. A null
// pointer gives an empty result.
std::u16string decodeToUtf16(const char* bytes, size_t size);

}  // namespace risk

#endif  // RISK_JNI_UTF16_DECODE_H_
