// A gtest fixture that gives each test a fresh simulated Windows install in a
// temporary host folder, removed afterwards.
#pragma once

#include "platform/win32/testing/SimulatedWindows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ocq::win32 {

class SimFixture : public ::testing::Test {
protected:
    // Call again with other options to re-install (the folder is kept).
    void Install(const SimOptions& options = {}) { SimInstall(root_, options); }

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "ocq-win32-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        Install();
    }
    void TearDown() override {
        SimRemove();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::string root_;
};

} // namespace ocq::win32
