/*
 * Picks which registry openRegistry hands out: one from the installed factory, or the native one
 * when none is set.
 */
#include "platform/registry.h"

#include <mutex>
#include <utility>

namespace quorvin::platform {
namespace {

std::mutex factoryMutex;
RegistryFactory& installedFactory() {
  static RegistryFactory factory;
  return factory;
}

}  // namespace

std::unique_ptr<Registry> openRegistry() {
  RegistryFactory factory;
  {
    std::lock_guard lock(factoryMutex);
    factory = installedFactory();
  }
  // Calls a copy outside the lock, so a factory may itself call setRegistryFactory.
  return factory ? factory() : openNativeRegistry();
}

void setRegistryFactory(RegistryFactory factory) {
  std::lock_guard lock(factoryMutex);
  installedFactory() = std::move(factory);
}

}  // namespace quorvin::platform
