// Access tokens of processes, shared by the session facts and the start with another
// process's token.
#pragma once

#include <cstdint>

#include "os/session.h"
#include "os/win32/wide.h"

namespace ruvo::os::win32 {

// OpenProcess and OpenProcessToken with `access`; each step fails on its own.
std::expected<Handle, session::TokenError> open_process_token(std::uint32_t pid, DWORD access);
// The token's elevation and integrity level, each none when it cannot be read.
session::Token read_token(HANDLE token);
// A primary token duplicated from the token of process `pid`, for CreateProcessWithTokenW.
IoResult<Handle> primary_token_of(std::uint32_t pid);

}  // namespace ruvo::os::win32
