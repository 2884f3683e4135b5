#pragma once
// struct {
//     ProposalOrRef proposals<V>;
//     optional<UpdatePath> path;
// } Commit;

#include <optional>
#include <vector>

#include "mls/proposals.hpp"
#include "mls/treekem.hpp"

namespace vez_crypto_core::mls {

struct Commit {
  std::vector<ProposalOrRef> proposals;
  std::optional<UpdatePath> path;
  TLS_FIELDS(proposals, path)
  bool operator==(const Commit&) const = default;
};

}  // namespace vez_crypto_core::mls
