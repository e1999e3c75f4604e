#pragma once

// The engine pipe on Windows: the client end of the named pipe, opened for overlapped reads and
// writes, its server checked by process id.

#include "platform/engine_pipe.h"

namespace kestrova::platform {

class Win32EnginePipeConnector final : public EnginePipeConnector {
 public:
  std::expected<std::shared_ptr<EnginePipeStream>, PipeOpenError> open(asio::any_io_executor executor,
                                                                         std::string_view pipe_name) override;
};

}  // namespace kestrova::platform
