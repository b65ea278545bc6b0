// The protocol server over a pair of byte streams: one HTTP/1.1 request in,
// one HTTP/1.1 response out.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "common/plugin/protocol/http/router.h"
#include "common/plugin/protocol/model.h"

namespace common::plugin::protocol::http {

class serverHTTP : public Server {
 public:
  std::pair<std::shared_ptr<Request>, Error> ReceiveRequest() override;
  void RegisterRoutes(const std::vector<std::shared_ptr<Route>>& routes) override;
  Error SendResponse(const Response& response) override;
  void SetReqRespStream(std::shared_ptr<runtime::util::Reader> request,
                        std::shared_ptr<runtime::util::Writer> response) override;

 private:
  std::shared_ptr<runtime::util::Reader> reqStream_;
  std::shared_ptr<runtime::util::Writer> resStream_;
  // Router index -> registered route; the routes must outlive the requests
  // that point at them, so the server keeps them.
  std::vector<std::shared_ptr<Route>> routeMap_;
  std::unique_ptr<Router> router_;
};

std::shared_ptr<protocol::Server> NewServerHTTP();

}  // namespace common::plugin::protocol::http
