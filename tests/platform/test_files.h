#pragma once
// File helpers shared by the platform and front-end tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kwy::testing {

// A new empty folder for the running test, removed with everything in it when this goes away. The
// name is unique, so parallel runs of the same test (other build trees included) never meet.
class TestDir {
  public:
    TestDir() {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = ::testing::TempDir() + info->test_suite_name() + "_" + info->name() + "_XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "cannot create " << name;
        path_ = name;
    }
    ~TestDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The whole file as bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace kwy::testing
