// Loaded into the program by bench_page_latency (LD_PRELOAD) for its "before" column: the
// program's request to send small writes at once (TCP_NODELAY) is taken and ignored, so its
// sockets batch replies as they did before the host asked for it. Everything else goes through.

#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

extern "C" int setsockopt(int fd, int level, int name, const void* value, socklen_t size) {
  if (level == IPPROTO_TCP && name == TCP_NODELAY) return 0;
  using Real = int (*)(int, int, int, const void*, socklen_t);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "setsockopt"));
  return real(fd, level, name, value, size);
}
