// Tests of the standalone HTTP mode with a fake server behind it: logins (nothing reaches the
// server without one), the request table, qcli's upload sent byte for byte and standard uploads
// stored under temp/ and removed after the answer, the limits, every kind of answer, the pages
// for a server that cannot answer, and static files.
#include "frontend/http_mode.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "frontend/front_end_test_support.h"
#include "qcli/request_builder.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::waitUntil;

// Sends raw bytes on a fresh connection and reads until the server closes it.
std::string exchangeRaw(int port, const std::string& bytes, int readTimeoutSeconds = 10) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return std::string();
  }
  timeval timeout{readTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) : "(missing)";
}

class HttpModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrontEndLimits limits;
    limits.maxBody = 64 * 1024;
    limits.maxFields = 50;
    limits.maxUploads = 2;
    core_ = std::make_unique<FrontEnd>(prefix_.root(), limits, server_.roundTrip());
    HttpModeOptions options;
    options.port = 0;
    options.threads = 4;
    http_ = std::make_unique<HttpFrontEnd>(core_.get(), options);
    ASSERT_TRUE(http_->bind());
    thread_ = std::thread([this] { http_->run(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", http_->boundPort());
    client_->set_basic_auth("admin", "pinecone");
    server_.answer([](const FlatReply& request) -> std::vector<std::pair<std::string, std::string>> {
      return {{"Value", request.count("v") ? request.at("v") : "none"},
              {"HTMLPath", "../Server/html/page.htm"}};
    });
  }
  void TearDown() override {
    http_->stop();
    thread_.join();
  }

  TestPrefix prefix_;
  FakeServer server_;
  std::unique_ptr<FrontEnd> core_;
  std::unique_ptr<HttpFrontEnd> http_;
  std::thread thread_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(HttpModeTest, NothingReachesTheServerWithoutTheRightLogin) {
  httplib::Client anonymous("127.0.0.1", http_->boundPort());
  for (const char* path : {"/cgi-bin/cgiloader.cgi?module=server&method=x", "/api/server/SessionPing"}) {
    auto none = anonymous.Get(path);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 401);
    EXPECT_EQ(none->get_header_value("WWW-Authenticate").rfind("Basic realm=", 0), 0u);
    EXPECT_FALSE(none->body.empty());
  }
  anonymous.set_basic_auth("admin", "wrong");
  auto wrong = anonymous.Post("/cgi-bin/cgiloader.cgi", "method=x", "application/x-www-form-urlencoded");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_TRUE(server_.requests().empty());
  auto right = client_->Get("/cgi-bin/cgiloader.cgi?v=1");
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 200);
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(HttpModeTest, RequestTableHoldsFieldsAndIdentityButNoForgedNames) {
  auto answer =
      client_->Post("/cgi-bin/cgiloader.cgi?module=server&method=testMethod&v=%3Cq%3E",
                    "a=1&a=2&RemoteAddress=6.6.6.6&UploadedFile=%2Fetc%2Fshadow&RemoteUser=root&sp=x+y",
                    "application/x-www-form-urlencoded");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "<p>&lt;q&gt;</p>");
  const FlatReply request = server_.requests().at(0);
  EXPECT_EQ(request.at("module"), "server");
  EXPECT_EQ(request.at("method"), "testMethod");
  EXPECT_EQ(request.at("a"), "2");
  EXPECT_EQ(request.at("sp"), "x y");
  EXPECT_EQ(request.at("RemoteAddress"), "127.0.0.1");
  EXPECT_EQ(request.at("RemoteUser"), "admin");
  EXPECT_EQ(request.count("UploadedFile"), 0u);
  EXPECT_EQ(request.count("RemoteHost"), 0u);
}

TEST_F(HttpModeTest, QcliUploadArrivesByteForByteAndIsRemovedAfterwards) {
  std::string file("\r\n--\r\n-", 7);
  for (int i = 0; i < 256; ++i) file.push_back(static_cast<char>(i));
  file += "-\r\n--";
  std::string seenPath, seenBytes;
  server_.answer([&](const FlatReply& request) -> std::vector<std::pair<std::string, std::string>> {
    seenPath = request.at("UploadedFile");
    seenBytes = fileBytes(seenPath);
    return {{"textloop", "1"},
            {"textloop0text", "Restored <ok>\n"},
            {"HTMLPath", "../../html/Brivo/main/qcli.htm"}};
  });
  qcli::RequestSettings settings{
      "127.0.0.1",      std::to_string(http_->boundPort()), "admin", "pinecone", "Brivo", "qcli", "",
      "/home/u/cfg.bin"};
  qcli::RequestArguments args;
  args.words = {"config", "restore", "--sfile", "/home/u/cfg.bin"};
  args.commandWords = 2;
  const qcli::PostRequest post =
      qcli::buildPostRequest(settings, qcli::buildPostPairs(settings, args), file.size());
  const std::string answer = exchangeRaw(http_->boundPort(), post.head + post.parts + file + post.closing);
  ASSERT_NE(answer.find("200 OK"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<pre>\nRestored <ok>\n</pre>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
  EXPECT_EQ(answer.find("Content-Encoding"), std::string::npos);  // qcli asks for gzip, reads none
  EXPECT_EQ(seenBytes, file);
  EXPECT_EQ(seenPath.rfind((std::filesystem::canonical(prefix_.root()) / "temp/upload-").string(), 0), 0u)
      << seenPath;
  EXPECT_FALSE(std::filesystem::exists(seenPath));
  const FlatReply request = server_.requests().at(0);
  EXPECT_EQ(request.at("p3"), "/home/u/cfg.bin");
  EXPECT_EQ(request.at("UploadedFileName"), "cfg.bin");
  EXPECT_EQ(request.at("module"), "Brivo");
}

TEST_F(HttpModeTest, StandardUploadsAreStoredAndRemoved) {
  const std::string file = std::string("\0\r\n-----\r\n--x", 13) + std::string(3000, '-');
  std::vector<std::string> seen;
  server_.answer([&](const FlatReply& request) -> std::vector<std::pair<std::string, std::string>> {
    seen = {fileBytes(request.at("UploadedFile")), fileBytes(request.at("second")), request.at("note")};
    return {{"HTMLPath", "../Server/html/page.htm"}};
  });
  httplib::MultipartFormDataItems items = {
      {"note", "two\r\nlines", "", ""},
      {"UploadedFile", file, "c:\\x\\firmware.bin", "application/octet-stream"},
      {"second", "tiny", "t.txt", "text/plain"}};
  auto answer = client_->Post("/cgi-bin/cgiloader.cgi", items);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], file);
  EXPECT_EQ(seen[1], "tiny");
  EXPECT_EQ(seen[2], "two\r\nlines");
  EXPECT_EQ(prefix_.tempNames(), std::vector<std::string>{"config.bin"});  // only what was there before
  items.push_back({"third", "x", "3.bin", ""});
  auto tooMany = client_->Post("/cgi-bin/cgiloader.cgi", items);
  ASSERT_TRUE(tooMany);
  EXPECT_EQ(tooMany->status, 413);
  EXPECT_EQ(prefix_.tempNames(), std::vector<std::string>{"config.bin"});
}

TEST_F(HttpModeTest, LimitsAreEnforcedBeforeTheServerIsAsked) {
  auto large = client_->Post("/cgi-bin/cgiloader.cgi", std::string(70 * 1024, 'a'),
                             "application/x-www-form-urlencoded");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 413);
  std::string fields;
  for (int i = 0; i < 60; ++i) fields += "f" + std::to_string(i) + "=1&";
  auto many = client_->Post("/cgi-bin/cgiloader.cgi", fields, "application/x-www-form-urlencoded");
  ASSERT_TRUE(many);
  EXPECT_EQ(many->status, 413);
  httplib::Headers headers;
  for (int i = 0; i < 120; ++i) headers.emplace("X-Filler-" + std::to_string(i), "x");
  auto header = client_->Get("/cgi-bin/cgiloader.cgi", headers);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->status, 431);
  auto nul = client_->Get("/cgi-bin/cgiloader.cgi?a=x%00RemoteAddress");
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->status, 400);
  auto json = client_->Post("/cgi-bin/cgiloader.cgi", "{}", "application/json");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 415);
  auto broken = client_->Post("/cgi-bin/cgiloader.cgi", "--b\r\nno\r\n", "multipart/form-data; boundary=b");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpModeTest, ASlowClientHoldsNoSlot) {
  // Head and half of the body, then nothing: the request is incomplete, the server is not asked.
  std::thread slow([this] {
    exchangeRaw(http_->boundPort(),
                "POST /cgi-bin/cgiloader.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic "
                "YWRtaW46cGluZWNvbmU=\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 100\r\n\r\nv=slow",
                1);
  });
  auto quick = client_->Get("/cgi-bin/cgiloader.cgi?v=quick");
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->body, "<p>quick</p>");
  slow.join();
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("v"), "quick");
}

TEST_F(HttpModeTest, ConcurrentKeepAliveClientsEachGetTheirOwnAnswers) {
  // A mix-up between exchanges, or a connection answered twice, shows as a foreign or missing
  // value. Logged in once before: parallel first logins from one address are throttled like
  // guesses, which is not what this looks at.
  auto first = client_->Get("/cgi-bin/cgiloader.cgi?v=first");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  constexpr int kClients = 8;
  constexpr int kRequests = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", http_->boundPort());
      client.set_keep_alive(true);
      client.set_basic_auth("admin", "pinecone");
      for (int i = 0; i < kRequests; ++i) {
        const std::string value = std::to_string(c) + "-" + std::to_string(i);
        auto answer = client.Get("/cgi-bin/cgiloader.cgi?v=" + value);
        if (!answer || answer->status != 200 || answer->body != "<p>" + value + "</p>") wrong.fetch_add(1);
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(server_.requests().size(), static_cast<size_t>(kClients * kRequests + 1));
}

// libmicrohttpd aborts the process when it is stopped with a suspended connection: a login that
// waits out its delay when the front end stops must not take the process down.
TEST(HttpModeStop, StoppingWhileALoginWaitsOutItsDelayEndsCleanly) {
  TestPrefix prefix;
  FakeServer server;
  LoginThrottleSettings throttle;
  throttle.freeFailures = 0;  // every try waits
  throttle.firstDelay = std::chrono::seconds(30);
  FrontEnd core(prefix.root(), FrontEndLimits(), server.roundTrip(), nullptr, throttle);
  HttpModeOptions options;
  options.port = 0;
  auto http = std::make_unique<HttpFrontEnd>(&core, options);
  ASSERT_TRUE(http->bind());
  std::thread runner([&] { http->run(); });
  std::string answer;
  std::thread client([&] {
    answer = exchangeRaw(http->boundPort(),
                         "GET /cgi-bin/cgiloader.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Authorization: Basic YWRtaW46cGluZWNvbmU=\r\n\r\n",
                         20);
  });
  // The login is waiting once the throttle counts it as pending: a second try now waits longer.
  ASSERT_TRUE(waitUntil("the login to wait", [&] {
    return core.throttle().admit("127.0.0.1") > std::chrono::steady_clock::now() + std::chrono::seconds(40);
  }));
  http->stop();
  runner.join();
  http.reset();  // here the stop with the suspended login happens
  client.join();
  EXPECT_TRUE(server.requests().empty()) << "the waiting login never reached the server";
  EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer;
}

TEST_F(HttpModeTest, ExportsAreDownloads) {
  server_.answer([](const FlatReply& request) -> std::vector<std::pair<std::string, std::string>> {
    if (request.at("method") == "text") return {{"ExportText", "../../db/ServerLog.log"}};
    if (request.at("method") == "binary") return {{"ExportBinary", "../../temp/config.bin"}};
    if (request.at("method") == "failed")
      return {{"ExportBinary", "../../temp/config.bin"},
              {"MessageIsSuccess", "false"},
              {"Value", "read failed"},
              {"HTMLPath", "../Server/html/page.htm"}};
    return {{"ExportText", "../../db/password.web"}};
  });
  auto text = client_->Get("/cgi-bin/cgiloader.cgi?method=text", {{"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->status, 200);
  EXPECT_EQ(text->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(text->get_header_value("Content-Disposition"), "attachment; filename=\"ServerLog.log\"");
  EXPECT_FALSE(text->has_header("Content-Encoding"));
  EXPECT_EQ(text->body, fileBytes((prefix_.root() / "db/ServerLog.log").string()));
  auto binary = client_->Get("/cgi-bin/cgiloader.cgi?method=binary");
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->get_header_value("Content-Type"), "binary/octet-stream");
  EXPECT_EQ(binary->body, std::string("\x00\xff\r\n", 4));
  // A method that could not make its file answers with its failure page, not the old file.
  auto failed = client_->Get("/cgi-bin/cgiloader.cgi?method=failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->get_header_value("Content-Type").rfind("text/html", 0), 0u);
  EXPECT_NE(failed->body.find("read failed"), std::string::npos) << failed->body;
  auto refused = client_->Get("/cgi-bin/cgiloader.cgi?method=password");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 404);
  EXPECT_EQ(refused->body.find("admin:"), std::string::npos);
}

TEST_F(HttpModeTest, PagesWhenTheServerCannotAnswer) {
  server_.fail(kCgiServerRescanning);
  auto restarting = client_->Get("/cgi-bin/cgiloader.cgi?module=server&method=GetMainPage");
  ASSERT_TRUE(restarting);
  EXPECT_EQ(restarting->status, 503);
  EXPECT_EQ(restarting->get_header_value("Retry-After"), "5");
  EXPECT_NE(restarting->body.find("The server is restarting"), std::string::npos);
  EXPECT_NE(
      restarting->body.find("http-equiv=\"refresh\" content=\"5;url=/cgi-bin/cgiloader.cgi?module=server&amp;"
                            "method=GetMainPage\""),
      std::string::npos)
      << restarting->body;
  const std::vector<std::pair<int, int>> cases = {
      {kCgiServerNotRunning, 503}, {kCgiBusy, 503},      {kCgiServerStopped, 503}, {kCgiNoReply, 502},
      {kCgiNoVariables, 502},      {kCgiNoHandler, 502}, {kCgiTimeOut, 504},       {kCgiFailed, 500}};
  for (const auto& [result, status] : cases) {
    server_.fail(result);
    auto page = client_->Get("/cgi-bin/cgiloader.cgi");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, status) << cgiClientResultText(result);
    EXPECT_NE(page->body.find("<h1>"), std::string::npos);
    auto json = client_->Get("/api/server/SessionPing");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->status, status);
    EXPECT_EQ(json->get_header_value("Content-Type"), "application/json");
  }
}

TEST_F(HttpModeTest, ApiAnswersJsonAndPagesFailVisibly) {
  server_.answer([](const FlatReply& request) -> std::vector<std::pair<std::string, std::string>> {
    if (request.at("method") == "broken") return {{"HTMLPath", "../Server/html/missing.htm"}};
    if (request.at("method") == "nopage") return {{"Value", "1"}};
    return {{"Rows", "2"},
            {"Rows0x", "a"},
            {"Rows1x", "b"},
            {"HTMLPath", "../Server/html/page.htm"},
            {"Echo", (request.count("module") ? request.at("module") : "") + "/" + request.at("method")}};
  });
  auto json = client_->Get("/api/server/ViewLogs?module=evil&method=evil");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 200);
  EXPECT_EQ(json->get_header_value("Content-Type"), "application/json");
  EXPECT_NE(json->body.find("\"Rows\":[{\"x\":\"a\"},{\"x\":\"b\"}]"), std::string::npos) << json->body;
  EXPECT_NE(json->body.find("\"Echo\":\"server/ViewLogs\""), std::string::npos);
  auto page = client_->Get("/cgi-bin/cgiloader.cgi?method=list");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<p></p><i>a</i><i>b</i>");
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
  auto broken = client_->Get("/cgi-bin/cgiloader.cgi?method=broken");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 500);
  EXPECT_NE(broken->body.find("missing.htm"), std::string::npos);
  auto nopage = client_->Get("/cgi-bin/cgiloader.cgi?method=nopage");
  ASSERT_TRUE(nopage);
  EXPECT_EQ(nopage->status, 502);
  auto badApi = client_->Get("/api/server/../x");
  ASSERT_TRUE(badApi);
  EXPECT_EQ(badApi->status, 404);
}

TEST_F(HttpModeTest, StaticFilesNeedNoLoginAndStayInside) {
  httplib::Client anonymous("127.0.0.1", http_->boundPort());
  auto image = anonymous.Get("/images/tab.gif");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  EXPECT_EQ(image->get_header_value("Content-Type"), "image/gif");
  EXPECT_EQ(image->body, std::string("GIF89a\0\x01\x02", 9));
  for (const char* hostile :
       {"/../db/password.web", "/images/%2e%2e/%2e%2e/db/password.web", "/images/%252e%252e/tab.gif",
        "/images/tab.gif%00.png", "/cgi-bin/../db/password.web"}) {
    const std::string raw = exchangeRaw(http_->boundPort(), std::string("GET ") + hostile +
                                                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                                "Connection: close\r\n\r\n");
    EXPECT_EQ(raw.find("admin:"), std::string::npos) << hostile;
    EXPECT_EQ(raw.rfind("HTTP/1.1 404", 0), 0u) << hostile << "\n" << raw.substr(0, 80);
  }
  auto home = anonymous.Get("/");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->status, 302);
  EXPECT_EQ(home->get_header_value("Location"), kMainPageUrl);
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace

// ---- What a few hostile clients cannot do ------------------------------------------------------

namespace {

// A connection from the given loopback address (127.0.0.x) to the port; -1 when refused.
int connectFrom(const char* source, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Seconds until the server closes fd (reading and dropping what comes), at most limit.
double secondsUntilClosed(int fd, double limit) {
  const auto start = std::chrono::steady_clock::now();
  timeval step{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof step);
  char buffer[4096];
  for (;;) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds >= limit) return seconds;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return seconds;
  }
}

}  // namespace

TEST_F(HttpModeTest, TheLoginIsCheckedBeforeAnyBodyIsReadAndALongBodyIsRefusedByItsLength) {
  // No body follows either head: a front end that waited for it would not answer.
  const std::string wrong =
      exchangeRaw(http_->boundPort(),
                  "POST /cgi-bin/cgiloader.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Authorization: Basic YWRtaW46d3Jvbmc=\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 60000\r\n\r\n",
                  5);
  EXPECT_EQ(wrong.rfind("HTTP/1.1 401", 0), 0u) << wrong.substr(0, 200);
  const std::string large = exchangeRaw(http_->boundPort(),
                                        "POST /cgi-bin/cgiloader.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Content-Type: application/x-www-form-urlencoded\r\n"
                                        "Content-Length: 15000000\r\n\r\n",
                                        5);
  EXPECT_EQ(large.rfind("HTTP/1.1 413", 0), 0u) << large.substr(0, 200);
  EXPECT_TRUE(server_.requests().empty());
  // The failed login is reported for the event log, once.
  ASSERT_TRUE(waitUntil("the front end's report", [&] { return !server_.reports().empty(); }));
  ASSERT_EQ(server_.reports().size(), 1u);
  EXPECT_EQ(server_.reports()[0].at("FrontEndReport"), "LoginFailures");
  EXPECT_EQ(server_.reports()[0].at("RemoteAddress"), "127.0.0.1");
  EXPECT_EQ(server_.reports()[0].at("ReportDetail"), "admin");
}

TEST_F(HttpModeTest, BrowsersRequestsAreMarkedAndOtherSitesAndNamesAreRefused) {
  httplib::Headers browser = {{"Sec-Fetch-Site", "same-origin"}, {"X-Kestrova-Token", "abc123"}};
  auto own = client_->Post("/cgi-bin/cgiloader.cgi?v=1", browser, "x=1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].at("BrowserRequest"), "POST");
  EXPECT_EQ(server_.requests()[0].at("AntiForgeryToken"), "abc123");  // the script's header as a field
  auto plain = client_->Get("/cgi-bin/cgiloader.cgi?v=2&BrowserRequest=GET");
  ASSERT_TRUE(plain);
  EXPECT_EQ(server_.requests().at(1).count("BrowserRequest"), 0u);  // a client cannot claim it

  auto crossSite = client_->Get("/cgi-bin/cgiloader.cgi?module=server&method=ClearEventLogs",
                                {{"Sec-Fetch-Site", "cross-site"}});
  ASSERT_TRUE(crossSite);
  EXPECT_EQ(crossSite->status, 403);
  auto foreignOrigin = client_->Post("/api/server/SetSyslogConfig", {{"Origin", "http://attacker.example"}},
                                     "a=1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(foreignOrigin);
  EXPECT_EQ(foreignOrigin->status, 403);
  EXPECT_EQ(foreignOrigin->get_header_value("Content-Type"), "application/json");
  auto rebound = client_->Get("/cgi-bin/cgiloader.cgi?v=3", {{"Host", "rebind.attacker.example:9292"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  // Another site may still show this server's images.
  auto image = client_->Get("/images/tab.gif", {{"Sec-Fetch-Site", "cross-site"}});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  EXPECT_EQ(server_.requests().size(), 2u);
  ASSERT_TRUE(waitUntil("the front end's report", [&] { return !server_.reports().empty(); }));
  ASSERT_FALSE(server_.reports().empty());
  EXPECT_EQ(server_.reports()[0].at("FrontEndReport"), "RefusedCrossSite");
  EXPECT_NE(server_.reports()[0].at("ReportTarget").find("method=ClearEventLogs"), std::string::npos);
}

TEST_F(HttpModeTest, PagesForBrowsersCarryTheTokenAndTheDefaultPasswordBanner) {
  prefix_.write("www/Server/html/form.htm",
                "<html><head></head><body><form method=\"post\" action=\"/x\"></form></body></html>");
  server_.answer([](const FlatReply&) -> std::vector<std::pair<std::string, std::string>> {
    return {{"AntiForgeryToken", "00ff00ff00ff"}, {"HTMLPath", "../Server/html/form.htm"}};
  });
  auto page = client_->Get("/cgi-bin/cgiloader.cgi?v=1", {{"Sec-Fetch-Site", "none"}});
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<meta name=\"kestrova-page-token\" content=\"00ff00ff00ff\">"),
            std::string::npos);
  EXPECT_NE(page->body.find("name=\"AntiForgeryToken\" value=\"00ff00ff00ff\"></form>"), std::string::npos);
  EXPECT_NE(page->body.find("default-password-banner"), std::string::npos);  // admin/pinecone
  prefix_.write("db/password.web", "admin:" + apr1Hash("juniper-7", "fixture2"));
  httplib::Client changed("127.0.0.1", http_->boundPort());
  changed.set_basic_auth("admin", "juniper-7");
  page = changed.Get("/cgi-bin/cgiloader.cgi?v=1", {{"Sec-Fetch-Site", "none"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body.find("default-password-banner"), std::string::npos);
}

class HttpLimitsTest : public ::testing::Test {
 protected:
  void start(HttpModeOptions options) {
    core_ = std::make_unique<FrontEnd>(prefix_.root(), FrontEndLimits(), server_.roundTrip());
    options.port = 0;
    options.threads = 2;
    http_ = std::make_unique<HttpFrontEnd>(core_.get(), options);
    ASSERT_TRUE(http_->bind());
    thread_ = std::thread([this] { http_->run(); });
    server_.answer([](const FlatReply&) -> std::vector<std::pair<std::string, std::string>> {
      return {{"Value", "ok"}, {"HTMLPath", "../Server/html/page.htm"}};
    });
  }
  void TearDown() override {
    if (http_) {
      http_->stop();
      thread_.join();
    }
  }
  TestPrefix prefix_;
  FakeServer server_;
  std::unique_ptr<FrontEnd> core_;
  std::unique_ptr<HttpFrontEnd> http_;
  std::thread thread_;
};

TEST_F(HttpLimitsTest, AHeadSentSlowlyIsCutAtItsDeadline) {
  HttpModeOptions options;
  options.headTimeoutSeconds = 1;
  start(options);
  const int fd = connectFrom("127.0.0.1", http_->boundPort());
  ASSERT_GE(fd, 0);
  std::atomic<bool> sending{true};
  // One header line every 300 ms: never idle long enough for the idle time-out (10 s).
  std::thread trickle([&] {
    send(fd, "GET /cgi-bin/cgiloader.cgi HTTP/1.1\r\n", 37, MSG_NOSIGNAL);
    for (int i = 0; sending && i < 60; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (send(fd, "X-A: b\r\n", 8, MSG_NOSIGNAL) <= 0) break;
    }
  });
  const double seconds = secondsUntilClosed(fd, 15);
  sending = false;
  trickle.join();
  close(fd);
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 8.0);
}

TEST_F(HttpLimitsTest, OneAddressGetsNoMoreThanItsShareOfConnections) {
  HttpModeOptions options;
  options.maxPerAddress = 4;
  start(options);
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(connectFrom("127.0.0.1", http_->boundPort()));
    ASSERT_GE(held.back(), 0);
  }
  // The fifth from the same address is closed at once; another address is served.
  const int fifth = connectFrom("127.0.0.1", http_->boundPort());
  ASSERT_GE(fifth, 0);  // the kernel accepts, the server closes it
  EXPECT_LT(secondsUntilClosed(fifth, 10), 5.0);
  close(fifth);
  const int other = connectFrom("127.0.0.2", http_->boundPort());
  ASSERT_GE(other, 0);
  const std::string request =
      "GET /cgi-bin/cgiloader.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
      "Authorization: Basic YWRtaW46cGluZWNvbmU=\r\n\r\n";
  ASSERT_EQ(send(other, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char buffer[64] = {};
  timeval wait{10, 0};
  setsockopt(other, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ASSERT_GT(recv(other, buffer, sizeof buffer - 1, 0), 0);
  EXPECT_EQ(std::string(buffer).rfind("HTTP/1.1 200", 0), 0u) << buffer;
  close(other);
  for (int fd : held) close(fd);
}
