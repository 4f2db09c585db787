// The built qcli program, run as a user would run it, against a canned HTTP peer in this test
// process: exit codes, the renamed-program rule, settings from the working folder's
// configuration file and the environment, confirmation on standard input, and a configuration
// block saved with --rfile and sent back with --sfile.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/test_folder.h"
#include "qcli/test_http_peer.h"

namespace qcli {
namespace {

namespace fs = std::filesystem;
using testing::htmlPage;
using testing::plainReply;
using testing::TestHttpPeer;

std::string qcliPath() {
  if (const char* buildDir = std::getenv("KESTROVA_BUILD_DIR")) return std::string(buildDir) + "/bin/qcli";
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "qcli").string();
}

struct ProgramRun {
  std::string output;
  int exitCode = -1;  // -1 when the program did not exit normally
};

// Runs program (argv[0] = program) in folder with exactly the given environment and standard
// input (plus the settings that trust TLS test peers); the child is killed after 30 seconds so a
// hang fails the test.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& folder, std::map<std::string, std::string> env = {},
                      const std::string& input = "") {
  ProgramRun run;
  testing::addPeerTlsSettings(&env);
  int outPipe[2], inPipe[2];
  if (pipe(outPipe) != 0 || pipe(inPipe) != 0) return run;
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (std::string& e : envText) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(inPipe[0], STDIN_FILENO);
    close(outPipe[0]);
    close(outPipe[1]);
    close(inPipe[0]);
    close(inPipe[1]);
    if (chdir(folder.c_str()) != 0) _exit(127);
    alarm(30);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(inPipe[0]);
  if (!input.empty() && write(inPipe[1], input.data(), input.size()) < 0) ADD_FAILURE() << "stdin";
  close(inPipe[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(outPipe[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(n));
  close(outPipe[0]);
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
    run.exitCode = WEXITSTATUS(status);
  return run;
}

class QcliSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = qcliPath();
    ASSERT_TRUE(fs::exists(program_)) << program_;
  }
  ProgramRun qcli(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                  const std::string& input = "") {
    return runProgram(program_, args, folder_.path(), env, input);
  }
  std::string program_;
  TestFolder folder_;
};

TEST_F(QcliSystemTest, ExitCodes) {
  ProgramRun run = qcli({});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output.rfind("qcli :: Quorvex Command Line Tool - 1.00\n", 0), 0u);
  run = qcli({"array", "display"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.output.ends_with("Error: Required user parameter 'Server IP' has no value.\n\n"));
  run = qcli({"--ip", "127.0.0.1", "-ai", "0", "array"});
  EXPECT_EQ(run.exitCode, 1);
  run = qcli({"--ip", "127.0.0.1", "--help"});
  EXPECT_EQ(run.exitCode, 0);
  writeBytes(folder_.file("qcliConfig.db"), "DefaultIp=127.0.0.1\n");
  run = qcli({"--infoc"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output.rfind("# qcli Configuration File\n", 0), 0u);
}

TEST_F(QcliSystemTest, SettingsFromTheWorkingFolderAndEnvironment) {
  TestHttpPeer peer({plainReply("text/html", htmlPage("Array Total=0\n")),
                     "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"});
  writeBytes(folder_.file("qcliConfig.db"),
             "# made by hand\nDefaultIp=127.0.0.1\nDevice1Name=lab\nDevice1User=operator\nDevice1Port=1\n");
  ProgramRun run = qcli({"--name", "lab", "array", "display"}, {{"QCLI_SERVER_PORT", peer.portText()}});
  EXPECT_EQ(run.exitCode, 3) << "the connection failed: no usable answer";
  // The Device line chosen on the command line is stronger than the environment's values: its
  // port 1 wins over the peer's port.
  EXPECT_NE(run.output.find("connect() returned an error"), std::string::npos) << run.output;
  writeBytes(folder_.file("qcliConfig.db"), "DefaultIp=127.0.0.1\nDevice1Name=lab\nDevice1User=operator\n");
  run = qcli({"--name", "lab", "array", "display"}, {{"QCLI_SERVER_PORT", peer.portText()}});
  EXPECT_EQ(run.output, "Array Total=0\n");
  run = qcli({"--pass", "wrong", "array", "display"}, {{"QCLI_SERVER_PORT", peer.portText()}});
  EXPECT_EQ(run.exitCode, 3) << "the web server refused the login: no usable answer";
  EXPECT_EQ(run.output, "Error: HTTP Server error: 401 Unauthorized.\nhttp request returned no data.\n");
  peer.stop();
  std::vector<std::string> requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("Authorization: Basic b3BlcmF0b3I6cGluZWNvbmU=\r\n"),
            std::string::npos);                                                                 // operator:
  EXPECT_NE(requests[1].find("Authorization: Basic YWRtaW46d3Jvbmc=\r\n"), std::string::npos);  // admin:wrong
}

TEST_F(QcliSystemTest, RenamedProgramIsTheObject) {
  TestHttpPeer peer(
      {plainReply("text/html", htmlPage("shown\n")), plainReply("text/html", htmlPage("shown\n"))});
  fs::create_symlink(program_, folder_.file("array"));
  fs::create_symlink(program_, folder_.file("drive.exe"));
  std::map<std::string, std::string> env{{"QCLI_SERVER_IP", "127.0.0.1"},
                                         {"QCLI_SERVER_PORT", peer.portText()}};
  ProgramRun run = runProgram(folder_.file("array"), {"show"}, folder_.path(), env);
  EXPECT_EQ(run.output, "Warning: Config File read failed: qcliConfig.db\n\nshown\n");
  run = runProgram(folder_.file("drive.exe"), {"-di", "3"}, folder_.path(), env);
  EXPECT_EQ(run.exitCode, 0);
  peer.stop();
  ASSERT_EQ(peer.requests().size(), 2u);
  EXPECT_NE(peer.requests()[0].find("&method=qcli&p0=array&p1=show&p2=%2d%2dwwn&"), std::string::npos);
  EXPECT_NE(peer.requests()[1].find("&method=qcli&p0=drive&p1=%2ddi&p2=3&p3=%2d%2dwwn&"), std::string::npos);
}

TEST_F(QcliSystemTest, ConfirmedCommandOnStandardInput) {
  const std::string ask =
      plainReply("text/html", htmlPage("Confirmation is required to complete this operation.\n"));
  TestHttpPeer peer({ask, plainReply("text/html", htmlPage("Array 1 deleted.\n"))});
  ProgramRun run =
      qcli({"--ip", "127.0.0.1", "--port", peer.portText(), "array", "delete", "-ai", "1"}, {}, "y\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(
      run.output.ends_with("\nThis is a potentially data altering operation.\n"
                           "Do you want to continue? y/n > Resending\nArray 1 deleted.\n"))
      << run.output;
  peer.stop();
  ASSERT_EQ(peer.requests().size(), 2u);
  EXPECT_NE(peer.requests()[1].find("p2=%2dai&p3=1&p4=%2d%2dwwn&"), std::string::npos);
  EXPECT_NE(peer.requests()[1].find("p12=%2d%2dsfile&p13=&p14=%2dq& HTTP/1.1\r\n"), std::string::npos);
}

TEST_F(QcliSystemTest, ConfigurationBlockSavedAndSentBack) {
  std::string block(940032, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) >> 3);
  std::string chunked =
      "HTTP/1.1 200 OK\r\nContent-Type: binary/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < block.size(); at += 65536) {
    std::string piece = block.substr(at, 65536);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  TestHttpPeer peer({chunked, plainReply("text/html", htmlPage("Configuration restored.\n"))});
  std::map<std::string, std::string> env{{"QCLI_SERVER_IP", "127.0.0.1"},
                                         {"QCLI_SERVER_PORT", peer.portText()}};
  ProgramRun run = qcli({"config", "save", "--rfile", "saved.bin"}, env);
  EXPECT_TRUE(run.output.ends_with("Operation complete in receive file, <saved.bin>.\n")) << run.output;
  EXPECT_EQ(readBytes(folder_.file("saved.bin")), block);
  run = qcli({"config", "restore", "-q", "--sfile", "saved.bin"}, env);
  EXPECT_TRUE(run.output.ends_with("qcliRequestSendPost ---------------\nConfiguration restored.\n"))
      << run.output;
  peer.stop();
  ASSERT_EQ(peer.requests().size(), 2u);
  EXPECT_NE(peer.requests()[0].find("p2=%2d%2dwwn&p3=&p4=%2d%2dwidth&p5=79&p6=%2d%2dtype&p7=Brivo&"
                                    "p8=%2d%2drfile&p9=saved%2ebin&"),
            std::string::npos);
  EXPECT_TRUE(peer.requests()[1].ends_with(
      "filename=\"saved.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" + block +
      "---------------QcLiPoStKv1234--\r\n"));
}

}  // namespace
}  // namespace qcli
