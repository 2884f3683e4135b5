#pragma once
// The REST operations under /api/v1/: checks each request, calls the store and answers.

#include <string>

#include <nlohmann/json.hpp>

#include "http_types.hpp"
#include "route.hpp"
#include "store.hpp"

namespace kz::relay {

class Api {
 public:
  // `rtc_config` is the answer of /api/v1/rtc-config; with `require_proof`, key packages are
  // only taken with a binding proof.
  Api(Store& store, nlohmann::json rtc_config, bool require_proof);

  Response operator()(const route::Health&, Request& request) const;
  Response operator()(const route::RtcConfig&, Request& request) const;
  Response operator()(const route::PublishKeyPackages&, Request& request) const;
  Response operator()(const route::CountKeyPackages& route, Request& request) const;
  Response operator()(const route::ClaimKeyPackage& route, Request& request) const;
  Response operator()(const route::PostWelcome& route, Request& request) const;
  Response operator()(const route::FetchWelcomes& route, Request& request) const;
  Response operator()(const route::SendToMailbox& route, Request& request) const;
  Response operator()(const route::FetchMailbox& route, Request& request) const;
  Response operator()(const route::UploadBlob&, Request& request) const;
  Response operator()(const route::DownloadBlob& route, Request& request) const;

 private:
  Store& store_;
  bool require_proof_;
  std::string health_;
  std::string rtc_config_;
};

}  // namespace kz::relay
