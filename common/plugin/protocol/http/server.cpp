/*
 * Adapts the HTTP request reader and response writer to the protocol Server interface.
 * SetReqRespStream must come first; without streams, ReceiveRequest and SendResponse return an
 * error. RegisterRoutes fills a Router and routeMap_ side by side, so a router index leads to the
 * shared route. ReceiveRequest parses one request, matches its decoded path and points the Request
 * at that route.
 */
#include "common/plugin/protocol/http/server.h"

#include "common/plugin/protocol/http/buffered_reader.h"
#include "common/plugin/protocol/http/request_reader.h"
#include "common/plugin/protocol/http/response_writer.h"

namespace common::plugin::protocol::http {

void serverHTTP::SetReqRespStream(std::shared_ptr<runtime::util::Reader> request,
                                  std::shared_ptr<runtime::util::Writer> response) {
  reqStream_ = std::move(request);
  resStream_ = std::move(response);
}

void serverHTTP::RegisterRoutes(const std::vector<std::shared_ptr<Route>>& routes) {
  if (!router_) router_ = std::make_unique<Router>();
  for (const auto& route : routes) {
    if (!route) continue;
    const std::size_t index = router_->Add(route->Path);
    // Add returns consecutive indices, so this grows the vector by one per route; routes from
    // repeated calls append after the earlier ones.
    if (routeMap_.size() <= index) routeMap_.resize(index + 1);
    routeMap_[index] = route;
  }
}

std::pair<std::shared_ptr<Request>, Error> serverHTTP::ReceiveRequest() {
  if (!reqStream_) return {nullptr, Error::New("no request stream")};
  // A stream that already buffers enough is read directly, so that no bytes
  // are stranded in a second buffer.
  auto buffered = std::dynamic_pointer_cast<BufferedReader>(reqStream_);
  if (!buffered || buffered->Size() < BufferedReader::kDefaultSize) {
    buffered = std::make_shared<BufferedReader>(reqStream_);
  }

  auto parsed = ReadRequest(std::move(buffered));
  if (!parsed) return {nullptr, parsed.error()};

  auto request = std::make_shared<Request>();
  // Path receives the re-serialised target, while routing below uses the decoded path, which was
  // not moved out.
  request->Path = std::move(parsed->Target);
  request->headers = std::move(parsed->headers);
  request->Body = std::move(parsed->Body);
  if (router_) {
    if (auto match = router_->Find(parsed->Path)) {
      request->route = routeMap_[match->index].get();
      request->PathParams = std::move(match->params);
    }
  }
  return {request, Error()};
}

Error serverHTTP::SendResponse(const Response& response) {
  if (!resStream_) return Error::New("no response stream");
  return responseSerializeRaw(response, *resStream_);
}

std::shared_ptr<protocol::Server> NewServerHTTP() { return std::make_shared<serverHTTP>(); }

}  // namespace common::plugin::protocol::http
