/*
 * Checks that fatal errors, libsodium's misuse handler included, print their message before the
 * process dies; EXPECT_DEATH runs each statement in a child process and matches its stderr.
 */
#include "vez_crypto_core/fault.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

namespace vez_crypto_core {
namespace {

TEST(FaultReporterDeathTest, ReportsTheMessageBeforeAborting) {
  EXPECT_DEATH(internal_fault("ledger out of step"), "crypto core internal fault: ledger out of step");
  EXPECT_DEATH(check_internal(false, "broken invariant"), "broken invariant");
}

TEST(FaultReporterDeathTest, RoutesLibsodiumMisuse) {
  install_fault_reporter();
  EXPECT_DEATH(sodium_misuse(), "crypto core internal fault: libsodium misuse");
}

}  // namespace
}  // namespace vez_crypto_core
