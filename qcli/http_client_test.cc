// The whole client against a canned HTTP peer on a loopback port: the bytes of each request, the
// confirmation dialogue with its resends, server errors, the receive file, the POST upload and
// the transport messages.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/test_folder.h"
#include "qcli/client_test_support.h"
#include "qcli/request_builder.h"
#include "qcli/test_http_peer.h"

namespace qcli {
namespace {

// The platform's text line end, which a text receive file gets; and the codes its sockets report
// for a refused connection and an invalid argument.
#ifdef _WIN32
constexpr const char kTextLineEnd[] = "\r\n";
constexpr int kRefusedCode = 10061;  // WSAECONNREFUSED
constexpr int kInvalidCode = 10022;  // WSAEINVAL
#else
constexpr const char kTextLineEnd[] = "\n";
constexpr int kRefusedCode = ECONNREFUSED;
constexpr int kInvalidCode = EINVAL;
#endif

using testing::chunkedReply;
using testing::htmlPage;
using testing::plainReply;
using testing::runClientWith;
using testing::TestHttpPeer;

const std::string kForwarded =
    "p2=%2d%2dwwn&p3=&p4=%2d%2dwidth&p5=79&p6=%2d%2dtype&p7=Brivo&p8=%2d%2drfile&p9=&"
    "p10=%2d%2dsfile&p11=&";

std::string getRequest(int port, const std::string& tail) {
  std::string host = "127.0.0.1:" + std::to_string(port);
  return "GET /cgi-bin/cgiloader.cgi?ip=127.0.0.1&port=" + std::to_string(port) +
         "&module=Brivo&method=qcli&p0=array&p1=display&" + tail + " HTTP/1.1\r\nReferer: http://" + host +
         "/qcli.htm\r\nAccept-Language: en-us\r\nAccept-Encoding: chunk\r\n"
         "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)\r\nHost: " +
         host + "\r\nConnection: close\r\nAuthorization: Basic YWRtaW46cGluZWNvbmU=\r\n\r\n";
}

class HttpClientTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() { return {{"QCLI_CONFIG_FILE", folder_.file("none.db")}}; }
  std::vector<std::string> args(const TestHttpPeer& peer, std::vector<std::string> more) {
    std::vector<std::string> a{"--ip", "127.0.0.1", "--port", peer.portText()};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  const std::string warning_ = "Warning: Config File read failed: ";
  TestFolder folder_;
};

TEST_F(HttpClientTest, GetSendsTheExactHeadAndPrintsTheScriptText) {
  TestHttpPeer peer({plainReply("text/html", htmlPage("Array 0\r\n  Status : OK\r\n"))});
  auto run = runClientWith(args(peer, {"array", "display"}), env());
  peer.stop();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, warning_ + folder_.file("none.db") + "\n\nArray 0\n  Status : OK\n");
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0], getRequest(peer.port(), kForwarded));
}

const char kAsk[] = "\nThis is a potentially data altering operation.\nDo you want to continue? y/n > ";

TEST_F(HttpClientTest, ConfirmationResendsWithOneMoreDashQ) {
  const std::string confirm =
      plainReply("text/html", htmlPage("Confirmation is required to complete this operation.\n"));
  std::string page = htmlPage("Array created.\n");
  const std::string done = chunkedReply("text/html", {page.substr(0, 30), page.substr(30)});
  for (const std::string answer : {"y\n", "Y\n", "yes please"}) {
    TestHttpPeer peer({confirm, done});
    auto run = runClientWith(args(peer, {"array", "display"}), env(), answer);
    peer.stop();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.output.ends_with(std::string(kAsk) + "Resending\nArray created.\n")) << run.output;
    std::vector<std::string> requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u) << answer;
    EXPECT_EQ(requests[0], getRequest(peer.port(), kForwarded));
    EXPECT_EQ(requests[1], getRequest(peer.port(), kForwarded + "p12=%2dq&"));
  }
  for (const std::string answer : {"n\n", "", " y\n", "\n"}) {
    TestHttpPeer peer({confirm, done});
    auto run = runClientWith(args(peer, {"array", "display"}), env(), answer);
    peer.stop();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.output.ends_with(kAsk)) << run.output;
    EXPECT_EQ(peer.requests().size(), 1u) << answer;
  }
}

TEST_F(HttpClientTest, AResendMayAskAgain) {
  const std::string confirm =
      plainReply("text/html", htmlPage("Confirmation is required to complete this operation.\n"));
  // An over-long first answer is taken whole: its tail is not read as the second answer.
  std::string input = "y" + std::string(2000, 'n') + "\nn\n";
  TestHttpPeer peer({confirm, confirm, plainReply("text/html", htmlPage("never\n"))});
  auto run = runClientWith(args(peer, {"array", "display"}), env(), input);
  peer.stop();
  EXPECT_EQ(peer.requests().size(), 2u);
  EXPECT_TRUE(run.output.ends_with(std::string(kAsk) + "Resending\n" + kAsk)) << run.output;

  TestHttpPeer twice({confirm, confirm, plainReply("text/html", htmlPage("done\n"))});
  run = runClientWith(args(twice, {"array", "display"}), env(), "y\ny\n");
  twice.stop();
  ASSERT_EQ(twice.requests().size(), 3u);
  EXPECT_EQ(twice.requests()[2], getRequest(twice.port(), kForwarded + "p12=%2dq&p13=%2dq&"));
  EXPECT_TRUE(run.output.ends_with("Resending\ndone\n"));
}

// No usable answer ends with the transport-failure code, whatever the cause.
TEST_F(HttpClientTest, ServerErrorsAndInvalidPagesEndWithTheTransportCode) {
  TestHttpPeer peer({"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n",
                     plainReply("text/html", "<html><pre>\nno marker</pre></html>"),
                     plainReply("application/json", "{}")});
  const std::string prefix = warning_ + folder_.file("none.db") + "\n\n";
  auto run = runClientWith(args(peer, {"array", "display"}), env());
  EXPECT_EQ(run.exitCode, kExitTransportFailure);
  EXPECT_EQ(run.output,
            prefix + "Error: HTTP Server error: 401 Unauthorized.\nhttp request returned no data.\n");
  run = runClientWith(args(peer, {"array", "display"}), env());
  EXPECT_EQ(run.exitCode, kExitTransportFailure);
  EXPECT_EQ(run.output, prefix +
                            "Error: HTTP response has invalid format.\n"
                            "       Check that the httpd is running.\n"
                            "       Check that the user and password are correct.\n"
                            "       Check that the Kestrova server is running.\n"
                            "       Check that the method and type are correct for your device.\n\n");
  run = runClientWith(args(peer, {"array", "display"}), env());  // unknown content type: silence
  EXPECT_EQ(run.output, prefix);
  EXPECT_EQ(run.exitCode, kExitTransportFailure);
}

// An answer is 0 unless the interpreter put "Error:" at the start of one of its lines.
TEST_F(HttpClientTest, AnErrorInTheAnswerEndsWithTheServerErrorCode) {
  const std::string block =
      "\nqcli 1.00 -- Kestrova Command Line Interface Tool\nError: Unknown/missing object.\n----\nfoo\n^\n";
  TestHttpPeer peer({plainReply("text/html", htmlPage(block)),
                     plainReply("text/html", htmlPage("Result\nError: Cannot reset controller 0. Status: 2\n")),
                     plainReply("text/html", htmlPage("  Last Error: none\nNo Error: here\n")),
                     plainReply("text/html", htmlPage("Confirmation is required to complete this operation.\n"))});
  auto run = runClientWith(args(peer, {"foo"}), env());
  EXPECT_EQ(run.exitCode, kExitServerError) << run.output;
  run = runClientWith(args(peer, {"controller", "reset"}), env());
  EXPECT_EQ(run.exitCode, kExitServerError) << run.output;
  run = runClientWith(args(peer, {"array", "display"}), env());
  EXPECT_EQ(run.exitCode, kExitOk) << run.output;
  run = runClientWith(args(peer, {"array", "delete"}), env(), "n\n");  // declined: not a failure
  EXPECT_EQ(run.exitCode, kExitOk) << run.output;
  peer.stop();
}

TEST_F(HttpClientTest, ReceiveFileTextAndBinary) {
  std::string binary("\x00\r\n\xff\r", 5);
  TestHttpPeer peer({plainReply("text/plain", "a,b\r\n1,2\r\n"), plainReply("binary/octet-stream", binary),
                     plainReply("text/plain", "x"), plainReply("text/plain", "x")});
  std::string csv = folder_.file("events.csv");
  auto run = runClientWith(args(peer, {"--rfile", csv, "events", "save"}), env());
  EXPECT_TRUE(run.output.ends_with("Operation complete in receive file, <" + csv + ">.\n")) << run.output;
  // Carriage returns are dropped and the platform writes its own line end: never doubled.
  EXPECT_EQ(readBytes(csv), std::string("a,b") + kTextLineEnd + "1,2" + kTextLineEnd);
  std::string bin = folder_.file("config.bin");
  run = runClientWith(args(peer, {"--rfile", bin, "config", "save"}), env());
  EXPECT_EQ(readBytes(bin), binary);
  EXPECT_EQ(run.exitCode, kExitOk);
  run = runClientWith(args(peer, {"events", "save"}), env());
  EXPECT_TRUE(run.output.ends_with("Error: Receive file name not specified.\n"));
  EXPECT_EQ(run.exitCode, kExitError);
  std::string bad = folder_.file("no/such/dir.csv");
  run = runClientWith(args(peer, {"--rfile", bad, "events", "save"}), env());
  EXPECT_TRUE(run.output.ends_with("Error: Cannot open receive file, <" + bad + ">.\n"));
  EXPECT_EQ(run.exitCode, kExitError);
  peer.stop();
  // The forwarded receive file name reaches the server.
  EXPECT_NE(peer.requests()[0].find("p8=%2d%2drfile&p9=" + urlEncode(csv) + "&"), std::string::npos);
}

TEST_F(HttpClientTest, PostUploadsTheSendFile) {
  std::string block(5000, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  std::string file = folder_.file("cfg.bin");
  writeBytes(file, block);
  TestHttpPeer peer({plainReply("text/html", htmlPage("Configuration restored.\n"))});
  auto run = runClientWith(args(peer, {"config", "restore", "--sfile", file, "-q", "--req"}), env());
  peer.stop();
  EXPECT_EQ(run.exitCode, 0);
  const std::string show =
      "//// HTTP request /////////////\nip \"127.0.0.1\" ; port \"" + peer.portText() +
      "\" ; module \"Brivo\" ; method \"qcli\" ; p0 \"config\" ; p1 \"restore\" ; p2 \"-q\" ; "
      "p3 \"--wwn\" ; p4 @ ; ";
  EXPECT_NE(run.output.find("qcliRequestSendPost ---------------\n" + show), std::string::npos) << run.output;
  EXPECT_TRUE(run.output.ends_with("\n///////////////////////////////\nConfiguration restored.\n"));
  ASSERT_EQ(peer.requests().size(), 1u);
  const std::string request = peer.requests()[0];
  size_t bodyStart = request.find("\r\n\r\n") + 4;
  std::string body = request.substr(bodyStart);
  EXPECT_NE(request.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  const std::string fileHeader =
      "----------------QcLiPoStKv1234\r\nContent-Disposition: form-data; name=\"UploadedFile\"; "
      "filename=\"" +
      file + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  EXPECT_TRUE(body.ends_with(fileHeader + block + "---------------QcLiPoStKv1234--\r\n"));
  EXPECT_EQ(body.rfind("----------------QcLiPoStKv1234\r\nContent-Disposition: form-data; name=\"ip\"\r\n\r\n"
                       "127.0.0.1\r\n",
                       0),
            0u);
  EXPECT_NE(body.find("name=\"p11\"\r\n\r\n--sfile\r\n----------------QcLiPoStKv1234\r\n"
                      "Content-Disposition: form-data; name=\"p12\"\r\n\r\n" +
                      file + "\r\n"),
            std::string::npos);
}

TEST_F(HttpClientTest, PostWithoutAUsableFileSendsNothing) {
  TestHttpPeer peer({});
  writeBytes(folder_.file("empty.bin"), "");
  for (const std::string& file : {folder_.file("missing.bin"), folder_.file("empty.bin")}) {
    auto run = runClientWith(args(peer, {"--sfile", file}), env());  // no object check in POST mode
    EXPECT_EQ(run.exitCode, kExitError);
    EXPECT_TRUE(run.output.ends_with("qcliRequestSendPost ---------------\nError: Cannot open/read file " +
                                     file + "\nError: HTTP request failed\n"))
        << run.output;
  }
  peer.stop();
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(HttpClientTest, ObjectCheckAndShowRequest) {
  TestHttpPeer peer({plainReply("text/html", htmlPage("ok\n"))});
  auto run = runClientWith(args(peer, {"-ai", "0"}), env());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.output.ends_with("Error: Object name not specified or not specified first.\n"));
  run = runClientWith(args(peer, {"--info+"}), env());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.output.ends_with("\nWarning: Server request not sent. No object specified.\n"));
  run = runClientWith(args(peer, {"--help", "--req"}), env());  // the help step turns it into 0
  EXPECT_EQ(run.exitCode, 0);
  run = runClientWith(args(peer, {"--req", "array", "display"}), env());
  peer.stop();
  EXPECT_EQ(peer.requests().size(), 1u);
  EXPECT_NE(run.output.find("//// HTTP request /////////////\nip=127.0.0.1&port=" + peer.portText() +
                            "&module=Brivo&method=qcli&p0=array&p1=display&" + kForwarded +
                            "\n///////////////////////////////\nok\n"),
            std::string::npos)
      << run.output;
}

TEST_F(HttpClientTest, TransportFailuresPrintTheirHints) {
  int closedPort;
  {
    TestHttpPeer peer({});
    closedPort = peer.port();
  }
  auto run = runClientWith({"--ip", "127.0.0.1", "--port", std::to_string(closedPort), "array"}, env());
  EXPECT_EQ(run.exitCode, kExitTransportFailure);
  EXPECT_TRUE(
      run.output.ends_with("Error: connect() returned an error. " + std::to_string(kRefusedCode) +
                           ".\n"
                           "       Check that server, 127.0.0.1, is accessible.\n"
                           "       Check that port number, " +
                           std::to_string(closedPort) +
                           "., is valid for that server.\n"
                           "http request returned no data.\n"))
      << run.output;
  run = runClientWith({"--ip", "localhost", "--port", "70000", "array"}, env());
  EXPECT_TRUE(
      run.output.ends_with("Error: connect() returned an error. " + std::to_string(kInvalidCode) +
                           ".\n"
                           "       Check that server, 127.0.0.1, is accessible.\n"
                           "       Check that server, localhost, is accessible.\n"
                           "       Check that port number, 70000., is valid for that server.\n"
                           "http request returned no data.\n"))
      << run.output;
  EXPECT_EQ(run.exitCode, kExitTransportFailure);
  run = runClientWith({"--ip", "no-such-host.invalid", "array"}, env());
  EXPECT_EQ(run.exitCode, kExitTransportFailure);
  EXPECT_NE(
      run.output.find("       Check that server, no-such-host.invalid, is accessible by its text name.\n"
                      "http request returned no data.\n"),
      std::string::npos);
  // A peer that closes without answering.
  TestHttpPeer silent({""});
  writeBytes(folder_.file("up.bin"), "data");
  run = runClientWith(
      {"--ip", "127.0.0.1", "--port", silent.portText(), "--sfile", folder_.file("up.bin"), "x"}, env());
  EXPECT_TRUE(
      run.output.ends_with("Error: Early end of data.\nhttp POST request returned no data.\n"
                           "Error: HTTP request failed\n"))
      << run.output;
  EXPECT_EQ(run.exitCode, kExitTransportFailure);
}

}  // namespace
}  // namespace qcli
