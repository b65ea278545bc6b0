// The dispatcher: reads the process's one request under the request time
// limit, routes it to the command handler and writes exactly one response.
#pragma once

#include <memory>
#include <string>

#include "common/plugin/protocol/model.h"
#include "common/runtime/logger/logger.h"
#include "src/model/config.h"

namespace listeners {

namespace protocol = common::plugin::protocol;
using common::runtime::logger::LogPtr;
using common::runtime::util::Error;

class Server {
 public:
  Server(std::shared_ptr<protocol::Server> server, const model::ScriptingPluginConfig& cfg,
         LogPtr logger);

  // Registers the command handler on the configured command path and serves
  // one request; returns once the response is written.
  void Process();
  // The same with a handler of the caller's choice.
  void ProcessWith(protocol::HandleRoute commandHandler);

 private:
  struct Shared;
  void registerRoutes(protocol::HandleRoute handle);
  void handleRequest();
  void executeRequest(protocol::Request& request);

  std::shared_ptr<Shared> shared_;
};

// Serves the one request on standard input and output.
void Process(const model::ScriptingPluginConfig& cfg, LogPtr logger);

// A handler response: "Content-Type" text/json, the broker path and persist
// flag when not empty, and "X-Request-Id".
std::shared_ptr<protocol::Response> createResponseBody(std::string body,
                                                       const std::string& brokerPath,
                                                       const std::string& persistData,
                                                       protocol::ResponseStatus status,
                                                       const std::string& transactionID);

}  // namespace listeners
