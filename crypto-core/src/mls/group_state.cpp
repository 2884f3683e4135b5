/*
 * Turns a whole GroupState into one byte string and back again. Both directions walk the same
 * fields in the same order behind a leading format byte, so a field added, dropped or moved in one
 * must be changed in the other.
 */
#include "mls/group_state.hpp"

namespace vez_crypto_core::mls {
namespace {

// Bumped whenever the stored layout changes.
constexpr std::uint8_t kStateFormat = 1;

}  // namespace

void GroupState::tls_write(tls::Writer& w) const {
  w.u8(kStateFormat);
  tls::write(w, context);
  tls::write(w, tree);
  w.opaque(interim_transcript_hash);
  tls::write(w, secrets);
  tls::write(w, secret_tree);
  tls::write(w, private_tree);
  tls::write(w, pending_proposals);
  tls::write(w, accept_public_handshake);
  tls::write(w, removed);
  w.opaque(last_own_commit);
}

GroupState GroupState::tls_read(tls::Reader& r) {
  // Checked before anything else is read, so bytes of another layout are refused instead of being
  // parsed into the wrong fields.
  if (r.u8() != kStateFormat) throw tls::DecodeError("unknown group state format");
  GroupState s;
  s.context = tls::read<GroupContext>(r);
  s.tree = tls::read<RatchetTree>(r);
  s.interim_transcript_hash = r.opaque();
  s.secrets = tls::read<EpochSecrets>(r);
  s.secret_tree = tls::read<SecretTree>(r);
  s.private_tree = tls::read<PrivateTree>(r);
  s.pending_proposals = tls::read<std::vector<PendingProposal>>(r);
  s.accept_public_handshake = tls::read<bool>(r);
  s.removed = tls::read<bool>(r);
  s.last_own_commit = r.opaque();
  return s;
}

}  // namespace vez_crypto_core::mls
