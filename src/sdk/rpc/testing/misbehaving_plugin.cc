// A plugin program that gets the launch protocol wrong in the way its argument names:
//
//   exit          exits at once without a word
//   silent        never prints anything
//   garbage       prints a line that is no handshake
//   close-stdout  closes its standard output without printing
//   core-version  announces core protocol version 2
//   core-text     announces a core protocol version that is no number
//   app-version   announces plugin protocol version 2
//   app-text      announces a plugin protocol version that is no number
//   network       announces an unknown network
//   netrpc        leaves out the protocol field
//   bad-cert      announces a server certificate that is not base64
//   no-listener   announces a socket nobody listens on
//
// After announcing, it waits until the host goes away (or a minute passes).
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exit") return 3;
  if (mode == "close-stdout") close(STDOUT_FILENO);
  static const std::map<std::string, std::string> lines = {
      {"garbage", "hello there"},
      {"core-version", "2|3|unix|/tmp/none.sock|grpc"},
      {"core-text", "one|3|unix|/tmp/none.sock|grpc"},
      {"app-version", "1|2|unix|/tmp/none.sock|grpc"},
      {"app-text", "1|three|unix|/tmp/none.sock|grpc"},
      {"network", "1|3|udp|127.0.0.1:1|grpc"},
      {"netrpc", "1|3|unix|/tmp/none.sock"},
      {"bad-cert",
       "1|3|unix|/tmp/none.sock|grpc|!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!"},
      {"no-listener", "1|3|unix|/nonexistent-dir/plugin.sock|grpc"},
  };
  if (auto it = lines.find(mode); it != lines.end()) {
    std::string line = it->second + "\n";
    (void)!write(STDOUT_FILENO, line.data(), line.size());
  }
  // Wait for the host to close our output, as a real plugin does.
  pollfd pfd{mode == "close-stdout" ? STDERR_FILENO : STDOUT_FILENO, 0, 0};
  poll(&pfd, 1, 60000);
  return 0;
}
