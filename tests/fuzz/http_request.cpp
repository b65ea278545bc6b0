// Arbitrary bytes as the request stream: parsing, routing and reading the
// whole body must end cleanly.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/plugin/protocol/http/server.h"
#include "common/runtime/util/io.h"

namespace {

using common::runtime::util::Error;

// Hands out the input in small, varying pieces so that lines and chunks
// straddle buffer refills.
class PieceReader : public common::runtime::util::Reader {
 public:
  explicit PieceReader(std::string data) : data_(std::move(data)) {}
  tl::expected<std::size_t, Error> Read(char* buffer, std::size_t n) override {
    const std::size_t piece = 1 + (offset_ * 7 + 3) % 61;
    const std::size_t count = std::min({n, piece, data_.size() - offset_});
    data_.copy(buffer, count, offset_);
    offset_ += count;
    return count;
  }

 private:
  std::string data_;
  std::size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto server = common::plugin::protocol::http::NewServerHTTP();
  server->RegisterRoutes({std::make_shared<common::plugin::protocol::Route>(
      common::plugin::protocol::Route{"/scripting/command", nullptr})});
  server->SetReqRespStream(
      std::make_shared<PieceReader>(std::string(reinterpret_cast<const char*>(data), size)),
      nullptr);
  auto [request, error] = server->ReceiveRequest();
  if (error) return 0;
  if (!request || !request->Body) __builtin_trap();
  auto body = common::runtime::util::ReadAll(*request->Body);
  // Whatever the framing, the body cannot hold more than the input did.
  if (body && body->size() > size) __builtin_trap();
  return 0;
}
