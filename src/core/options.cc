/*
 * Overlays the pairs of one call on a copy of the app's options and reads single keys from the
 * result. Only the merge touches the app; the readers work on a plain map and need no lock.
 */
#include "core/options.h"

#include <cstdlib>

#include "core/risk_app.h"

namespace risk {

namespace {
constexpr int kDefaultWaitMs = 5000;
constexpr int kMaxWaitMs = 30000;
}  // namespace

OptionMap effectiveOptions(RiskApp& app, const OptionMap& callOptions) {
  OptionMap merged = app.optionsSnapshot();
  for (const auto& option : callOptions) merged[option.first] = option.second;
  return merged;
}

std::string optionValue(const OptionMap& map, const std::string& name) {
  auto it = map.find(name);
  return it == map.end() ? std::string() : it->second;
}

bool isUserOption(const std::string& name) {
  return name.compare(0, 4, "KEY_") != 0 && name.compare(0, 8, "PRIVATE_") != 0;
}

int tokenWaitMillis(const OptionMap& map) {
  const std::string text = optionValue(map, "KEY_DELAY_MS_TIME");
  if (text.empty()) return kDefaultWaitMs;
  // atoi semantics without its undefined behaviour on overflow.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  // Text without leading digits parses as 0, so "abc" waits 5000 just like "-3"; "250ms" gives 250
  // and "45000" is cut to 30000.
  if (value < 1) return kDefaultWaitMs;
  if (value > kMaxWaitMs) return kMaxWaitMs;
  return static_cast<int>(value);
}

}  // namespace risk
