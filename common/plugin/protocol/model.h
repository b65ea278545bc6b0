// Transport-neutral records of the plugin protocol.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime/util/error.h"
#include "common/runtime/util/io.h"

namespace common::plugin::protocol {

using runtime::util::Error;

using HeaderKey = std::string;

// Header keys of the protocol.
inline constexpr const char* kTaskInputHeader = "Mirovane-Plugin-Task-Input";
inline constexpr const char* kRequestIdHeader = "X-Request-Id";
inline constexpr const char* kExecutionTimeoutHeader = "Plugin-Execution-Timeout";
inline constexpr const char* kContentTypeHeader = "Content-Type";
inline constexpr const char* kBrokerPathHeader = "Mirovane-Plugin-Broker-Path";
inline constexpr const char* kPersistDataHeader = "Mirovane-Plugin-Persist-Data";
inline constexpr const char* kErrorCodeHeader = "Mirovane-Plugin-Error-Code";
inline constexpr const char* kConnectionHeader = "Connection";

class Headers {
 public:
  std::string GetKeyValue(const HeaderKey& key) const;
  std::vector<std::string> GetKeyValues(const HeaderKey& key) const;
  void SetKeyValue(const HeaderKey& key, std::string value);
  void SetKeyValues(const HeaderKey& key, std::vector<std::string> values);
  void AddKeyValue(const HeaderKey& key, std::string value);
  bool Has(const HeaderKey& key) const { return map_.count(key) != 0; }
  void Erase(const HeaderKey& key) { map_.erase(key); }
  // Keys in ascending byte order.
  const std::map<HeaderKey, std::vector<std::string>>& Map() const { return map_; }

 private:
  std::map<HeaderKey, std::vector<std::string>> map_;
};

using ResponseStatus = int;
using Parameters = std::map<std::string, std::vector<std::string>>;

struct Request;
struct Response;

// Exactly one of the two results is meaningful: when the error is set, the
// response is ignored.
using HandleRoute = std::function<std::pair<std::shared_ptr<Response>, Error>(Request&)>;

struct Route {
  std::string Path;
  HandleRoute Handle;
};

struct Request {
  std::string Path;
  Headers headers;
  // Never null; reading it reads the request stream, bounded by the framing.
  std::shared_ptr<runtime::util::Reader> Body;
  Parameters Params;
  const Route* route = nullptr;  // null when no route matched
  std::optional<std::map<std::string, std::string>> PathParams;
  std::string TransactionID;
};

struct Response {
  Headers headers;
  std::optional<std::string> Body;  // nullopt sends no body bytes
  // Instead of Body, for a body too large to be held whole a second time:
  // called once to write it after the head (the connection closing ends it).
  std::function<runtime::util::Error(runtime::util::Writer&)> WriteBody;
  ResponseStatus Status = 0;  // 0 is sent as 200
  std::string TransactionID;  // sent as X-Request-Id

  // Turns the response into an error response: status, error-code and
  // content-type headers, the error's detailed rendering as body, and the old
  // body (if any) appended in base64.
  void SetError(ResponseStatus status, const Error& error);
};

class Server {
 public:
  virtual ~Server() = default;
  virtual std::pair<std::shared_ptr<Request>, Error> ReceiveRequest() = 0;
  virtual void RegisterRoutes(const std::vector<std::shared_ptr<Route>>& routes) = 0;
  virtual Error SendResponse(const Response& response) = 0;
  virtual void SetReqRespStream(std::shared_ptr<runtime::util::Reader> request,
                                std::shared_ptr<runtime::util::Writer> response) = 0;
};

}  // namespace common::plugin::protocol
