// A dispatcher whose execution commands sign their receipts with a key file
// of the test's own, named by QZ_SIGNING_KEY_FILE while the test runs.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "command_fixture.hpp"
#include "support/signing_key.hpp"

namespace zorvin::desktop::commands {

class SignedExecutionTest : public DispatcherTest {
  protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        key_ = dir_ / "keys/signing_key.json";
        zorvin::testing::write_key_file(key_);
        ::setenv("QZ_SIGNING_KEY_FILE", key_.c_str(), 1);
        // The application's data folder, where it keeps the keys it signed
        // with, is the test's own.
        ::setenv("XDG_DATA_HOME", (dir_ / "xdg-data").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("QZ_SIGNING_KEY_FILE");
        ::unsetenv("XDG_DATA_HOME");
    }

    std::filesystem::path key_;
};

}  // namespace zorvin::desktop::commands
