// Loads a running `orvtool caster` as a site would and prints what it cost:
// one base uploading (revision 1) at a base station's rate, an epoch a
// second of frames written a few milliseconds apart as a serial line hands
// them over, and ROVERS rovers reading it (revision 1), STALLED of them
// never reading. Prints the caster's CPU (share of one core) and peak
// memory over the run from /proc, whether every reading rover got every
// byte, and the latency of a frame (its last byte written by the base to
// its last byte read by a rover) over the reading rovers.
// Linux only (epoll, /proc). Used by scripts/measure-live.sh.
// Usage: caster_load_probe PID PORT ROVERS STALLED SECONDS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFramesPerEpoch = 10;
constexpr std::size_t kFrameBytes = 200;  // 10 x 200 B a second: a base station's 2 KB/s
constexpr auto kFrameGap = std::chrono::milliseconds(8);

int connectTo(int port, int rcvbuf = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

void sendAll(int fd, const std::string& s) {
  for (std::size_t at = 0; at < s.size();) {
    const ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n <= 0) {
      std::perror("send");
      std::exit(1);
    }
    at += static_cast<std::size_t>(n);
  }
}

// An RTCM 3 frame of the private type 4094 carrying its sequence number,
// padded to kFrameBytes; CRC-24Q computed bitwise (the caster only cuts
// frames where the CRC holds).
std::string frame(std::uint32_t seq) {
  std::string p(kFrameBytes - 6, '\0');
  p[0] = static_cast<char>(0xFF);
  p[1] = static_cast<char>(0xE0);
  for (int i = 0; i < 4; ++i) p[2 + i] = static_cast<char>(seq >> (24 - 8 * i));
  std::string f;
  f += static_cast<char>(0xD3);
  f += static_cast<char>(p.size() >> 8);
  f += static_cast<char>(p.size() & 0xFF);
  f += p;
  std::uint32_t crc = 0;
  for (const char ch : f) {
    crc ^= static_cast<std::uint32_t>(static_cast<std::uint8_t>(ch)) << 16;
    for (int b = 0; b < 8; ++b) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  f += static_cast<char>(crc >> 16 & 0xFF);
  f += static_cast<char>(crc >> 8 & 0xFF);
  f += static_cast<char>(crc & 0xFF);
  return f;
}

// utime + stime of a process, in seconds.
double cpuOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long peakKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

struct rover {
  int fd;
  std::string got;
  std::size_t seenFrames = 0;  // whole frames past the reply
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: caster_load_probe PID PORT ROVERS STALLED SECONDS\n");
    return 2;
  }
  const int pid = std::atoi(argv[1]), port = std::atoi(argv[2]), rovers = std::atoi(argv[3]),
            stalled = std::atoi(argv[4]), seconds = std::atoi(argv[5]);
  rlimit lim{8192, 8192};
  ::setrlimit(RLIMIT_NOFILE, &lim);

  const int base = connectTo(port);
  sendAll(base, "SOURCE pw /LOAD\r\nSource-Agent: NTRIP probe\r\n\r\n");
  char reply[64];
  if (::recv(base, reply, sizeof reply, 0) <= 0) return 1;

  const int ep = ::epoll_create1(0);
  std::vector<rover> rs;
  rs.reserve(static_cast<std::size_t>(rovers));
  std::vector<int> stalls;
  for (int i = 0; i < rovers; ++i) {
    const bool stall = i < stalled;
    const int fd = connectTo(port, stall ? 4096 : 0);
    sendAll(fd, "GET /LOAD HTTP/1.0\r\nUser-Agent: NTRIP probe\r\n\r\n");
    if (stall) {
      stalls.push_back(fd);
      continue;
    }
    rs.push_back({fd, {}});
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u32 = static_cast<std::uint32_t>(rs.size() - 1);
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));

  const int total = seconds * kFramesPerEpoch;
  std::vector<Clock::time_point> sentAt(static_cast<std::size_t>(total));
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(total) * rs.size());
  const std::size_t replyLen = std::strlen("ICY 200 OK\r\n");
  std::string expected;
  const double cpu0 = cpuOf(pid);
  const Clock::time_point start = Clock::now();
  int next = 0;
  std::vector<epoll_event> events(1024);
  char buf[65536];
  while (true) {
    const Clock::time_point now = Clock::now();
    // Epoch e begins at start + e s; its frames follow kFrameGap apart.
    if (next < total) {
      const auto due = start + std::chrono::seconds(next / kFramesPerEpoch) + kFrameGap * (next % kFramesPerEpoch);
      if (now >= due) {
        const std::string f = frame(static_cast<std::uint32_t>(next));
        sentAt[static_cast<std::size_t>(next)] = Clock::now();
        sendAll(base, f);
        expected += f;
        ++next;
        continue;
      }
    } else if (now > start + std::chrono::seconds(seconds) + std::chrono::seconds(2)) {
      break;
    }
    const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 1);
    const Clock::time_point t = Clock::now();
    for (int i = 0; i < n; ++i) {
      rover& r = rs[events[static_cast<std::size_t>(i)].data.u32];
      const ssize_t k = ::recv(r.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (k <= 0) continue;
      r.got.append(buf, static_cast<std::size_t>(k));
      const std::size_t body = r.got.size() > replyLen ? r.got.size() - replyLen : 0;
      while ((r.seenFrames + 1) * kFrameBytes <= body) {
        latencies.push_back(std::chrono::duration<double, std::micro>(t - sentAt[r.seenFrames]).count());
        ++r.seenFrames;
      }
    }
  }
  const double cpu1 = cpuOf(pid);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::size_t whole = 0;
  for (const rover& r : rs) whole += r.got.size() == replyLen + expected.size() && r.got.substr(replyLen) == expected;
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
  };
  std::printf(
      "caster, %d rovers (%d stalled) at %zu B/s for %d s: CPU %.2f %% of a core (budget 5), peak memory %.1f MB "
      "(budget 64); every byte: %zu of %zu reading rovers; latency median %.0f us, p99 %.0f us\n",
      rovers, stalled, kFrameBytes * kFramesPerEpoch, seconds, 100.0 * (cpu1 - cpu0) / wall,
      static_cast<double>(peakKiB(pid)) / 1024.0, whole, rs.size(), at(0.5), at(0.99));
  for (const int fd : stalls) ::close(fd);
  for (const rover& r : rs) ::close(r.fd);
  ::close(base);
  return whole == rs.size() ? 0 : 1;
}
