# The browser tests against the page host, with the Windows host run under Wine by scripts/wine-run.
# Only the host is a Windows program: node, Chromium and the stand-in service are the Linux build's
# (QUORVEL_LINUX_BUILD_DIR), and they reach the host over 127.0.0.1. Wine starts once per host, not
# once per test.

set(QUORVEL_LINUX_BUILD_DIR ${PROJECT_SOURCE_DIR}/build CACHE PATH
    "The Linux build whose stand-in service the Windows build's browser tests use")
set(e2e_dir ${CMAKE_CURRENT_LIST_DIR})
file(GLOB e2e_win64_tests RELATIVE ${e2e_dir} CONFIGURE_DEPENDS ${e2e_dir}/host*.test.mjs)

# The Wine prefix is made before the first host starts, so that its first start is as quick as the
# others.
add_test(NAME e2e_win64_wine_prefix COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-run cmd.exe /c exit 0)
set_tests_properties(e2e_win64_wine_prefix PROPERTIES
  LABELS "e2e;win64" FIXTURES_SETUP e2e_win64_wine_prefix TIMEOUT 300)

set(e2e_win64_env
  QUORVEL_E2E_ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/e2e-artifacts
  QUORVEL_PAGE_HOST=$<TARGET_FILE:quorvel-page-host>
  QUORVEL_PAGE_HOST_RUNNER=${PROJECT_SOURCE_DIR}/scripts/wine-run
  QUORVEL_WIN_STAND_INS=$<TARGET_FILE_DIR:quorvel-stand-in-tasklist>
  QUORVEL_WIN_STAND_IN_INSTALLER=$<TARGET_FILE:quorvel-stand-in-installer>
  QUORVEL_STAND_IN=${QUORVEL_LINUX_BUILD_DIR}/quorvel-stand-in
  QUORVEL_TEST_BIN_DIR=${PROJECT_SOURCE_DIR}/tests/support/bin)
add_test(NAME e2e_host_win64 COMMAND ${e2e_dir}/run-e2e.sh host ${e2e_win64_tests})
# Run by hand with `ctest -L wine-e2e`, not in the Windows leg: with several hosts started and stopped
# in one prefix, Wine 8's server sometimes stays at full load and a host never ends, so the run waits
# for its time limit (seen in 2 of 7 runs). Its own label keeps it out of `-L win64`.
set_tests_properties(e2e_host_win64 PROPERTIES
  LABELS "wine-e2e"
  FIXTURES_REQUIRED e2e_win64_wine_prefix
  ENVIRONMENT "${e2e_win64_env}"
  # Without the Linux build's stand-in service the suites would only report their skip.
  REQUIRED_FILES ${QUORVEL_LINUX_BUILD_DIR}/quorvel-stand-in
  SKIP_RETURN_CODE 77
  TIMEOUT 600)
