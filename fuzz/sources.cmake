# The sources of the OS layer and the core that the harnesses link (found from the linker's
# map); the fuzz build compiles only these, which keeps it short. A harness that fails to
# link after a change names what to add here.
set(RUVO_ONLY_SOURCES
  core/client/boot_state.cpp core/client/json_value.cpp core/client/links.cpp core/client/samp_cfg.cpp
  core/config/endpoints.cpp core/config/log_path.cpp core/config/state.cpp
  core/crash/log_reader.cpp core/crash/scrub.cpp
  core/env/system_proxy.cpp core/env/text_steps.cpp
  core/fault/kinds.cpp
  core/guard/elevation.cpp
  core/http/client.cpp core/http/documents.cpp core/http/ranged.cpp core/http/transport.cpp core/http/urls.cpp
  core/install/installed_record.cpp
  core/log/log.cpp
  core/manifest/manifest_record.cpp core/manifest/safe_path.cpp core/manifest/verify.cpp
  core/news/links.cpp core/news/news_record.cpp core/news/verify.cpp
  core/prefetch/index_record.cpp
  core/query/query.cpp
  core/record/record.cpp core/record/tree.cpp
  core/util/ascii_uppercase.cpp core/util/util.cpp
  os/common/command_line.cpp os/common/fault_hooks.cpp os/common/fs_paths.cpp os/common/fs_queries.cpp
  os/common/io_error.cpp os/common/udp.cpp
  os/posix/env.cpp os/posix/errno_map.cpp os/posix/fs.cpp os/posix/fs_paths.cpp os/posix/kill_self.cpp os/posix/net.cpp
  os/posix/process.cpp os/posix/registry.cpp os/posix/session_facts.cpp os/posix/sha256.cpp
  os/posix/text.cpp os/posix/udp.cpp os/posix/world.cpp)
