// The client class VezClient and key package inspection. A handle takes itself for the length of
// each call; a call on a released handle, or one made while the handle is already in a call,
// fails with a message saying so.

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include <emscripten/bind.h>

#include "js_boundary.hpp"
#include "vez_crypto_core/client/client_boundary.hpp"
#include "vez_crypto_core/client/vez_client.hpp"

namespace vez_crypto_core::wasm {
namespace {

using client::VezClient;

// The range test is written as a negation so that NaN, which fails both comparisons, is refused
// along with negatives and infinities; the floor test then refuses fractions. 4294967295 passes,
// while 4294967296 and 2.5 throw, so the cast at the end is exact.
std::uint32_t count_arg(const val& value, const char* name) {
  if (!value.isNumber()) throw std::invalid_argument(std::string(name) + ": expected a number");
  const double number = value.as<double>();
  if (!(number >= 0 && number <= std::numeric_limits<std::uint32_t>::max()) || std::floor(number) != number) {
    throw std::invalid_argument(std::string(name) + ": expected an unsigned 32-bit integer");
  }
  return static_cast<std::uint32_t>(number);
}

// Accepts just the two JS booleans, with no truthiness: 0, "true" or undefined throws instead of
// being read as a yes or a no.
bool bool_arg(const val& value, const char* name) {
  if (!value.isTrue() && !value.isFalse()) throw std::invalid_argument(std::string(name) + ": expected a boolean");
  return value.isTrue();
}

// Milliseconds as JS keeps them: negative and NaN give 0, values beyond 2^64 − 1 give the maximum.
std::uint64_t saturated_u64(const val& value, const char* name) {
  // A value of another type, undefined included, is an error; saturation applies to numbers alone.
  if (!value.isNumber()) throw std::invalid_argument(std::string(name) + ": expected a number");
  const double number = value.as<double>();
  if (!(number > 0)) return 0;
  // The limit is 2^64, which a double holds exactly. It has to be tested before the cast, because
  // converting a double outside the target range is undefined behaviour. Below the limit fractions
  // are cut off, so 1.9 gives 1.
  if (number >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(number);
}

// Owns one client and sends each operation on it through call(). The methods pass lambdas that
// capture by reference, which works because call() runs them before it returns. Arguments are
// converted inside those lambdas, after the handle's own checks, so a released handle reports the
// release even when an argument is bad too.
class ClientHandle {
 public:
  // There is no client to check yet, so creation uses guarded() directly; a failure leaves the
  // constructor as the thrown message and JS gets no handle.
  explicit ClientHandle(val display_name)
      : client_(
            guarded([&] { return std::make_unique<VezClient>(VezClient::create(text_arg(display_name, "name"))); })) {}

  static ClientHandle from_state_json(val state_json) {
    return ClientHandle(guarded(
        [&] { return std::make_unique<VezClient>(VezClient::from_state_json(text_arg(state_json, "state"))); }));
  }

  // Returns a val instead of a std::string so that the exported state goes through
  // secret_text_result, which wipes the heap copy once the JS string exists.
  val export_state_json() {
    return call([](VezClient& c) { return secret_text_result(c.export_state_json()); });
  }
  std::string get_profile_json() {
    return call([](VezClient& c) { return boundary::get_profile_json(c); });
  }
  std::string inbox_binding_proof_json() {
    return call([](VezClient& c) { return boundary::inbox_binding_proof_json(c); });
  }
  std::string set_display_name_json(val name) {
    return call([&](VezClient& c) { return boundary::set_display_name_json(c, text_arg(name, "name")); });
  }
  std::string generate_key_packages_json(val count) {
    return call([&](VezClient& c) { return boundary::generate_key_packages_json(c, count_arg(count, "count")); });
  }
  std::string generate_last_resort_key_package() {
    return call([](VezClient& c) { return c.generate_last_resort_key_package(); });
  }
  std::string create_group_json(val name, val description, val is_direct, val avatar_color) {
    return call([&](VezClient& c) {
      // C++ does not fix the order in which these conversions run, so with several bad arguments
      // the message may name any one of them.
      return boundary::create_group_json(c, text_arg(name, "name"), text_arg(description, "description"),
                                         bool_arg(is_direct, "is_direct"), text_arg(avatar_color, "avatar_color"));
    });
  }
  std::string list_groups_json() {
    return call([](VezClient& c) { return boundary::list_groups_json(c); });
  }
  std::string set_own_devices_json(val devices) {
    return call([&](VezClient& c) { return boundary::set_own_devices_json(c, text_arg(devices, "devices")); });
  }
  std::string get_group_json(val group_id) {
    return call([&](VezClient& c) { return boundary::get_group_json(c, text_arg(group_id, "group_id")); });
  }
  // An out-of-range now_ms is clamped, not refused: -5 is passed on as 0, though a string in its
  // place still throws.
  std::string add_member_json(val group_id, val key_package, val now_ms) {
    return call([&](VezClient& c) {
      return boundary::add_member_json(c, text_arg(group_id, "group_id"), text_arg(key_package, "key_package"),
                                       saturated_u64(now_ms, "now_ms"));
    });
  }
  std::string remove_member_json(val group_id, val inbox_id) {
    return call([&](VezClient& c) {
      return boundary::remove_member_json(c, text_arg(group_id, "group_id"), text_arg(inbox_id, "inbox_id"));
    });
  }
  std::string rotate_keys_json(val group_id) {
    return call([&](VezClient& c) { return boundary::rotate_keys_json(c, text_arg(group_id, "group_id")); });
  }
  std::string join_from_welcome_json(val welcome) {
    return call([&](VezClient& c) { return boundary::join_from_welcome_json(c, text_arg(welcome, "welcome")); });
  }
  std::string encrypt_payload_json(val group_id, val payload) {
    return call([&](VezClient& c) {
      return boundary::encrypt_payload_json(c, text_arg(group_id, "group_id"), text_arg(payload, "payload"));
    });
  }
  std::string process_incoming_json(val group_id, val message) {
    return call([&](VezClient& c) {
      return boundary::process_incoming_json(c, text_arg(group_id, "group_id"), text_arg(message, "message"));
    });
  }

  // Drops the client and every secret it holds; the handle then refuses all calls.
  void free() {
    // The empty operation runs just the checks of call(): free() during another call throws and
    // leaves the client alive, and a second free() throws because the client is gone.
    call([](VezClient&) {});
    client_.reset();
  }

 private:
  explicit ClientHandle(std::unique_ptr<VezClient> client) : client_(std::move(client)) {}

  template <class Operation>
  auto call(Operation&& operation) -> decltype(operation(std::declval<VezClient&>())) {
    return guarded([&] {
      // Both checks run before busy_ is set and before the release guard exists, so a refused
      // nested call cannot clear the flag that the outer call still relies on.
      if (busy_) throw std::logic_error("VezClient is busy with another call");
      if (!client_) throw std::logic_error("VezClient has been released");
      busy_ = true;
      // Clears the flag on return and on exception alike; without it one failed operation would
      // leave the handle busy for good, and even free() would be refused.
      const struct Release {
        bool& busy;
        ~Release() { busy = false; }
      } release{busy_};
      return operation(*client_);
    });
  }

  // Filled on construction and null after free(); call() tests it before handing out the
  // reference.
  std::unique_ptr<VezClient> client_;
  bool busy_ = false;
};

// Works on the package text alone, so it needs no handle and uses guarded() without the busy and
// released checks.
std::string inspect_key_package_json(val key_package) {
  return guarded([&] { return boundary::inspect_key_package_json(text_arg(key_package, "key_package")); });
}

}  // namespace
}  // namespace vez_crypto_core::wasm

EMSCRIPTEN_BINDINGS(vez_client) {
  using namespace vez_crypto_core::wasm;
  // The function free() empties the handle, but the C++ ClientHandle object itself stays allocated
  // until JS calls embind's delete().
  emscripten::class_<ClientHandle>("VezClient")
      .constructor<val>()
      .class_function("fromStateJson", &ClientHandle::from_state_json)
      .function("exportStateJson", &ClientHandle::export_state_json)
      .function("getProfileJson", &ClientHandle::get_profile_json)
      .function("setDisplayNameJson", &ClientHandle::set_display_name_json)
      .function("inboxBindingProofJson", &ClientHandle::inbox_binding_proof_json)
      .function("generateKeyPackagesJson", &ClientHandle::generate_key_packages_json)
      .function("generateLastResortKeyPackage", &ClientHandle::generate_last_resort_key_package)
      .function("createGroupJson", &ClientHandle::create_group_json)
      .function("listGroupsJson", &ClientHandle::list_groups_json)
      .function("setOwnDevicesJson", &ClientHandle::set_own_devices_json)
      .function("getGroupJson", &ClientHandle::get_group_json)
      .function("addMemberJson", &ClientHandle::add_member_json)
      .function("removeMemberJson", &ClientHandle::remove_member_json)
      .function("rotateKeysJson", &ClientHandle::rotate_keys_json)
      .function("joinFromWelcomeJson", &ClientHandle::join_from_welcome_json)
      .function("encryptPayloadJson", &ClientHandle::encrypt_payload_json)
      .function("processIncomingJson", &ClientHandle::process_incoming_json)
      .function("free", &ClientHandle::free);
  emscripten::function("inspectKeyPackageJson", &inspect_key_package_json);
}
