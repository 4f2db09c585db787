// Post/redirect/get: the store of kept answer pages (tokens, owners, expiry, limits) and the front
// end's core around it (which posts are redirected, what the redirect's address shows, what a
// hostile or stale token gets).
#include "frontend/result_store.h"

#include <gtest/gtest.h>

#include "frontend/front_end_test_support.h"
#include "frontend/page_template.h"

namespace {

FrontResponse page(const std::string& body) {
  FrontResponse r;
  r.contentType = "text/html; charset=utf-8";
  r.body = body;
  return r;
}

ResultStore::Clock::time_point gNow;
ResultStore::Clock::time_point fakeNow() { return gNow; }

TEST(ResultStore, KeepsPagesForTheirUserUntilTheyExpire) {
  ResultStore store(std::chrono::seconds(60));
  gNow = ResultStore::Clock::now();
  store.setClock(&fakeNow);
  const std::string token = store.keep("admin", page("<p>done</p>"));
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  ASSERT_TRUE(store.find("admin", token).has_value());
  EXPECT_EQ(store.find("admin", token)->body, "<p>done</p>");
  EXPECT_TRUE(store.find("admin", token).has_value()) << "a reload shows the page again";
  EXPECT_FALSE(store.find("guest", token).has_value()) << "another user's page";
  EXPECT_NE(store.keep("admin", page("x")), token) << "every page gets its own token";
  gNow += std::chrono::seconds(61);
  EXPECT_FALSE(store.find("admin", token).has_value()) << "expired";
}

TEST(ResultStore, MalformedTokensFindNothing) {
  ResultStore store;
  const std::string token = store.keep("admin", page("p"));
  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& bad : {std::string(), token.substr(1), token + "0", upper, std::string("../../db/x"),
                                 std::string(32, 'g'), token.substr(0, 31) + std::string(1, '\0')}) {
    EXPECT_FALSE(store.find("admin", bad).has_value()) << bad;
  }
}

TEST(ResultStore, OldestPagesGoFirstBeyondTheLimits) {
  ResultStore byCount(std::chrono::minutes(10), 2, 1 << 20);
  const std::string a = byCount.keep("u", page("a"));
  const std::string b = byCount.keep("u", page("b"));
  const std::string c = byCount.keep("u", page("c"));
  EXPECT_FALSE(byCount.find("u", a).has_value());
  EXPECT_TRUE(byCount.find("u", b).has_value());
  EXPECT_TRUE(byCount.find("u", c).has_value());
  ResultStore byBytes(std::chrono::minutes(10), 100, 150);  // two of the pages below fit
  EXPECT_TRUE(byBytes.keep("u", page(std::string(200, 'x'))).empty()) << "a page larger than the whole store";
  const std::string first = byBytes.keep("u", page(std::string(40, 'x')));
  const std::string second = byBytes.keep("u", page(std::string(40, 'y')));
  const std::string third = byBytes.keep("u", page(std::string(40, 'z')));
  EXPECT_FALSE(byBytes.find("u", first).has_value());
  EXPECT_TRUE(byBytes.find("u", second).has_value());
  EXPECT_TRUE(byBytes.find("u", third).has_value());
}

class PostRedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_ = std::make_unique<FrontEnd>(prefix_.root(), FrontEndLimits(), server_.roundTrip());
    core_->keepPostResults();
    server_.answer([](const FlatReply& request) -> std::vector<std::pair<std::string, std::string>> {
      if (request.count("export")) return {{"ExportText", "../../temp/config.bin"}};
      return {{"Value", "cleared " + (request.count("v") ? request.at("v") : "")},
              {"HTMLPath", "../Server/html/page.htm"}};
    });
  }
  FrontRequest post(const std::string& body, const std::string& fetchMode) {
    FrontRequest r;
    r.method = "POST";
    r.path = "/cgi-bin/cgiloader.cgi";
    r.rawQuery = "module=server&method=ClearEventLogs";
    r.contentType = "application/x-www-form-urlencoded";
    r.body = body;
    r.fetchMode = fetchMode;
    r.authorization = "Basic YWRtaW46cGluZWNvbmU=";
    r.remoteAddress = "127.0.0.1";
    return r;
  }
  FrontRequest get(const std::string& query) {
    FrontRequest r;
    r.method = "GET";
    r.path = "/cgi-bin/cgiloader.cgi";
    r.rawQuery = query;
    r.authorization = "Basic YWRtaW46cGluZWNvbmU=";
    r.remoteAddress = "127.0.0.1";
    return r;
  }
  TestPrefix prefix_;
  FakeServer server_;
  std::unique_ptr<FrontEnd> core_;
};

TEST_F(PostRedirectTest, ABrowsersFormIsAnsweredByARedirectToItsKeptPage) {
  const FrontResponse answer = core_->handle(post("v=1", "navigate"));
  ASSERT_EQ(answer.status, 303) << answer.body;
  const std::string location = answer.header("Location");
  ASSERT_EQ(location.rfind("/cgi-bin/cgiloader.cgi?module=server&method=ClearEventLogs&ResultPage=", 0), 0u)
      << location;
  // The form's own query stays (the page's script may read it), encoded again; an old token goes.
  FrontRequest withQuery = post("v=1", "navigate");
  withQuery.rawQuery = "module=server&method=UpdatePassword&Submitted=1&note=a%20b%26c&ResultPage=x";
  const std::string again = core_->handle(withQuery).header("Location");
  EXPECT_EQ(again.rfind("/cgi-bin/cgiloader.cgi?module=server&method=UpdatePassword&Submitted=1&note=a%20b%26c&"
                        "ResultPage=",
                        0),
            0u)
      << again;
  EXPECT_EQ(again.find("ResultPage=x"), std::string::npos);
  ASSERT_EQ(server_.requests().size(), 2u);
  const FrontResponse shown = core_->handle(get(location.substr(location.find('?') + 1)));
  EXPECT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body, "<p>cleared 1</p>");
  // A reload of that address shows the page again and sends nothing to the server.
  EXPECT_EQ(core_->handle(get(location.substr(location.find('?') + 1))).body, "<p>cleared 1</p>");
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(PostRedirectTest, ScriptsQcliAndDownloadsGetTheirAnswerAsItIs) {
  for (const char* mode : {"", "cors", "same-origin"}) {
    const FrontResponse answer = core_->handle(post("v=2", mode));
    EXPECT_EQ(answer.status, 200) << mode;
    EXPECT_EQ(answer.body, "<p>cleared 2</p>") << mode;
  }
  const FrontResponse download = core_->handle(post("export=1", "navigate"));
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.contentType, "text/plain");
}

TEST_F(PostRedirectTest, StaleForgedOrForeignTokensShowNoPageAndSendNothing) {
  const FrontResponse answer = core_->handle(post("v=3", "navigate"));
  const std::string token = answer.header("Location").substr(answer.header("Location").rfind('=') + 1);
  const size_t before = server_.requests().size();
  for (const std::string& query : {std::string("ResultPage=") + std::string(32, '0'),
                                   std::string("ResultPage=../../db/password.web"), std::string("ResultPage="),
                                   std::string("module=server&method=ClearEventLogs&ResultPage=") + token + "0"}) {
    const FrontResponse shown = core_->handle(get(query));
    EXPECT_EQ(shown.status, 410) << query;
    EXPECT_EQ(shown.body.find("cleared"), std::string::npos) << query;
  }
  EXPECT_EQ(core_->handle(get("ResultPage=%00")).status, 400);
  EXPECT_EQ(server_.requests().size(), before) << "a token never reaches the server as a request";
  FrontRequest other = get("ResultPage=" + token);
  other.authorization = "Basic bm9ib2R5Om5vcGU=";  // a wrong login never sees it
  EXPECT_EQ(core_->handle(other).status, 401);
}

TEST(TemplateComments, DevelopersCommentsGoTheQcliMarkerStays) {
  EXPECT_EQ(withoutTemplateComments("<!DOCTYPE html>\n<!-- about\n  this page -->\n<p>a<!-- x -->b</p>"),
            "<!DOCTYPE html>\n<p>ab</p>");
  EXPECT_EQ(withoutTemplateComments("<!-- qcli script -->\n<pre>\n"), "<!-- qcli script -->\n<pre>\n");
  EXPECT_EQ(withoutTemplateComments("<p>a</p><!-- never closed <b>kept</b>"),
            "<p>a</p><!-- never closed <b>kept</b>");
  EXPECT_EQ(withoutTemplateComments("<!---->x<!-- a -- b -->y"), "xy");
}

}  // namespace
