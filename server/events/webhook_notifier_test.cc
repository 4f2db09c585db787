// Tests of the webhook notifier: its settings page (secrets kept apart and never shown, identities
// that follow their rows, refused values), and a plain HTTP peer (tests/webhook_sink.py) that gets
// the generic JSON and the Slack style through the server's own channels, answers the test button,
// checks credentials and certificates, and is down for a while: every queued event arrives
// afterwards, in order, also across a restart of the channels.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/property_file.h"
#include "common/thread_manager.h"
#include "server/events/dispatcher.h"
#include "server/events/notifier_stats.h"
#include "server/events/webhook_sender.h"
#include "server/events/webhook_settings.h"
#include "server/events/webhook_test_support.h"

namespace {

using namespace webhook_test;

class WebhookTest : public NotifierFolderTest {
 protected:
  void SetUp() override {
    NotifierFolderTest::SetUp();
    resetNotifierCounts();
    resetWebhookSender();
    WebhookTuning& tuning = webhookTuning();
    tuning.firstRetryMs.store(200);
    tuning.maxRetryMs.store(1000);
    tuning.timeoutMs.store(5000);
  }
  void TearDown() override {
    stopChannels();
    resetWebhookSender();
    WebhookTuning& tuning = webhookTuning();
    tuning.firstRetryMs.store(1000);
    tuning.maxRetryMs.store(60000);
    tuning.timeoutMs.store(10000);
    tuning.queueLimit.store(1000);
    NotifierFolderTest::TearDown();
  }
  void startChannels() {
    ASSERT_TRUE(initThreadManager());
    serverControl().serverRunning.store(1);
    ASSERT_TRUE(startNotificationChannels());
  }
  void stopChannels() {
    serverControl().serverRunning.store(0);
    stopNotificationChannels();
  }
  static std::map<std::string, std::string> save(const TableOwner& request) {
    TableOwner reply(SetWebhookConfig(request.get()));
    return pairsOf(reply.get());
  }
  static std::map<std::string, std::string> test(const TableOwner& request) {
    TableOwner reply(TestWebhookConfig(request.get()));
    return pairsOf(reply.get());
  }
  static std::string queued(const std::string& id) {
    std::string names;
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(kWebhookQueueFolder) + "/" + id, ignored)) {
      names += entry.path().filename().string() + " ";
    }
    return names;
  }
};

TEST_F(WebhookTest, SecretsAreKeptApartNeverShownAndFollowTheirRows) {
  auto saved = save(webhookForm("0", {{"https://hooks.example.com/a", "slack", "bearer", nullptr, "t0ken-a"},
                                      {"https://hooks.example.com/b", "generic", "basic", "ops", "pw b"},
                                      {" http://am.example.com:9093 ", "alertmanager"}}));
  ASSERT_EQ(saved["MessageIsSuccess"], "true") << saved["MessageDetails"];
  EXPECT_EQ(saved["MessageSummary"], "Saving the webhook settings completed successfully.");
  EXPECT_EQ(saved["HTMLPath"], "../Server/other/setting_webhook.htm");
  EXPECT_EQ(saved["WebhookLoop"], "3");
  EXPECT_EQ(saved["WebhookLoop0SecretStored"], "true");
  EXPECT_EQ(saved["WebhookLoop2SecretStored"], "false");
  EXPECT_EQ(saved["WebhookLoop2WebhookUrl"], "http://am.example.com:9093");
  EXPECT_EQ(saved["WebhookLoop1WebhookUser"], "ops");
  for (const auto& [key, value] : saved) {
    EXPECT_EQ(value.find("t0ken"), std::string::npos) << key;
    EXPECT_EQ(value.find("pw b"), std::string::npos) << key;
  }
  const std::string ini = readFile(kWebhookIniPath);
  EXPECT_EQ(ini.find("t0ken"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(kWebhookSecretPath, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string idA = saved["WebhookLoop0WebhookId"];
  const std::string idB = saved["WebhookLoop1WebhookId"];
  ASSERT_EQ(idA.size(), 16u);
  EXPECT_NE(idA, idB);

  // The rows swapped and their secret fields left empty: each keeps its identity and its secret.
  auto swapped =
      save(webhookForm("1", {{"https://hooks.example.com/b", "generic", "basic", "ops", nullptr, idB},
                             {"https://hooks.example.com/a", "slack", "bearer", nullptr, nullptr, idA}}));
  ASSERT_EQ(swapped["MessageIsSuccess"], "true") << swapped["MessageDetails"];
  EXPECT_EQ(swapped["WebhookLoop0WebhookId"], idB);
  EXPECT_EQ(swapped["WebhookLoop1WebhookId"], idA);
  TableOwner secrets(readPropertyFile(kWebhookSecretPath));
  EXPECT_STREQ(getVariable(secrets.get(), ("WebhookSecret" + idA).c_str()), "t0ken-a");
  EXPECT_STREQ(getVariable(secrets.get(), ("WebhookSecret" + idB).c_str()), "pw b");
  EXPECT_EQ(getVariable(secrets.get(), ("WebhookSecret" + saved["WebhookLoop2WebhookId"]).c_str()), nullptr);

  // An identity the settings never had (or one used twice) gets a new one, without a secret.
  auto forged = save(webhookForm(
      "2", {{"https://hooks.example.com/c", "generic", "bearer", nullptr, nullptr, "00000000000000aa"}}));
  EXPECT_EQ(forged["MessageIsSuccess"], "false");
  EXPECT_EQ(forged["MessageDetails"].rfind("Bearer and Basic authentication need a token", 0), 0u);

  TableOwner clear =
      webhookForm("2", {{"https://hooks.example.com/a", "slack", "none", nullptr, nullptr, idA}});
  addVariable(clear.address(), "WebhookSecretClear0", "true");
  ASSERT_EQ(save(clear)["MessageIsSuccess"], "true");
  EXPECT_FALSE(std::filesystem::exists(kWebhookSecretPath)) << "no secret left";
}

TEST_F(WebhookTest, UnusableValuesAreRefusedAndTheOldSettingsStay) {
  ASSERT_EQ(save(webhookForm("0", {{"https://hooks.example.com/a"}}))["MessageIsSuccess"], "true");
  const std::string before = readFile(kWebhookIniPath);
  const std::vector<FormRow> bad = {
      {"ftp://example.com/"},
      {"https://user:secret@example.com/"},
      {"https://example.com/\nWebhookUrl1 = http://evil/"},
      {"https://example.com/", "xml"},
      {"https://example.com/", "generic", "digest"},
      {"https://example.com/", "generic", "basic", nullptr, "pw"},  // Basic needs a user
      {"https://example.com/", "generic", "basic", "a:b", "pw"},    // ':' ends a Basic user
      {"https://example.com/", "generic", "bearer", nullptr, "tok\r\nX-Injected: 1"},
      {"https://example.com/", "generic", "none", nullptr, nullptr, "", "/ca\n.pem"},
  };
  for (const FormRow& row : bad) {
    auto answer = save(webhookForm("1", {row}));
    EXPECT_EQ(answer["MessageIsSuccess"], "false") << row.url << " " << row.style;
    EXPECT_EQ(answer["WebhookLoop0WebhookUrl"], "https://hooks.example.com/a");
  }
  std::vector<FormRow> six(6, FormRow{"https://hooks.example.com/x"});
  auto tooMany = save(webhookForm("1", six));
  EXPECT_EQ(tooMany["MessageDetails"].rfind("At most 5 webhooks", 0), 0u);
  EXPECT_EQ(save(webhookForm("0", {{"https://hooks.example.com/z"}}))["MessageDetails"].rfind(
                "The settings were changed by another user", 0),
            0u);
  EXPECT_EQ(save(webhookForm(nullptr, {{"https://hooks.example.com/z"}}))["MessageIsSuccess"], "false");
  EXPECT_EQ(readFile(kWebhookIniPath), before);
  EXPECT_EQ(test(webhookForm("1", {}))["MessageDetails"], "no receiver configured");
}

// The generic JSON and the Slack style, each filtered by level, through the server's channels.
TEST_F(WebhookTest, HttpSinkGetsGenericJsonAndSlackStyle) {
  WebhookSink generic(path(""), 0);
  WebhookSink slack(path(""), 0, {"--token", "s3cret"});
  ASSERT_TRUE(generic.ready() && slack.ready()) << generic.output() << slack.output();
  auto saved = save(
      webhookForm("0", {{generic.url("/generic"), "generic", nullptr, nullptr, nullptr, "", nullptr, "011"},
                        {slack.url("/slack"), "slack", "bearer", nullptr, "s3cret", "", nullptr, "001"}}));
  ASSERT_EQ(saved["MessageIsSuccess"], "true") << saved["MessageDetails"];
  replaceVariable(&serverSettings().server, "softwareName", "Kestrova");
  startChannels();
  ASSERT_EQ(raiseEvent("Ctl A", "Drive ID 3 in slot 3 failed.", 2, 0, 0xB27, 0), 0);
  ASSERT_EQ(raiseEvent("Ctl A", "Battery charge low", 1, 0, 0x210, 0), 0);
  ASSERT_EQ(raiseEvent("Server", "User admin logged in", 0, 0, 0x108, 0), 0);  // nobody wants it
  ASSERT_TRUE(generic.waitForPosts(2)) << generic.output();
  ASSERT_TRUE(slack.waitForPosts(1)) << slack.output();
  std::this_thread::sleep_for(300ms);  // a post too many would be here by now
  const std::vector<Posted> posts = generic.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].path, "/generic");
  EXPECT_EQ(posts[0].contentType, "application/json");
  EXPECT_EQ(posts[0].authorization, "");
  EXPECT_EQ(posts[0].body["schema"], "kestrova.notification.v1");
  EXPECT_EQ(posts[0].body["notice"], "event");
  EXPECT_EQ(posts[0].body["event"]["message"], "(Event ID: 0xB27) Drive ID 3 in slot 3 failed.");
  EXPECT_EQ(posts[0].body["event"]["levelName"], "error");
  EXPECT_EQ(posts[1].body["event"]["idHex"], "0x0210");
  EXPECT_LT(posts[0].body["sequence"].get<uint64_t>(), posts[1].body["sequence"].get<uint64_t>());
  const std::vector<Posted> slackPosts = slack.posts();
  ASSERT_EQ(slackPosts.size(), 1u);
  EXPECT_EQ(slackPosts[0].authorization, "Bearer s3cret");
  EXPECT_NE(
      slackPosts[0].body["text"].get<std::string>().find("] Error: Ctl A: (Event ID: 0xB27) Drive ID 3"),
      std::string::npos)
      << slackPosts[0].body.dump();
  EXPECT_EQ(notifierCounts("webhook").sent, 3u);
  EXPECT_EQ(notifierCounts("webhook").failed, 0u);
}

TEST_F(WebhookTest, TestButtonTellsWhatEachReceiverAnswered) {
  WebhookSink accepting(path(""), 0, {"--basic", "ops:pw"});
  WebhookSink refusing(path(""), 0, {"--status", "403"});
  ASSERT_TRUE(accepting.ready() && refusing.ready());
  const uint16_t closed = unusedTcpPort();
  auto answer = test(webhookForm("4", {{accepting.url(), "generic", "basic", "ops", "pw"},
                                       {refusing.url(), "slack"},
                                       {"http://127.0.0.1:" + std::to_string(closed) + "/x"}}));
  EXPECT_EQ(answer["MessageIsSuccess"], "false");
  const std::string details = answer["MessageDetails"];
  EXPECT_NE(details.find(accepting.url() + ": sent and accepted (HTTP 200)"), std::string::npos) << details;
  EXPECT_NE(details.find(refusing.url() + ": refused with the answer: HTTP 403 refused"), std::string::npos)
      << details;
  EXPECT_NE(details.find(std::to_string(closed) + "/x: connection failed: "), std::string::npos) << details;
  EXPECT_EQ(answer["version"], "4");
  EXPECT_EQ(answer["WebhookLoop1WebhookStyle"], "slack") << "the form's rows come back";
  EXPECT_EQ(serverSettings().webhook, nullptr) << "a test saves nothing";
  ASSERT_TRUE(accepting.waitForPosts(1));
  EXPECT_EQ(accepting.posts()[0].body["notice"], "test");
  EXPECT_EQ(accepting.posts()[0].authorization, "Basic b3BzOnB3");

  // A saved secret serves the test when its field is left empty; a wrong one is refused.
  auto saved = save(webhookForm("0", {{accepting.url(), "generic", "basic", "ops", "pw"}}));
  ASSERT_EQ(saved["MessageIsSuccess"], "true");
  const std::string id = saved["WebhookLoop0WebhookId"];
  EXPECT_EQ(
      test(webhookForm("1", {{accepting.url(), "generic", "basic", "ops", nullptr, id}}))["MessageIsSuccess"],
      "true");
  auto wrong = test(webhookForm("1", {{accepting.url(), "generic", "basic", "ops", "nope", id}}));
  EXPECT_NE(wrong["MessageDetails"].find("refused with the answer: HTTP 401"), std::string::npos);
}

TEST_F(WebhookTest, CertificateIsChecked) {
  ASSERT_EQ(makeTestCertificates(path("")), "");
  WebhookSink tls(path(""), 0, {"--cert", path("server.pem"), "--key", path("server.key")});
  ASSERT_TRUE(tls.ready()) << tls.output();
  const std::string url = "https://localhost:" + std::to_string(tls.port()) + "/hook";
  auto untrusted = test(webhookForm("0", {{url}}));
  EXPECT_NE(untrusted["MessageDetails"].find(url + ": certificate rejected: "), std::string::npos)
      << untrusted["MessageDetails"];
  FormRow trusted{url};
  const std::string ca = path("ca.pem");
  trusted.caFile = ca.c_str();
  auto ok = test(webhookForm("0", {trusted}));
  EXPECT_EQ(ok["MessageIsSuccess"], "true") << ok["MessageDetails"];
  EXPECT_EQ(tls.posts().size(), 1u);
}

// A receiver that is down: the events wait on disk, survive a restart of the channels, and all
// arrive in order once it answers. (The outage is seconds here instead of minutes, with the pause
// between attempts shortened to at most a second; the logic is the same.)
TEST_F(WebhookTest, ReceiverDownGetsEveryQueuedEventAfterwardsInOrder) {
  const uint16_t port = unusedTcpPort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/hook";
  auto saved = save(webhookForm("0", {{url}}));
  ASSERT_EQ(saved["MessageIsSuccess"], "true");
  const std::string id = saved["WebhookLoop0WebhookId"];
  startChannels();
  constexpr int kEvents = 30;
  for (int i = 0; i < kEvents / 2; ++i) {
    ASSERT_EQ(raiseEvent("Ctl A", ("queued " + std::to_string(i)).c_str(), 1, 0, 0x210, 0), 0);
  }
  ASSERT_TRUE(waitUntil([] { return webhookQueuedNotices() == kEvents / 2; }, 10000ms));
  ASSERT_TRUE(waitUntil([] { return notifierCounts("webhook").failed >= 2; }, 10000ms)) << "it was tried";
  const std::string files = queued(id);
  EXPECT_EQ(std::count(files.begin(), files.end(), ' '), kEvents / 2) << files;

  // The server restarts in the middle of the outage; what is raised while it stops is kept too.
  serverControl().serverRunning.store(0);
  for (int i = kEvents / 2; i < kEvents; ++i) {
    raiseEvent("Ctl A", ("queued " + std::to_string(i)).c_str(), 1, 0, 0x210, 0);
  }
  stopNotificationChannels();
  resetWebhookSender();
  std::this_thread::sleep_for(3s);
  startChannels();
  WebhookSink sink(path(""), port);
  ASSERT_TRUE(sink.ready()) << sink.output();
  ASSERT_TRUE(sink.waitForPosts(kEvents, 30000ms)) << sink.posts().size() << " of " << kEvents;
  std::this_thread::sleep_for(500ms);  // a post too many would be here by now
  const std::vector<Posted> posts = sink.posts();
  ASSERT_EQ(posts.size(), static_cast<size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) {
    EXPECT_EQ(posts[i].body["event"]["message"], "(Event ID: 0x210) queued " + std::to_string(i));
  }
  EXPECT_TRUE(waitUntil([&] { return queued(id).empty(); }, 5000ms)) << queued(id);
  EXPECT_EQ(notifierCounts("webhook").dropped, 0u);
}

TEST_F(WebhookTest, QueueKeepsItsBoundAndDropsTheOldest) {
  webhookTuning().queueLimit.store(3);
  const uint16_t port = unusedTcpPort();
  ASSERT_EQ(save(webhookForm("0", {{"http://127.0.0.1:" + std::to_string(port) + "/"}}))["MessageIsSuccess"],
            "true");
  startChannels();
  for (int i = 0; i < 5; ++i) raiseEvent("Ctl A", ("n" + std::to_string(i)).c_str(), 2, 0, 0, 0);
  ASSERT_TRUE(waitUntil([] { return notifierCounts("webhook").dropped == 2; }, 10000ms));
  WebhookSink sink(path(""), port);
  ASSERT_TRUE(sink.ready());
  ASSERT_TRUE(sink.waitForPosts(3));
  std::this_thread::sleep_for(300ms);  // a post too many would be here by now
  const std::vector<Posted> posts = sink.posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].body["event"]["message"], "n2");
  EXPECT_EQ(posts[2].body["event"]["message"], "n4");
}

// A receiver removed from the settings loses its queue with it.
TEST_F(WebhookTest, RemovedReceiverLosesItsQueue) {
  const uint16_t port = unusedTcpPort();
  auto saved = save(webhookForm("0", {{"http://127.0.0.1:" + std::to_string(port) + "/"}}));
  const std::string id = saved["WebhookLoop0WebhookId"];
  startChannels();
  raiseEvent("Ctl A", "waiting", 2, 0, 0, 0);
  ASSERT_TRUE(waitUntil([&] { return !queued(id).empty(); }, 10000ms));
  ASSERT_EQ(save(webhookForm("1", {}))["MessageIsSuccess"], "true");
  EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(std::string(kWebhookQueueFolder) + "/" + id); },
                        10000ms));
  EXPECT_EQ(notifierCounts("webhook").dropped, 1u);
}

}  // namespace
