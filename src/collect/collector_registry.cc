/*
 * Appends each collector as given, without checking for duplicate names or empty callables.
 */
#include "collect/collector_registry.h"

#include <utility>

namespace risk {

void CollectorRegistry::add(const std::string& name, CollectorFn fn, void* context) {
  entries_.push_back(CollectorEntry{name, std::move(fn), context});
}

}  // namespace risk
