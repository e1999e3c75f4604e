// A small program the Windows seam suite starts: it does what its first argument says, so the
// suite can watch arguments, streams, exit codes and environment cross a real process start.
//   args               prints each further argument on a line of its own
//   exit N             ends with code N
//   cat                copies standard input to standard output
//   env NAME           prints the variable's value, or "<unset>"
//   touch FILE         creates FILE, then ends
//   sleep              waits until it is ended
//   window             shows a small captioned window, brings it to the front, prints "shown"
//                      and then serves the window until it is ended

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const std::string mode = argv[1];
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::cout << '[' << argv[i] << "]\n";
    return 0;
  }
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  if (mode == "cat") {
    std::string line;
    while (std::getline(std::cin, line)) std::cout << line << '\n';
    return 0;
  }
  if (mode == "env" && argc > 2) {
    const char* v = std::getenv(argv[2]);
    std::cout << (v ? v : "<unset>") << '\n';
    return 0;
  }
  if (mode == "touch" && argc > 2) {
    std::ofstream(argv[2]) << "ran\n";
    return 0;
  }
  if (mode == "window") {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KestrovaSeamChild";
    if (!::RegisterClassW(&wc)) return 102;
    HWND w = ::CreateWindowExW(0, wc.lpszClassName, L"seam child", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 60, 400, 300,
                               nullptr, nullptr, wc.hInstance, nullptr);
    if (!w) return 103;
    ::SetForegroundWindow(w);
    std::cout << "shown" << std::endl;
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
    return 0;
  }
  if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::minutes(5));
    return 0;
  }
  return 101;
}
