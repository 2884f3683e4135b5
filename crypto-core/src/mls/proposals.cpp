/*
 * Encodes and decodes proposals, proposal references and pre-shared key ids. For the two variant
 * types the wire code is the alternative's index plus one, so reordering a variant changes the
 * format. Reading subtracts one and lets read_alternative pick the type to decode.
 */
#include "mls/proposals.hpp"

namespace vez_crypto_core::mls {
namespace {

// Reads the variant alternative with index I when `index` matches, for a select on a type code.
template <class Variant, std::size_t I = 0>
Variant read_alternative(tls::Reader& r, std::size_t index) {
  if constexpr (I == std::variant_size_v<Variant>) {
    throw tls::DecodeError("unknown select type");
  } else {
    if (index == I) return Variant{std::in_place_index<I>, tls::read<std::variant_alternative_t<I, Variant>>(r)};
    return read_alternative<Variant, I + 1>(r, index);
  }
}

}  // namespace

void PreSharedKeyID::tls_write(tls::Writer& w) const {
  tls::write(w, psktype);
  switch (psktype) {
    case PskType::external: tls::write(w, psk_id); break;
    case PskType::resumption:
      tls::write(w, usage);
      tls::write(w, psk_group_id);
      tls::write(w, psk_epoch);
      break;
    default: throw std::logic_error("pre-shared key of unknown type");
  }
  tls::write(w, psk_nonce);
}

PreSharedKeyID PreSharedKeyID::tls_read(tls::Reader& r) {
  PreSharedKeyID id;
  id.psktype = tls::read<PskType>(r);
  switch (id.psktype) {
    case PskType::external: id.psk_id = tls::read<Bytes>(r); break;
    case PskType::resumption:
      id.usage = tls::read<ResumptionPskUsage>(r);
      id.psk_group_id = tls::read<Bytes>(r);
      id.psk_epoch = tls::read<std::uint64_t>(r);
      break;
    default: throw tls::DecodeError("unknown pre-shared key type");
  }
  id.psk_nonce = tls::read<Bytes>(r);
  return id;
}

void Proposal::tls_write(tls::Writer& w) const {
  tls::write(w, type());
  std::visit([&w](const auto& body) { tls::write(w, body); }, content);
}

Proposal Proposal::tls_read(tls::Reader& r) {
  const auto code = r.u16();
  // Zero is refused before the subtraction, which would wrap to a huge index. Code 3 gives index
  // 2, a Remove.
  if (code == 0) throw tls::DecodeError("reserved proposal type");
  return Proposal{read_alternative<decltype(Proposal::content)>(r, code - 1u)};
}

void ProposalOrRef::tls_write(tls::Writer& w) const {
  w.u8(static_cast<std::uint8_t>(content.index() + 1));
  std::visit([&w](const auto& body) { tls::write(w, body); }, content);
}

ProposalOrRef ProposalOrRef::tls_read(tls::Reader& r) {
  const auto code = r.u8();
  if (code == 0) throw tls::DecodeError("reserved proposal-or-ref type");
  return ProposalOrRef{read_alternative<decltype(ProposalOrRef::content)>(r, code - 1u)};
}

}  // namespace vez_crypto_core::mls
