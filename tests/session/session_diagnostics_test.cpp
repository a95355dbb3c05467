// Session diagnostics: the switch, the record, and the folder kept to the eight newest sessions.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "runtime/session/session_diagnostics.h"

namespace {

namespace fs = std::filesystem;

// Each test runs in a folder of its own, named from the process id and the test's name, and makes
// it the current directory. The tests can then use the relative name "diagnostics" and start
// without files from an earlier run.
class SessionDiagnosticsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("diag_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        previous = fs::current_path();
        fs::current_path(dir);
    }
    // The working directory is restored before the folder is removed, and the switch is unset so
    // that no later test in the process inherits it.
    void TearDown() override {
        fs::current_path(previous);
        ::unsetenv("CORVEX_SESSION_DIAGNOSTICS");
        fs::remove_all(dir);
    }
    fs::path dir, previous;
};

TEST_F(SessionDiagnosticsTest, written_only_with_a_callback_and_the_switch) {
    corvex::RunOptions options{};
    ::setenv("CORVEX_SESSION_DIAGNOSTICS", "1", 1);
    // The switch alone is not enough: without a callback the function returns an empty path.
    EXPECT_EQ(corvex::write_session_diagnostics(options, "exit", 5), "") << "no qualifying callback";
    // The callback hands over its JSON in three pieces, one of them empty. Joined by length they
    // give {"k":1}, which the record must hold under "game".
    options.diagnostics_json = [](corvex::AppendFn append, void* user) {
        append(user, "{\"k\":", 5);
        append(user, "", 0);
        append(user, "1}", 2);
    };
    ::setenv("CORVEX_SESSION_DIAGNOSTICS", "0", 1);
    EXPECT_EQ(corvex::write_session_diagnostics(options, "exit", 5), "");
    EXPECT_FALSE(fs::exists("diagnostics"));

    ::setenv("CORVEX_SESSION_DIAGNOSTICS", "1", 1);
    ::testing::internal::CaptureStderr();
    const std::string path = corvex::write_session_diagnostics(options, "exit", 5);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(path.empty());
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // rfind from position 0 can match only at the start of the text, so this is a prefix test.
    EXPECT_EQ(text.rfind("{\"reason\":\"exit\",\"unix_time\":", 0), 0u) << text;
    EXPECT_NE(text.find(",\"frame\":5,\"touch\":{\"status\":{\"ok\":true,"), std::string::npos) << text;
    EXPECT_NE(text.find("]}},\"game\":{\"k\":1}}\n"), std::string::npos) << text;
    EXPECT_NE(err.find("session diagnostics (exit): " + path), std::string::npos) << err;
}

TEST_F(SessionDiagnosticsTest, keeps_the_eight_newest_session_files) {
    fs::create_directories("diagnostics");
    // Ten old records, session-1000 to session-1009, and the one written below make eleven, so
    // three must go to leave eight.
    for (int i = 0; i < 10; ++i)
        std::ofstream("diagnostics/session-100" + std::to_string(i) + "-0-exit.json") << "{}";
    // Neither of these two names has both the session- prefix and the .json extension, so they
    // must not be counted or deleted.
    std::ofstream("diagnostics/other.json") << "{}";
    std::ofstream("diagnostics/session-1.txt") << "x";
    corvex::RunOptions options{};
    // A callback that appends nothing still counts as a callback, and the file is written.
    options.diagnostics_json = [](corvex::AppendFn, void*) {};
    ::setenv("CORVEX_SESSION_DIAGNOSTICS", "yes", 1);
    ::testing::internal::CaptureStderr();
    const std::string path = corvex::write_session_diagnostics(options, "background", 7);
    ::testing::internal::GetCapturedStderr();
    size_t sessions = 0;
    for (const auto& e : fs::directory_iterator("diagnostics")) {
        const std::string name = e.path().filename().string();
        // The bool adds 0 or 1, with the same two conditions on the name.
        sessions += name.rfind("session-", 0) == 0 && e.path().extension() == ".json";
    }
    EXPECT_EQ(sessions, 8u);
    EXPECT_TRUE(fs::exists(path)) << "the newest is the one just written";
    EXPECT_FALSE(fs::exists("diagnostics/session-1000-0-exit.json"));
    EXPECT_TRUE(fs::exists("diagnostics/other.json"));
    EXPECT_TRUE(fs::exists("diagnostics/session-1.txt"));
}

}  // namespace
