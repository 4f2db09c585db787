// A few hostile clients against the built cgiloader with the built server behind it: 300 idle
// connections and 40 slowloris connections (a header line every 3 s) from one address for 30 s,
// while a second client from another loopback address pings the server: every ping must be
// answered, p99 under 250 ms. Then 64 parallel unauthenticated 15 MB POSTs (half of them
// sending head and body blindly): the front end answers each after its head, reads none of the
// bodies and stays under 100 MB resident.
//
// Takes about 40 s; KESTROVA_FLOOD_SECONDS shortens or lengthens the flood.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "tests/frontend_web_instance.h"

namespace {

using Clock = std::chrono::steady_clock;

int connectFrom(const char* source, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads one HTTP answer with a Content-Length from a keep-alive connection; false on failure.
bool readAnswer(int fd, std::string* head, int timeoutMs) {
  std::string data;
  char buffer[8192];
  size_t wanted = std::string::npos;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (wanted == std::string::npos || data.size() < wanted) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) return false;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
    const size_t end = data.find("\r\n\r\n");
    if (wanted == std::string::npos && end != std::string::npos) {
      const size_t at = data.find("Content-Length: ");
      if (at == std::string::npos || at > end) return false;
      wanted = end + 4 + std::stoul(data.substr(at + 16));
    }
  }
  *head = data.substr(0, data.find("\r\n"));
  return true;
}

size_t residentKb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size()));
  }
  return 0;
}

class FloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(builtServerPath())) << "set KESTROVA_BUILD_DIR";
    ASSERT_TRUE(instance_.ready());
    server_ = std::make_unique<ServerProcess>(std::vector<std::string>{"-debug"}, instance_.root());
    ASSERT_TRUE(server_->waitForText("Scan System thread terminated\n")) << server_->output();
    loader_ = std::make_unique<ChildProgram>(
        instance_.loaderPath(), std::vector<std::string>{"--listen", "127.0.0.1:0"},
        std::vector<std::pair<std::string, std::string>>{{"KESTROVA_SHM_PREFIX", server_->shmPrefix()}}, 300);
    ASSERT_TRUE(loader_->waitForText("/\n")) << loader_->output();
    const std::string output = loader_->output();
    port_ = std::stoi(output.substr(output.rfind(':') + 1));
  }
  void TearDown() override {
    if (loader_) loader_->stop();
    if (server_) {
      server_->signal(SIGINT);
      EXPECT_EQ(server_->finish(), 0);
    }
  }
  WebInstance instance_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<ChildProgram> loader_;
  int port_ = 0;
};

TEST_F(FloodTest, IdleAndSlowConnectionsOfOneAddressDoNotStarveAnother) {
  const char* configured = std::getenv("KESTROVA_FLOOD_SECONDS");
  const int seconds = configured != nullptr ? std::max(5, std::atoi(configured)) : 30;
  std::atomic<bool> flooding{true};
  // 300 idle connections: opened again whenever the server closes one.
  std::thread idle([&] {
    std::vector<int> open;
    while (flooding) {
      for (int& fd : open) {
        pollfd p{fd, POLLIN, 0};
        if (fd >= 0 && poll(&p, 1, 0) > 0) {
          close(fd);
          fd = -1;
        }
      }
      std::erase(open, -1);
      while (open.size() < 300) {
        const int fd = connectFrom("127.0.0.1", port_);
        if (fd < 0) break;
        open.push_back(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (int fd : open) close(fd);
  });
  // 40 slowloris connections: a request head that never ends, a line every 3 s.
  std::thread slow([&] {
    std::vector<int> open;
    int round = 0;
    while (flooding) {
      std::erase_if(open, [](int fd) {
        if (sendAll(fd, "X-Slow: " + std::to_string(fd) + "\r\n")) return false;
        close(fd);
        return true;
      });
      while (open.size() < 40) {
        const int fd = connectFrom("127.0.0.1", port_);
        if (fd < 0 || !sendAll(fd,
                               "GET /cgi-bin/cgiloader.cgi?module=server&method=SessionPing HTTP/1.1\r\n"
                               "Host: 127.0.0.1\r\n")) {
          if (fd >= 0) close(fd);
          break;
        }
        open.push_back(fd);
      }
      for (int i = 0; i < 30 && flooding; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ++round;
    }
    for (int fd : open) close(fd);
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the flood in full swing

  // The normal client: keep-alive pings from another address, a new connection when one closes.
  std::vector<double> latencies;
  int failures = 0;
  const std::string ping =
      "GET /cgi-bin/cgiloader.cgi?module=server&method=SessionPing HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Authorization: Basic YWRtaW46cGluZWNvbmU=\r\n\r\n";
  int fd = -1;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    const auto start = Clock::now();
    if (fd < 0) fd = connectFrom("127.0.0.2", port_);
    std::string head;
    const bool answered = fd >= 0 && sendAll(fd, ping) && readAnswer(fd, &head, 10000);
    if (!answered || head.rfind("HTTP/1.1 200", 0) != 0) {
      ++failures;
      if (fd >= 0) close(fd);
      fd = -1;
      continue;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (fd >= 0) close(fd);
  flooding = false;
  idle.join();
  slow.join();
  ASSERT_GT(latencies.size(), 50u);
  EXPECT_EQ(failures, 0);
  std::sort(latencies.begin(), latencies.end());
  const double p99 = latencies[latencies.size() * 99 / 100];
  EXPECT_LT(p99, 250.0) << "pings " << latencies.size() << ", median " << latencies[latencies.size() / 2]
                        << " ms";
  std::printf("flood: %zu pings answered, p50 %.2f ms, p99 %.2f ms\n", latencies.size(),
              latencies[latencies.size() / 2], p99);
}

TEST_F(FloodTest, LargeBodiesWithoutALoginAreNeverRead) {
  const std::string body(15 * 1024 * 1024, 'x');
  std::atomic<int> refused{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 64; ++i) {
    senders.emplace_back([&, i] {
      // Spread over addresses as 64 clients would be, within the per-address limit.
      const std::string source = "127.0.1." + std::to_string(1 + i % 8);
      const int fd = connectFrom(source.c_str(), port_);
      if (fd < 0) return;
      const std::string head =
          "POST /cgi-bin/cgiloader.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n";
      if (i % 2 == 1) {
        // Head and body at once, as an attacker sends them: cut short when the front end closes.
        if (sendAll(fd, head)) (void)sendAll(fd, body);
      } else if (sendAll(fd, head)) {
        // The answer comes after the head; the body then goes nowhere (the front end closes).
        pollfd p{fd, POLLIN, 0};
        char buffer[64] = {};
        if (poll(&p, 1, 20000) > 0 && recv(fd, buffer, sizeof buffer - 1, 0) > 0 &&
            std::string(buffer).rfind("HTTP/1.1 401", 0) == 0) {
          ++refused;
        }
        (void)sendAll(fd, body);
      }
      close(fd);
    });
  }
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(refused.load(), 32);  // the clients that waited for the answer
  const size_t peakKb = residentKb(loader_->pid(), "VmHWM:");
  const size_t nowKb = residentKb(loader_->pid(), "VmRSS:");
  EXPECT_GT(peakKb, 0u);
  EXPECT_LT(peakKb, 100u * 1024) << "peak resident KiB";
  EXPECT_LT(nowKb, 100u * 1024) << "resident KiB";
  std::printf("unauthenticated 15 MB posts: peak %zu KiB, now %zu KiB resident\n", peakKb, nowKb);
}

}  // namespace
