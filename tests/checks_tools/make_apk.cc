// Writes an APK-shaped archive (apk_writer.h) for the JVM tests' device
// layout.
//   risk_make_apk OUT [clean|dex-first]
#include <cstdio>
#include <cstring>
#include <fstream>

#include "apk_writer.h"

int main(int argc, char** argv) {
  using risk::envcheck_test::ApkLayout;
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: risk_make_apk OUT [clean|dex-first]\n");
    return 2;
  }
  const ApkLayout layout = argc == 3 && std::strcmp(argv[2], "dex-first") == 0
                               ? ApkLayout::kDexBeforeOffsetsFromFile
                               : ApkLayout::kClean;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << risk::envcheck_test::makeTypicalApk(layout);
  return out ? 0 : 1;
}
