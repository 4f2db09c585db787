// Tests of the CGI mode: the request from the environment and standard input, the answer in CGI
// form, a user authenticated by the web server, the API behind PATH_INFO, and refusals of bodies
// that are too large or end early. Also the command line of the standalone mode.
#include "frontend/cgi_mode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>

#include "frontend/front_end_test_support.h"
#include "frontend/options.h"

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// Standard input and output of a request as temporary files (rather than fmemopen and
// open_memstream, which Windows lacks), so the tests run the same on both platforms.
std::unique_ptr<FILE, FileCloser> streamOf(const std::string& text) {
  std::unique_ptr<FILE, FileCloser> file(std::tmpfile());
  if (file != nullptr) {
    std::fwrite(text.data(), 1, text.size(), file.get());
    std::rewind(file.get());
  }
  return file;
}

std::string contentOf(FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  return text;
}

class CgiModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrontEndLimits limits;
    limits.maxBody = 1024;
    core_ = std::make_unique<FrontEnd>(prefix_.root(), limits, server_.roundTrip());
    server_.answer([](const FlatReply& request) -> std::vector<std::pair<std::string, std::string>> {
      return {{"Value", request.count("v") ? request.at("v") : "none"},
              {"HTMLPath", "../Server/html/page.htm"}};
    });
    env_ = {{"GATEWAY_INTERFACE", "CGI/1.1"},
            {"REQUEST_METHOD", "GET"},
            {"REMOTE_ADDR", "192.0.2.7"},
            {"HTTP_AUTHORIZATION", "Basic YWRtaW46cGluZWNvbmU="}};
  }

  // Runs one CGI request with the environment and input; returns the output.
  std::string run(const std::string& input) {
    std::unique_ptr<FILE, FileCloser> in = streamOf(input);
    std::unique_ptr<FILE, FileCloser> out(std::tmpfile());
    EXPECT_TRUE(in != nullptr && out != nullptr);
    const int status = runCgiRequest(
        core_.get(),
        [this](const char* name) -> const char* {
          const auto found = env_.find(name);
          return found == env_.end() ? nullptr : found->second.c_str();
        },
        in.get(), out.get());
    const std::string text = contentOf(out.get());
    EXPECT_EQ(status, 0);
    return text;
  }

  TestPrefix prefix_;
  FakeServer server_;
  std::unique_ptr<FrontEnd> core_;
  std::map<std::string, std::string> env_;
};

TEST_F(CgiModeTest, GetAnswersWithStatusHeadersAndPage) {
  env_["QUERY_STRING"] = "module=server&method=testMethod&v=%3Cx%3E";
  env_["REMOTE_HOST"] = "admin-pc";
  const std::string out = run("");
  EXPECT_EQ(out.rfind("Status: 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n", 0), 0u) << out;
  EXPECT_NE(out.find("\r\nContent-Length: 16\r\n\r\n<p>&lt;x&gt;</p>"), std::string::npos) << out;
  const FlatReply request = server_.requests().at(0);
  EXPECT_EQ(request.at("RemoteAddress"), "192.0.2.7");
  EXPECT_EQ(request.at("RemoteHost"), "admin-pc");
  EXPECT_EQ(request.at("RemoteUser"), "admin");
  EXPECT_EQ(request.at("method"), "testMethod");
}

TEST_F(CgiModeTest, PostBodyComesFromStandardInput) {
  env_["REQUEST_METHOD"] = "POST";
  env_["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
  env_["CONTENT_LENGTH"] = "9";
  const std::string out = run("v=posted&ignored beyond the length");
  EXPECT_NE(out.find("<p>posted</p>"), std::string::npos) << out;
  EXPECT_EQ(out.find("ignored"), std::string::npos);
}

TEST_F(CgiModeTest, LoginsChecked_OrTakenFromTheWebServer) {
  env_["HTTP_AUTHORIZATION"] = "Basic YWRtaW46d3Jvbmc=";  // admin:wrong
  std::string out = run("");
  EXPECT_EQ(out.rfind("Status: 401 Unauthorized\r\n", 0), 0u) << out;
  EXPECT_NE(out.find("WWW-Authenticate: Basic realm=\"Kestrova\""), std::string::npos);
  env_.erase("HTTP_AUTHORIZATION");
  env_["REMOTE_USER"] = "operator";  // without AUTH_TYPE no web server vouches for it
  out = run("");
  EXPECT_EQ(out.rfind("Status: 401", 0), 0u);
  EXPECT_TRUE(server_.requests().empty());
  env_["AUTH_TYPE"] = "Basic";
  out = run("");
  EXPECT_EQ(out.rfind("Status: 200", 0), 0u) << out;
  EXPECT_EQ(server_.requests().at(0).at("RemoteUser"), "operator");
}

TEST_F(CgiModeTest, ApiBehindPathInfoAndHeadWithoutBody) {
  env_["PATH_INFO"] = "/api/server/SessionPing";
  std::string out = run("");
  EXPECT_NE(out.find("Content-Type: application/json\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"HTMLPath\":\"../Server/html/page.htm\",\"Value\":\"none\"}"), std::string::npos)
      << out;
  EXPECT_EQ(server_.requests().at(0).at("method"), "SessionPing");
  env_.erase("PATH_INFO");
  env_["REQUEST_METHOD"] = "HEAD";
  out = run("");
  EXPECT_EQ(out.rfind("Status: 405", 0), 0u) << out;
  EXPECT_EQ(out.substr(out.size() - 4), "\r\n\r\n");  // no body
}

TEST_F(CgiModeTest, OversizedOrShortBodiesAreRefusedUnread) {
  env_["REQUEST_METHOD"] = "POST";
  env_["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
  env_["CONTENT_LENGTH"] = "2048";
  EXPECT_EQ(run("v=1").rfind("Status: 413", 0), 0u);
  env_["CONTENT_LENGTH"] = "50";
  EXPECT_EQ(run("v=short").rfind("Status: 400", 0), 0u);
  env_["CONTENT_LENGTH"] = "-5";
  EXPECT_EQ(run("v=1").rfind("Status: 400", 0), 0u);
  EXPECT_TRUE(server_.requests().empty());
}

TEST(LoaderOptions, ParsesEveryOptionAndRefusesBadValues) {
  LoaderOptions options;
  std::string error;
  const char* args[] = {"cgiloader", "--listen",     "0.0.0.0:8080", "--root",    "/opt/k", "--max-body",
                        "2M",        "--max-fields", "10",           "--threads", "3",      "--verbose"};
  ASSERT_TRUE(parseLoaderOptions(12, args, &options, &error)) << error;
  EXPECT_EQ(options.http.host, "0.0.0.0");
  EXPECT_EQ(options.http.port, 8080);
  EXPECT_EQ(options.root, "/opt/k");
  EXPECT_EQ(options.limits.maxBody, 2u * 1024 * 1024);
  EXPECT_EQ(options.limits.maxFields, 10u);
  EXPECT_EQ(options.http.threads, 3u);
  EXPECT_TRUE(options.http.verbose);
  const LoaderOptions defaults;
  EXPECT_EQ(defaults.http.host, "127.0.0.1");
  EXPECT_EQ(defaults.http.port, 9292);
  EXPECT_EQ(defaults.limits.maxBody, 16u * 1024 * 1024);
  for (const std::vector<const char*>& bad :
       std::vector<std::vector<const char*>>{{"x", "--listen", "9292"},
                                             {"x", "--listen", "h:70000"},
                                             {"x", "--max-body", "0"},
                                             {"x", "--max-body", "12Q"},
                                             {"x", "--threads", "0"},
                                             {"x", "--bogus", "1"},
                                             {"x", "--root"}}) {
    LoaderOptions o;
    EXPECT_FALSE(parseLoaderOptions(static_cast<int>(bad.size()), bad.data(), &o, &error)) << bad[1];
  }
  EXPECT_EQ(defaultRoot("/opt/kestrova/www/cgi-bin/cgiloader"), "/opt/kestrova");
}

}  // namespace

TEST_F(CgiModeTest, TheBodyIsReadOnlyAfterTheLogin) {
  env_["REQUEST_METHOD"] = "POST";
  env_["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
  env_["CONTENT_LENGTH"] = "5";
  env_["HTTP_AUTHORIZATION"] = "Basic YWRtaW46d3Jvbmc=";  // admin:wrong
  std::string input = "v=abc";
  std::unique_ptr<FILE, FileCloser> in = streamOf(input);
  std::unique_ptr<FILE, FileCloser> out(std::tmpfile());
  ASSERT_TRUE(in != nullptr && out != nullptr);
  runCgiRequest(
      core_.get(),
      [this](const char* name) -> const char* {
        const auto found = env_.find(name);
        return found == env_.end() ? nullptr : found->second.c_str();
      },
      in.get(), out.get());
  const std::string text = contentOf(out.get());
  EXPECT_EQ(text.rfind("Status: 401", 0), 0u) << text;
  EXPECT_EQ(std::ftell(in.get()), 0L);  // not a byte of the body was taken
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CgiModeTest, TheWebServersHeadersTellBrowsersAndOtherSitesApart) {
  env_["QUERY_STRING"] = "v=1";
  env_["HTTP_HOST"] = "127.0.0.1";
  env_["HTTP_SEC_FETCH_SITE"] = "same-origin";
  EXPECT_EQ(run("").rfind("Status: 200", 0), 0u);
  EXPECT_EQ(server_.requests().at(0).at("BrowserRequest"), "GET");
  env_["HTTP_SEC_FETCH_SITE"] = "cross-site";
  EXPECT_EQ(run("").rfind("Status: 403", 0), 0u);
  env_.erase("HTTP_SEC_FETCH_SITE");
  env_["HTTP_HOST"] = "attacker.example";
  EXPECT_EQ(run("").rfind("Status: 403", 0), 0u);
  EXPECT_EQ(server_.requests().size(), 1u);
}
