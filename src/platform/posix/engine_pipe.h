#pragma once

// The engine pipe on Linux: a Unix-domain stream socket at `engine_pipe_path`.

#include "platform/engine_pipe.h"

namespace kestrova::platform {

class UnixEnginePipeConnector final : public EnginePipeConnector {
 public:
  explicit UnixEnginePipeConnector(const Environment& env) : env_(env) {}
  std::expected<std::shared_ptr<EnginePipeStream>, PipeOpenError> open(asio::any_io_executor executor,
                                                                         std::string_view pipe_name) override;
  std::string endpoint_name(std::string_view pipe_name) const override;

 private:
  const Environment& env_;
};

}  // namespace kestrova::platform
