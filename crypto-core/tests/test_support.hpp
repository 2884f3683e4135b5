#pragma once
// Shared assertions for the core's error messages.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "vez_crypto_core/error.hpp"

namespace vez_crypto_core::testing {

// Runs call and expects exactly this message (a CryptoCoreError or a FormatError).
template <typename Call>
void expect_message(const Call& call, std::string_view message) {
  try {
    call();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const CryptoCoreError& e) {
    EXPECT_EQ(std::string_view(e.what()), message);
  } catch (const FormatError& e) {
    EXPECT_EQ(std::string_view(e.what()), message);
  }
}

// Runs call and expects a CryptoCoreError whose message starts with prefix.
template <typename Call>
void expect_prefix(const Call& call, std::string_view prefix) {
  try {
    call();
    ADD_FAILURE() << "no error, expected " << prefix;
  } catch (const CryptoCoreError& e) {
    EXPECT_TRUE(std::string_view(e.what()).starts_with(prefix)) << e.what();
  }
}

}  // namespace vez_crypto_core::testing
