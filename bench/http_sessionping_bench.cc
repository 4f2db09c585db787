// Benchmark of the web front end over HTTP: SessionPing pages (the browser's keep-alive request)
// through cgiloader's standalone server and the shared memory to a running server.
//
// BM_SessionPingKeepAlive: 10 concurrent keep-alive clients; requests per second and p50/p99
// latency in milliseconds (target: at least 5,000 requests per second, p99 under 5 ms).
// BM_SessionPingUnderFlood: one keep-alive client from 127.0.0.2 while 300 idle and 40 slowloris
// connections from 127.0.0.1 hold on (target: p99 under 250 ms).
//
// Each runs against the built cgiloader (front_end:0) and, when KESTROVA_BENCH_BASELINE_CGILOADER
// names the program of an earlier front end, against that one too (front_end:1) with the same
// server in the same run, so that the two stand side by side.
//
// The server and cgiloader are the built programs (KESTROVA_BUILD_DIR/bin, else bin/ beside this
// benchmark's folder), started in a temporary installed tree (db/, www/ and html/ of the source
// tree) under their own shared-memory prefix, and stopped at the end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_source_tree.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 10;
constexpr const char kPingPath[] = "/cgi-bin/cgiloader.cgi?module=server&method=SessionPing&LastEvent=0";

fs::path builtProgram(const char* name) {
  const char* build = std::getenv("KESTROVA_BUILD_DIR");
  if (build != nullptr) return fs::path(build) / "bin" / name;
  return fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin" / name;
}

pid_t startQuiet(const fs::path& program, const std::vector<std::string>& args, const fs::path& folder) {
  std::vector<std::string> text{program.string()};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(text.size() + 1);
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (chdir(folder.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void stopChild(pid_t* pid, int signal) {
  if (*pid <= 0) return;
  kill(*pid, signal);
  waitpid(*pid, nullptr, 0);
  *pid = -1;
}

// A loopback port that was free a moment ago.
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool pingAnswers(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_basic_auth("admin", "pinecone");
  auto answer = client.Get(kPingPath);
  return answer && answer->status == 200;
}

// The server and the front ends in a temporary installed tree.
class WebStack {
 public:
  bool start() {
    std::string pattern = (fs::temp_directory_path() / "kestrova-webbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return false;
    folder_ = pattern;
    const fs::path source = benchSourceTree();
    std::error_code ignored;
    for (const char* dir : {"data/db", "www", "html"}) {
      const fs::path to = folder_ / fs::path(dir).filename();
      if (fs::is_directory(source / dir)) fs::copy(source / dir, to, fs::copy_options::recursive, ignored);
    }
    setenv("KESTROVA_SHM_PREFIX", ("kestrova-webbench-" + std::to_string(getpid()) + ".").c_str(), 1);
    server_ = startQuiet(builtProgram("server"), {"-debug"}, folder_);
    if (server_ <= 0 || !startLoader(builtProgram("cgiloader"), &loaders_[0])) return false;
    const char* baseline = std::getenv("KESTROVA_BENCH_BASELINE_CGILOADER");
    if (baseline != nullptr && baseline[0] != '\0' && !startLoader(baseline, &loaders_[1])) return false;
    return true;
  }
  void stop() {
    for (Loader& loader : loaders_) stopChild(&loader.pid, SIGTERM);
    stopChild(&server_, SIGINT);
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }
  bool hasBaseline() const { return loaders_[1].pid > 0; }
  pid_t serverPid() const { return server_; }
  pid_t loaderPid(int which) const { return loaders_[which].pid; }
  // Port of front end 0 (the built one) or 1 (the baseline).
  int port(int which) const { return loaders_[which].port; }

 private:
  struct Loader {
    pid_t pid = -1;
    int port = 0;
  };
  bool startLoader(const fs::path& program, Loader* loader) {
    loader->port = freePort();
    loader->pid = startQuiet(
        program, {"--root", folder_.string(), "--listen", "127.0.0.1:" + std::to_string(loader->port)},
        folder_);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      if (pingAnswers(loader->port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "%s did not start serving\n", program.c_str());
    return false;
  }

  fs::path folder_;
  pid_t server_ = -1;
  Loader loaders_[2];
};

WebStack gStack;

void reportLatencies(benchmark::State& state, std::vector<double> all, int failures, double seconds) {
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    state.counters["p50_ms"] = all[all.size() / 2];
    state.counters["p99_ms"] = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  state.counters["failures"] = failures;
  state.counters["req_per_s"] = seconds > 0 ? static_cast<double>(all.size()) / seconds : 0;
  state.SetItemsProcessed(static_cast<int64_t>(all.size()));
}

// CPU seconds (user + system, all threads) a process has used so far; 0 when it cannot be read.
// Requests per second depend on what else the machine runs; the CPU each request costs does not,
// so the benchmark reports both.
double cpuSecondsOf(pid_t pid) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (file == nullptr) return 0;
  char text[2048] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[n] = '\0';
  // Fields after the command name (which may hold blanks), from its closing parenthesis: state is
  // field 3, utime 14, stime 15.
  const char* after = std::strrchr(text, ')');
  if (after == nullptr) return 0;
  // A stream rather than sscanf: it fails on a field that overflows instead of returning junk.
  std::istringstream fields(after + 1);
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  if (!(fields >> utime >> stime)) return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// kClients threads, each with its own keep-alive connection, sending perClient pings back to back;
// the times of the answered ones go to samples (one vector per client), the others count as failures.
void pingFromClients(int port, int perClient, std::vector<std::vector<double>>* samples,
                     std::atomic<int>* failures) {
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([=] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_basic_auth("admin", "pinecone");
      for (int i = 0; i < perClient; ++i) {
        const auto begin = Clock::now();
        auto answer = client.Get(kPingPath);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        if (answer && answer->status == 200) {
          (*samples)[c].push_back(ms);
        } else {
          failures->fetch_add(1);
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
}

// The steady state of a front end and the server: a server that has just started grows its table
// of threads as the first requests arrive in parallel (each growth holds that start 200 ms), and the
// front end's worker threads start on their first requests. Left in the measured run, that start-up
// counted against whichever front end ran first, so each front end is warmed up, unmeasured, first.
void warmUp(int port) {
  std::vector<std::vector<double>> ignored(kClients);
  std::atomic<int> failures{0};
  pingFromClients(port, 200, &ignored, &failures);
}

void BM_SessionPingKeepAlive(benchmark::State& state) {
  const int port = gStack.port(static_cast<int>(state.range(0)));
  const int perClient = 1000;
  std::vector<std::vector<double>> samples(kClients);
  std::atomic<int> failures{0};
  double seconds = 0;
  const pid_t loader = gStack.loaderPid(static_cast<int>(state.range(0)));
  warmUp(port);
  const double loaderCpuBefore = cpuSecondsOf(loader);
  const double serverCpuBefore = cpuSecondsOf(gStack.serverPid());
  for (auto _ : state) {
    const auto start = Clock::now();
    pingFromClients(port, perClient, &samples, &failures);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  std::vector<double> all;
  for (const auto& s : samples) all.insert(all.end(), s.begin(), s.end());
  if (!all.empty()) {
    const double requests = static_cast<double>(all.size());
    state.counters["frontend_cpu_us_per_req"] = (cpuSecondsOf(loader) - loaderCpuBefore) * 1e6 / requests;
    state.counters["server_cpu_us_per_req"] =
        (cpuSecondsOf(gStack.serverPid()) - serverCpuBefore) * 1e6 / requests;
  }
  reportLatencies(state, std::move(all), failures.load(), seconds);
}

// A connection from a loopback source address, or -1.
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

// Sends request on the keep-alive connection fd and reads one answer (with its Content-Length);
// true for a 200 within 20 s.
bool pingOnce(int fd, const std::string& request) {
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return false;
  timeval wait{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string data;
  char buffer[8192];
  size_t wanted = std::string::npos;
  while (wanted == std::string::npos || data.size() < wanted) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
    const size_t end = data.find("\r\n\r\n");
    const size_t length = data.find("Content-Length: ");
    if (wanted == std::string::npos && end != std::string::npos) {
      if (length == std::string::npos || length > end) return false;
      wanted = end + 4 + std::stoul(data.substr(length + 16));
    }
  }
  return data.rfind("HTTP/1.1 200", 0) == 0;
}

// 300 idle and 40 slowloris connections from 127.0.0.1, renewed when the front end drops them.
class Flood {
 public:
  explicit Flood(int port) : port_(port), thread_([this] { run(); }) {}
  ~Flood() {
    running_ = false;
    thread_.join();
    for (int fd : idle_) close(fd);
    for (int fd : slow_) close(fd);
  }

 private:
  void run() {
    for (int tick = 0; running_; ++tick) {
      refill(&idle_, 300, "");
      // A header line every 3 s keeps a slowloris connection from ever looking idle.
      if (tick % 15 == 0) {
        std::erase_if(slow_, [](int fd) {
          if (send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL | MSG_DONTWAIT) == 11) return false;
          close(fd);
          return true;
        });
      }
      refill(&slow_, 40, "GET /cgi-bin/cgiloader.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  void refill(std::vector<int>* open, size_t count, const std::string& start) {
    std::erase_if(*open, [](int fd) {
      char byte;
      const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        close(fd);
        return true;
      }
      return false;
    });
    while (open->size() < count && running_) {
      const int fd = connectFrom("127.0.0.1", port_);
      if (fd < 0) return;
      if (!start.empty()) (void)send(fd, start.data(), start.size(), MSG_NOSIGNAL);
      open->push_back(fd);
    }
  }
  int port_;
  std::atomic<bool> running_{true};
  std::vector<int> idle_;
  std::vector<int> slow_;
  std::thread thread_;
};

// One keep-alive client from 127.0.0.2 pinging for 10 s while the flood holds on.
void BM_SessionPingUnderFlood(benchmark::State& state) {
  const int port = gStack.port(static_cast<int>(state.range(0)));
  std::vector<double> samples;
  int failures = 0;
  double seconds = 0;
  for (auto _ : state) {
    Flood flood(port);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string ping =
        std::string("GET ") + kPingPath +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic YWRtaW46cGluZWNvbmU=\r\n\r\n";
    int fd = -1;
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(10)) {
      const auto begin = Clock::now();
      if (fd < 0) fd = connectFrom("127.0.0.2", port);
      if (fd >= 0 && pingOnce(fd, ping)) {
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
      } else {
        ++failures;
        if (fd >= 0) close(fd);
        fd = -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd >= 0) close(fd);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  reportLatencies(state, std::move(samples), failures, seconds);
}

void registerBenchmarks() {
  const std::vector<int64_t> frontEnds =
      gStack.hasBaseline() ? std::vector<int64_t>{0, 1} : std::vector<int64_t>{0};
  for (int64_t which : frontEnds) {
    benchmark::RegisterBenchmark("BM_SessionPingKeepAlive", BM_SessionPingKeepAlive)
        ->ArgNames({"front_end"})
        ->Arg(which)
        ->Iterations(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SessionPingUnderFlood", BM_SessionPingUnderFlood)
        ->ArgNames({"front_end"})
        ->Arg(which)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  signal(SIGPIPE, SIG_IGN);
  if (!gStack.start()) {
    std::fprintf(stderr, "the server and cgiloader (%s) did not start serving\n",
                 builtProgram("cgiloader").c_str());
    gStack.stop();
    return 1;
  }
  registerBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gStack.stop();
  return 0;
}
