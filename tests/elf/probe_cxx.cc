// A probe that uses the C++ runtime (exceptions, std::string); linked
// without -static-libstdc++ it needs libstdc++.so, which no Android process
// has.
#include <stdexcept>
#include <string>

volatile int probeLength = 3;

extern "C" __attribute__((visibility("default"))) int JNI_OnLoad(void*, void*) {
  try {
    const std::string text(static_cast<size_t>(probeLength), 'x');
    if (probeLength > 0) throw std::runtime_error(text);
  } catch (const std::exception& e) {
    return 0x00010006 + static_cast<int>(std::string(e.what()).size()) - 3;
  }
  return 0x00010006;
}
