/*
 * Reads one Defender setting from four registry places and reduces it to on, audit or off. A 1
 * returns at once, while a 2 is only remembered until the remaining places are checked: 2 under
 * the policy key and 1 under the other still gives on.
 */
#include <array>

#include "env/env.h"
#include "os/registry.h"

namespace ruvo::env {

namespace reg = os::registry;

std::string_view cfa_name(CfaState state) {
  switch (state) {
    case CfaState::on:
      return "on";
    case CfaState::audit:
      return "audit";
    // Leaves the switch for the shared return, which also covers a value outside the enum.
    case CfaState::off:
      break;
  }
  return "off";
}

CfaState controlled_folder_access() {
  constexpr std::array<std::string_view, 2> keys = {
      R"(SOFTWARE\Policies\Microsoft\Windows Defender\Windows Defender Exploit Guard\Controlled Folder Access)",
      R"(SOFTWARE\Microsoft\Windows Defender\Windows Defender Exploit Guard\Controlled Folder Access)"};
  bool audit = false;
  for (const std::string_view key : keys) {
    for (const reg::View view : {reg::View::Wow64_64, reg::View::Wow64_32}) {
      const auto value = reg::get_value(reg::Hive::LocalMachine, view, key, "EnableControlledFolderAccess");
      if (!value || value->type != reg::ValueType::Dword) continue;
      if (value->dword == 1) return CfaState::on;
      if (value->dword == 2) audit = true;
    }
  }
  return audit ? CfaState::audit : CfaState::off;
}

}  // namespace ruvo::env
