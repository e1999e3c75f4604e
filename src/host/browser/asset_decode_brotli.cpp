// An embedded asset's content, decompressed with the brotli decoder linked into the program.

#include <brotli/decode.h>

#include "host/browser/browser_host.h"

namespace kestrova::host::browser {

Result<std::string> decompress_asset(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t size = out.size();
  auto result = BrotliDecoderDecompress(asset.bytes.size(), asset.bytes.data(), &size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    return fail("the asset " + std::string(asset.path) + " does not decompress to its recorded size");
  }
  return out;
}

}  // namespace kestrova::host::browser
