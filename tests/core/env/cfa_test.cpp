/*
 * Checks how controlled_folder_access sums up one registry value that may stand under the policy
 * key or Defender's own key, in the 64-bit or the 32-bit view. Each test starts with nothing
 * configured, writes through set and reads the combined state.
 */
#include <gtest/gtest.h>

#include "env/env.h"
#include "os/registry.h"
#include "support/world_fixture.h"

namespace ruvo::env {
namespace {

namespace reg = os::registry;

constexpr std::string_view POLICY =
    R"(SOFTWARE\Policies\Microsoft\Windows Defender\Windows Defender Exploit Guard\Controlled Folder Access)";
constexpr std::string_view DEFENDER =
    R"(SOFTWARE\Microsoft\Windows Defender\Windows Defender Exploit Guard\Controlled Folder Access)";

class Cfa : public test::WorldTest {
 protected:
  void set(std::string_view key, reg::View view, reg::Value value) {
    ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, view, key, "EnableControlledFolderAccess", value));
  }
};

TEST_F(Cfa, NothingConfiguredIsOff) {
  EXPECT_EQ(controlled_folder_access(), CfaState::off);
  EXPECT_EQ(cfa_name(CfaState::off), "off");
  EXPECT_EQ(cfa_name(CfaState::on), "on");
  EXPECT_EQ(cfa_name(CfaState::audit), "audit");
}

// The 1 is written to the other key and the other view, so the search must not stop at the first
// value it finds.
TEST_F(Cfa, AOneAnywhereWinsOverAudit) {
  set(POLICY, reg::View::Wow64_64, reg::Value::dw(2));
  EXPECT_EQ(controlled_folder_access(), CfaState::audit);
  set(DEFENDER, reg::View::Wow64_32, reg::Value::dw(1));
  EXPECT_EQ(controlled_folder_access(), CfaState::on);
}

// A string "1" is not a DWORD, and 3 is neither on nor audit.
TEST_F(Cfa, OtherNumbersAndTypesCountAsAbsent) {
  set(POLICY, reg::View::Wow64_32, reg::Value::sz("1"));
  set(DEFENDER, reg::View::Wow64_64, reg::Value::dw(3));
  EXPECT_EQ(controlled_folder_access(), CfaState::off);
}

}  // namespace
}  // namespace ruvo::env
