/*
 * Holds the single configuration object, built on the first call of Instance.
 */
#include "upgrader/UpgradeConfig.h"

UpgradeConfig& UpgradeConfig::Instance() {
  static UpgradeConfig config;
  return config;
}
