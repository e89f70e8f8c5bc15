// Runs collectors on a made-up device (DeviceRoot) and brings their data
// back to the test process.
#ifndef RISK_TESTS_COLLECT_DEVICE_COLLECT_H_
#define RISK_TESTS_COLLECT_DEVICE_COLLECT_H_

#include <functional>
#include <string>

#include "base/types.h"
#include "collect/collected_values.h"
#include "collect/collector_registry.h"
#include "events/privacy_mask.h"
#include "fake_target.h"
#include "support/device_root.h"

namespace risk {
namespace test {

using CollectorBody = void (*)(CollectTarget& app, CollectedData& data);

// The collector's data on the device, for a fake application context that
// setup may fill; mask is the privacy mask in the child. run receives the
// run's state (for RISK_REQUIRE_DEVICE_ROOT).
inline CollectedData collectOnDevice(const DeviceRoot& device, CollectorBody collector,
                                     DeviceRun* run, uint64_t mask = 0,
                                     const std::function<void(FakeTarget&)>& setup = nullptr) {
  *run = device.run([&] {
    setPrivacyMask(mask);
    resetOnceValuesForTest();
    FakeTarget app;
    if (setup) setup(app);
    CollectedData data;
    collector(app, data);
    return dataToJson(data);
  });
  CollectedData data;
  if (run->ok && !dataFromJson(run->output, &data)) {
    run->ok = false;
    run->error = "unreadable result: " + run->output.substr(0, 200);
  }
  return data;
}

}  // namespace test
}  // namespace risk

#endif  // RISK_TESTS_COLLECT_DEVICE_COLLECT_H_
