#pragma once
// Everything a member keeps about one group between calls, and its stored form. The state holds
// one epoch only: past epochs' secrets are dropped when a commit is applied, all but their
// resumption PSKs, which the store keeps beside the state.

#include <cstdint>
#include <vector>

#include "mls/framing.hpp"
#include "mls/group_context.hpp"
#include "mls/key_schedule.hpp"
#include "mls/proposals.hpp"
#include "mls/ratchet_tree.hpp"
#include "mls/secret_tree.hpp"
#include "mls/treekem.hpp"

namespace vez_crypto_core::mls {

// A proposal received in this epoch, kept until a commit covers it by reference.
struct PendingProposal {
  Bytes ref;  // MakeProposalRef of the AuthenticatedContent that carried it
  Sender sender;
  Proposal proposal;
  TLS_FIELDS(ref, sender, proposal)
};

struct GroupState {
  tls::FormatTag<1> format;  // bumped whenever the stored layout changes
  GroupContext context;
  RatchetTree tree;
  Bytes interim_transcript_hash;
  EpochSecrets secrets;
  SecretTree secret_tree;
  PrivateTree private_tree;  // holds our leaf index
  std::vector<PendingProposal> pending_proposals;
  // Handshake messages from other members may arrive as PublicMessage (application data never).
  bool accept_public_handshake = false;
  // A commit removed us: the secrets are gone and the group only reports that.
  bool removed = false;
  // Hash of our last commit as sent, to recognise it if it is delivered back to us.
  Bytes last_own_commit;

  TLS_FIELDS(format, context, tree, interim_transcript_hash, secrets, secret_tree, private_tree, pending_proposals,
             accept_public_handshake, removed, last_own_commit)
};

}  // namespace vez_crypto_core::mls
