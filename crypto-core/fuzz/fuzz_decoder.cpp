// One decoder under libFuzzer: any input either decodes or is refused with a decode error; a
// decoded value re-encodes to exactly the input where the wire form is canonical.

#include <cstdint>
#include <cstdlib>

#include "mls/group_state.hpp"
#include "mls/mls_message.hpp"
#include "vez_crypto_core/error.hpp"

using namespace vez_crypto_core::mls;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vez_crypto_core::ByteView input(data, size);
  std::optional<KZ_FUZZ_TYPE> value;
  try {
    value.emplace(tls::decode<KZ_FUZZ_TYPE>(input));
  } catch (const tls::DecodeError&) {
    return 0;
  } catch (const vez_crypto_core::CryptoCoreError&) {
    return 0;
  }
  const auto again = tls::encode(*value);
  if (KZ_FUZZ_CANONICAL && !std::equal(again.begin(), again.end(), input.begin(), input.end())) std::abort();
  return 0;
}
