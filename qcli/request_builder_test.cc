// The bytes the client sends: server arguments, URL-safe Base64, URL encoding, the GET head and
// the multipart POST request, each checked byte for byte.
#include "qcli/request_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qcli {
namespace {

ClientState stateFor(const std::vector<std::string>& argv, const std::vector<size_t>& consumed = {}) {
  ClientState state = makeClientState(argv);
  state.baseName = argv[0];
  for (size_t i : consumed) state.consumed[i] = true;
  state.effective = builtInDefaults();
  state.effective[kIp] = "127.0.0.1";
  return state;
}

TEST(RequestArgumentsTest, CommandWordsThenForwardedEntries) {
  ClientState state = stateFor({"qcli", "--ip", "127.0.0.1", "array", "", "display", "--bogus"}, {1, 2});
  state.effective[kWwn] = "2000ABCD";
  RequestArguments args = buildRequestArguments(state);
  std::vector<std::string> expected{"array",  "display", "--bogus", "--wwn", "2000ABCD", "--width", "79",
                                    "--type", "Brivo",   "--rfile", "",      "--sfile",  ""};
  EXPECT_EQ(args.words, expected);
  EXPECT_EQ(args.commandWords, 3u);
  EXPECT_EQ(checkObject(args), ObjectCheck::kOk);
}

TEST(RequestArgumentsTest, RenamedProgramIsTheObject) {
  RequestArguments args = buildRequestArguments(stateFor({"array", "show"}));
  ASSERT_GE(args.words.size(), 2u);
  EXPECT_EQ(args.words[0], "array");
  EXPECT_EQ(args.words[1], "show");
  EXPECT_EQ(args.commandWords, 2u);
}

TEST(RequestArgumentsTest, ObjectCheck) {
  EXPECT_EQ(checkObject(buildRequestArguments(stateFor({"qcli", "-ai", "array"}))), ObjectCheck::kNotFirst);
  EXPECT_EQ(checkObject(buildRequestArguments(stateFor({"qcli", "--ip", "x"}, {1, 2}))),
            ObjectCheck::kNoObject);
  // The forwarded entries never count as an object.
  RequestArguments onlyForwarded = buildRequestArguments(stateFor({"qcli"}));
  EXPECT_FALSE(onlyForwarded.words.empty());
  EXPECT_EQ(checkObject(onlyForwarded), ObjectCheck::kNoObject);
}

TEST(EncodingTest, Base64UsesTheUrlSafeAlphabetWithPadding) {
  EXPECT_EQ(encodeBase64Url(""), "");
  EXPECT_EQ(encodeBase64Url("admin:"), "YWRtaW46");  // empty password still covers user and colon
  EXPECT_EQ(encodeBase64Url("admin:pinecone"), "YWRtaW46cGluZWNvbmU=");
  EXPECT_EQ(encodeBase64Url("u:>>>?"), "dTo-Pj4_");        // standard: dTo+Pj4/
  EXPECT_EQ(encodeBase64Url("ab?>:~~~"), "YWI_Pjp-fn4=");  // standard: YWI/Pjp+fn4=
  EXPECT_EQ(encodeBase64Url("\xfb\xff"), "-_8=");
}

TEST(EncodingTest, UrlEncodingPassesOnlyLettersAndDigits) {
  EXPECT_EQ(urlEncode("-q"), "%2dq");
  EXPECT_EQ(urlEncode("--width"), "%2d%2dwidth");
  EXPECT_EQ(urlEncode("my array/1"), "my%20array%2f1");
  EXPECT_EQ(urlEncode("aZ09_.~+&="), "aZ09%5f%2e%7e%2b%26%3d");
  EXPECT_EQ(urlEncode("\xe9\x01"), "%e9%01");
  EXPECT_EQ(urlEncode(""), "");
}

RequestSettings settings() {
  RequestSettings s;
  s.ip = "127.0.0.1";
  s.port = "9292";
  s.user = "admin";
  s.password = "pinecone";
  s.type = "Brivo";
  s.method = "qcli";
  return s;
}

TEST(GetRequestTest, QueryAndHeadByteForByte) {
  RequestArguments args;
  args.words = {"array", "display", "-ai", "my array", "--width", "79", "--rfile", ""};
  args.commandWords = 4;
  RequestSettings s = settings();
  s.method = "a b";  // the first four values go unencoded
  std::string query = buildQuery(s, args);
  EXPECT_EQ(query,
            "ip=127.0.0.1&port=9292&module=Brivo&method=a b&p0=array&p1=display&p2=%2dai&p3=my%20array&"
            "p4=%2d%2dwidth&p5=79&p6=%2d%2drfile&p7=&");
  EXPECT_EQ(buildGetHead(settings(), "Q&"),
            "GET /cgi-bin/cgiloader.cgi?Q& HTTP/1.1\r\n"
            "Referer: http://127.0.0.1:9292/qcli.htm\r\n"
            "Accept-Language: en-us\r\n"
            "Accept-Encoding: chunk\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)\r\n"
            "Host: 127.0.0.1:9292\r\n"
            "Connection: close\r\n"
            "Authorization: Basic YWRtaW46cGluZWNvbmU=\r\n\r\n");
}

TEST(PostRequestTest, PartsHeadAndClosingByteForByte) {
  RequestSettings s = settings();
  s.sfile = "cfg.bin";
  RequestArguments args;
  args.words = {"config", "restore", "--sfile", "cfg.bin", "--rfile", ""};
  std::vector<PostPair> pairs = buildPostPairs(s, args);
  ASSERT_EQ(pairs.size(), 10u);
  EXPECT_EQ(pairs[2].name, "module");
  EXPECT_EQ(pairs[9].name, "p5");
  pairs.resize(5);  // keep the expected text short
  PostRequest request = buildPostRequest(s, pairs, 3);
  const std::string parts =
      "----------------QcLiPoStKv1234\r\nContent-Disposition: form-data; name=\"ip\"\r\n\r\n127.0.0.1\r\n"
      "----------------QcLiPoStKv1234\r\nContent-Disposition: form-data; name=\"port\"\r\n\r\n9292\r\n"
      "----------------QcLiPoStKv1234\r\nContent-Disposition: form-data; name=\"module\"\r\n\r\nBrivo\r\n"
      "----------------QcLiPoStKv1234\r\nContent-Disposition: form-data; name=\"method\"\r\n\r\nqcli\r\n"
      "----------------QcLiPoStKv1234\r\nContent-Disposition: form-data; name=\"p0\"\r\n\r\nconfig\r\n"
      "----------------QcLiPoStKv1234\r\n"
      "Content-Disposition: form-data; name=\"UploadedFile\"; filename=\"cfg.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n";
  EXPECT_EQ(request.parts, parts);
  EXPECT_EQ(request.closing, "---------------QcLiPoStKv1234--\r\n");
  const std::string head =
      "POST /cgi-bin/cgiloader.cgi HTTP/1.1\r\n"
      "Referer: http://127.0.0.1:9292/qcli.htm\r\n"
      "Pragma: no-cache\r\n"
      "Cache-control: no-cache\r\n"
      "Accept: text/*\r\n"
      "Accept-Language: en\r\n"
      "Accept-Encoding: x-gzip, gzip, identity\r\n"
      "Host: 127.0.0.1:9292\r\n"
      "Connection: close\r\n"
      "Authorization: Basic YWRtaW46cGluZWNvbmU=\r\n"
      "Content-Type: multipart/form-data; boundary=----------------QcLiPoStKv1234\r\n"
      "Content-Length: " +
      std::to_string(parts.size() + 3 + 33) + "\r\n\r\n";
  EXPECT_EQ(request.head, head);
}

TEST(PostRequestTest, EmptyValueGivesAnEmptyLine) {
  RequestSettings s = settings();
  PostRequest request = buildPostRequest(s, {{"p1", ""}}, 0);
  EXPECT_EQ(request.parts.rfind(
                "----------------QcLiPoStKv1234\r\nContent-Disposition: form-data; name=\"p1\"\r\n\r\n"
                "\r\n----------------QcLiPoStKv1234\r\n",
                0),
            0u);
}

}  // namespace
}  // namespace qcli
