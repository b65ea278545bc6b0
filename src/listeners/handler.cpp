/*
 * Serves one request per process over standard input and output. Process registers a single route
 * on the configured command path. A detached thread reads the request and passes it through a
 * one-slot channel, while the calling thread waits until the request time limit. Shared's mutex
 * and flag let at most one response be written. A receive failure, a timeout, a missing route or a
 * handler error each becomes an error response with status 200, the error carried inside, and the
 * "/errors" broker path.
 */
#include "src/listeners/handler.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "common/exception/exception.h"
#include "common/platform/stdio.h"
#include "common/platform/sync.h"
#include "common/plugin/protocol/http/server.h"
#include "common/runtime/util/duration.h"
#include "src/listeners/command.h"

namespace listeners {

namespace util = common::runtime::util;

namespace {

// These three category names label the error log line written by sendErrorResponse.
constexpr const char* kCommunicationError = "COMMUNICATION_ERROR";
constexpr const char* kValidationError = "VALIDATION_ERROR";
constexpr const char* kExecutionError = "EXECUTION_ERROR";
// Used when the configured RequestTimeout does not parse. The parse failure is logged under
// kCommunicationError.
constexpr auto kDefaultRequestTimeout = std::chrono::seconds(5);

}  // namespace

// State that the receiving task shares with the dispatcher. The receiving
// task may outlive Process() while it is blocked on standard input, so it
// holds this by shared pointer.
struct Server::Shared {
  std::shared_ptr<protocol::Server> server;
  // Held by address. The config passed to the constructor must outlive this Server.
  const model::ScriptingPluginConfig* cfg;
  LogPtr logger;
  std::vector<std::shared_ptr<protocol::Route>> routes;

  // A request, or null when the receiving task has already answered.
  common::platform::Channel<std::shared_ptr<protocol::Request>> queue{1};

  // One response per process: whoever writes first wins, later attempts are
  // dropped, and two tasks never write to standard output at once.
  std::mutex writeMutex;
  // The flag is set before SendResponse is tried, so a failed write still counts as the one
  // response and is never retried.
  bool responded = false;

  void send(const protocol::Response& response, const std::string& tid) {
    std::lock_guard lock(writeMutex);
    if (responded) return;
    responded = true;
    if (Error err = server->SendResponse(response)) {
      logger->Error(tid, kCommunicationError, "failed to send responce, error: %v", err);
    }
  }

  void sendErrorResponse(protocol::ResponseStatus status, const Error& error,
                         const std::string& category, const std::string& tid) {
    logger->Error(tid, category, "failed to execute a script, status: %d, error: %v", status,
                  error);
    protocol::Response response;
    // The outer status is always 200. The real status and error travel through SetError, and the
    // broker path sends the answer to "/errors".
    response.Status = 200;
    response.SetError(status, error);
    response.headers.SetKeyValue(protocol::kBrokerPathHeader, "/errors");
    send(response, tid);
  }

  void receiveRequest() {
    try {
      // This runs on the detached thread and may block indefinitely if standard input never
      // delivers.
      auto [request, err] = server->ReceiveRequest();
      if (err) {
        logger->Error("", "ErrorReceiveRequest", "err : %v", err);
        sendErrorResponse(500, common::exception::New("ErrScriptingMsgListener", err),
                          kCommunicationError, "");
        // The receiving task has already answered, so null is queued. The dispatcher then sees a
        // received value and writes nothing further.
        queue.TrySend(nullptr);
        return;
      }
      // With one slot, this send succeeds even if the dispatcher has already timed out and stopped
      // listening. The request is then simply never run.
      queue.TrySend(std::move(request));
    } catch (const std::exception& e) {
      // An exception is only logged and nothing is queued. The dispatcher then reaches its
      // deadline and answers ErrRequestNotReceive.
      recoverReceiveRequest(e.what());
    } catch (...) {
      recoverReceiveRequest("unknown failure");
    }
  }

  void recoverReceiveRequest(const std::string& failure) {
    logger->Error("", kCommunicationError, "failed to receive request, error: %v", failure);
  }
};

Server::Server(std::shared_ptr<protocol::Server> server, const model::ScriptingPluginConfig& cfg,
               LogPtr logger)
    : shared_(std::make_shared<Shared>()) {
  shared_->server = std::move(server);
  shared_->cfg = &cfg;
  shared_->logger = std::move(logger);
}

void Server::Process() {
  auto command = newCommand(*shared_->cfg);
  // The command is built once and captured by value. Each call copies it again before Handle
  // changes its transactionID.
  ProcessWith([command](protocol::Request& request) {
    // Each request works on its own copy, so its transaction id stays its own.
    Command copy = command;
    return copy.Handle(request);
  });
}

void Server::ProcessWith(protocol::HandleRoute commandHandler) {
  registerRoutes(std::move(commandHandler));
  handleRequest();
}

// Routes accumulate in shared_->routes, and each call re-registers the whole list with the server.
void Server::registerRoutes(protocol::HandleRoute handle) {
  auto route = std::make_shared<protocol::Route>();
  route->Path = shared_->cfg->pluginPath.Command;
  route->Handle = std::move(handle);
  shared_->routes.push_back(route);
  shared_->server->RegisterRoutes(shared_->routes);
}

void Server::handleRequest() {
  util::Duration timeout = kDefaultRequestTimeout;
  if (auto parsed = util::ParseDuration(shared_->cfg->RequestTimeout)) {
    timeout = *parsed;
  } else {
    shared_->logger->Error("", kCommunicationError, "failed to parse timeout: %s, error: %v",
                           shared_->cfg->RequestTimeout, parsed.error());
  }
  // The deadline uses steady_clock, so wall-clock changes do not move it. The duration_cast
  // truncates any finer remainder.
  const auto expiry = std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);

  // Standard input may never deliver a request; the thread is left behind
  // then and ends with the process.
  std::thread([shared = shared_] { shared->receiveRequest(); }).detach();

  // There are three outcomes: nothing by the deadline sends an error; a null means the receiver
  // already answered; a request is executed.
  auto received = shared_->queue.ReceiveUntil(expiry);
  if (!received) {
    shared_->sendErrorResponse(500, Error::New("ErrRequestNotReceive"), kCommunicationError, "");
    return;
  }
  if (*received) executeRequest(**received);
}

void Server::executeRequest(protocol::Request& request) {
  auto& logger = shared_->logger;
  // Only the request's address is logged, never its contents, which carry the task input.
  const void* requestRef = &request;
  if (request.route == nullptr) {
    const Error err = Error::New("ErrInvalidPluginPath");
    logger->Error("", "ErrorexecuteRequest", "err : %v for request : %v", err, requestRef);
    shared_->sendErrorResponse(404, err, kValidationError, request.TransactionID);
    return;
  }
  auto [response, err] = request.route->Handle(request);
  if (err) {
    logger->Error("", "ErrorRoute.Handle", "err : %v for request : %v", err, requestRef);
    shared_->sendErrorResponse(500, err, kExecutionError, request.TransactionID);
    return;
  }
  // A handler that returns neither a response nor an error still gets an empty response written,
  // so the caller is always answered.
  if (!response) response = std::make_shared<protocol::Response>();
  shared_->send(*response, request.TransactionID);
}

void Process(const model::ScriptingPluginConfig& cfg, LogPtr logger) {
  auto server = common::plugin::protocol::http::NewServerHTTP();
  server->SetReqRespStream(common::platform::StandardInput(), common::platform::StandardOutput());
  // The Server is a temporary. Process returns once the response is written or the deadline has
  // passed, even if the reading thread is still blocked.
  Server(server, cfg, std::move(logger)).Process();
}

// The transaction id goes both into the response field and into the request-id header. Empty
// broker path and persist values add no header.
std::shared_ptr<protocol::Response> createResponseBody(std::string body,
                                                       const std::string& brokerPath,
                                                       const std::string& persistData,
                                                       protocol::ResponseStatus status,
                                                       const std::string& transactionID) {
  auto response = std::make_shared<protocol::Response>();
  response->Body = std::move(body);
  response->Status = status;
  response->TransactionID = transactionID;
  response->headers.SetKeyValue(protocol::kContentTypeHeader, "text/json");
  if (!brokerPath.empty()) response->headers.SetKeyValue(protocol::kBrokerPathHeader, brokerPath);
  if (!persistData.empty()) {
    response->headers.SetKeyValue(protocol::kPersistDataHeader, persistData);
  }
  response->headers.SetKeyValue(protocol::kRequestIdHeader, transactionID);
  return response;
}

}  // namespace listeners
