#pragma once
// Proposals (RFC 9420 section 12.1) and their reference form in commits (section 12.4).
// Add, Update, Remove, PreSharedKey and GroupContextExtensions are acted upon; ReInit and
// ExternalInit are parsed so that messages carrying them decode and can be refused.
//
// struct {
//     ProposalType proposal_type;
//     select (Proposal.proposal_type) {
//         case add: Add;  case update: Update;  case remove: Remove;  case psk: PreSharedKey;
//         case reinit: ReInit;  case external_init: ExternalInit;
//         case group_context_extensions: GroupContextExtensions;
//     };
// } Proposal;
//
// struct {
//     ProposalOrRefType type;
//     select (ProposalOrRef.type) {
//         case proposal:  Proposal proposal;
//         case reference: ProposalRef reference;
//     };
// } ProposalOrRef;

#include <cstdint>
#include <variant>

#include "mls/extensions.hpp"
#include "mls/key_package.hpp"
#include "mls/leaf_node.hpp"
#include "mls/tls_codec.hpp"

namespace vez_crypto_core::mls {

enum class PskType : std::uint8_t { external = 1, resumption = 2 };
enum class ResumptionPskUsage : std::uint8_t { application = 1, reinit = 2, branch = 3 };

// struct { PSKType psktype; select { external: opaque psk_id<V>; resumption:
//   ResumptionPSKUsage usage; opaque psk_group_id<V>; uint64 psk_epoch; }; opaque psk_nonce<V>; }
struct PreSharedKeyID {
  PskType psktype = PskType::external;
  Bytes psk_id;                                                // external
  ResumptionPskUsage usage = ResumptionPskUsage::application;  // resumption
  Bytes psk_group_id;                                          // resumption
  std::uint64_t psk_epoch = 0;                                 // resumption
  Bytes psk_nonce;

  void tls_write(tls::Writer& w) const;
  static PreSharedKeyID tls_read(tls::Reader& r);
  bool operator==(const PreSharedKeyID&) const = default;
};

struct Add {
  KeyPackage key_package;
  TLS_FIELDS(key_package)
  bool operator==(const Add&) const = default;
};

struct Update {
  LeafNode leaf_node;
  TLS_FIELDS(leaf_node)
  bool operator==(const Update&) const = default;
};

struct Remove {
  std::uint32_t removed = 0;
  TLS_FIELDS(removed)
  bool operator==(const Remove&) const = default;
};

struct PreSharedKey {
  PreSharedKeyID psk;
  TLS_FIELDS(psk)
  bool operator==(const PreSharedKey&) const = default;
};

struct ReInit {
  Bytes group_id;
  std::uint16_t version = 0;
  std::uint16_t cipher_suite = 0;
  ExtensionList extensions;
  TLS_FIELDS(group_id, version, cipher_suite, extensions)
  bool operator==(const ReInit&) const = default;
};

struct ExternalInit {
  Bytes kem_output;
  TLS_FIELDS(kem_output)
  bool operator==(const ExternalInit&) const = default;
};

struct GroupContextExtensions {
  ExtensionList extensions;
  TLS_FIELDS(extensions)
  bool operator==(const GroupContextExtensions&) const = default;
};

// Proposal type codes; the variant below holds the alternatives in this order.
enum class ProposalType : std::uint16_t {
  add = 1,
  update = 2,
  remove = 3,
  psk = 4,
  reinit = 5,
  external_init = 6,
  group_context_extensions = 7,
};

struct Proposal {
  std::variant<Add, Update, Remove, PreSharedKey, ReInit, ExternalInit, GroupContextExtensions> content;

  [[nodiscard]] ProposalType type() const { return static_cast<ProposalType>(content.index() + 1); }
  void tls_write(tls::Writer& w) const;
  static Proposal tls_read(tls::Reader& r);
  bool operator==(const Proposal&) const = default;
};

// MakeProposalRef over the AuthenticatedContent that carried the proposal.
using ProposalRef = Bytes;

enum class ProposalOrRefType : std::uint8_t { proposal = 1, reference = 2 };

struct ProposalOrRef {
  std::variant<Proposal, ProposalRef> content;

  void tls_write(tls::Writer& w) const;
  static ProposalOrRef tls_read(tls::Reader& r);
  bool operator==(const ProposalOrRef&) const = default;
};

}  // namespace vez_crypto_core::mls
