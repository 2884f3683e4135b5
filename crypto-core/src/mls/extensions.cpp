/*
 * Looks up extensions by type and decides whether a client's advertised capabilities cover what is
 * asked of it. Default extension and proposal types count as supported without being listed, while
 * credential types have no defaults and must be listed.
 */
#include "mls/extensions.hpp"

#include <algorithm>

namespace vez_crypto_core::mls {
namespace {

bool contains(const std::vector<std::uint16_t>& list, std::uint16_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The entry of the given type, const or not as the list is.
template <typename Entries>
auto find_entry(Entries& entries, std::uint16_t type) -> decltype(&entries.front()) {
  // The result points into the list's own storage, so adding or removing entries can leave it
  // dangling.
  auto it =
      std::find_if(entries.begin(), entries.end(), [type](const Extension& e) { return e.extension_type == type; });
  return it == entries.end() ? nullptr : &*it;
}

}  // namespace

// kLastResort, 0x000A, lies outside this range, so a client has to list it to be seen as
// supporting it.
bool is_default_extension(std::uint16_t type) { return type >= 0x0001 && type <= 0x0005; }
bool is_default_proposal(std::uint16_t type) { return type >= 0x0001 && type <= 0x0007; }

const Extension* ExtensionList::find(std::uint16_t type) const { return find_entry(entries, type); }
Extension* ExtensionList::find(std::uint16_t type) { return find_entry(entries, type); }

void ExtensionList::tls_check() const {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Comparing each entry with the earlier ones covers every pair once. Without duplicates, the
    // first match that find returns is the only one.
    for (std::size_t j = 0; j < i; ++j) {
      if (entries[i].extension_type == entries[j].extension_type) throw tls::DecodeError("duplicate extension type");
    }
  }
}

bool Capabilities::supports_extension(std::uint16_t type) const {
  return is_default_extension(type) || contains(extensions, type);
}
bool Capabilities::supports_proposal(std::uint16_t type) const {
  return is_default_proposal(type) || contains(proposals, type);
}
bool Capabilities::supports_credential(std::uint16_t type) const { return contains(credentials, type); }

// An empty requirement list is met by any client, since all_of is true for an empty range.
bool RequiredCapabilities::satisfied_by(const Capabilities& caps) const {
  return std::all_of(extension_types.begin(), extension_types.end(),
                     [&](std::uint16_t t) { return caps.supports_extension(t); }) &&
         std::all_of(proposal_types.begin(), proposal_types.end(),
                     [&](std::uint16_t t) { return caps.supports_proposal(t); }) &&
         std::all_of(credential_types.begin(), credential_types.end(),
                     [&](std::uint16_t t) { return caps.supports_credential(t); });
}

}  // namespace vez_crypto_core::mls
