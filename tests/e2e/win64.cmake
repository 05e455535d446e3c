# The browser tests against the page host, with the Windows host run under Wine by scripts/wine-run.
# Only the host is a Windows program: node, Chromium and the stand-in service are the Linux build's
# (QUORVEL_LINUX_BUILD_DIR), and they reach the host over 127.0.0.1. Wine starts once per host, not
# once per test.

set(QUORVEL_LINUX_BUILD_DIR ${PROJECT_SOURCE_DIR}/build CACHE PATH
    "The Linux build whose stand-in service the Windows build's browser tests use")
set(e2e_dir ${CMAKE_CURRENT_LIST_DIR})
file(GLOB e2e_win64_tests RELATIVE ${e2e_dir} CONFIGURE_DEPENDS ${e2e_dir}/host*.test.mjs)

# The hosts run in a Wine session of their own (scripts/wine-run --session): a prefix beside the one
# of the other Windows tests, whose server stays up for the whole run and is ended with it. The
# prefix is made before the tests start, so that its first start does not count towards their time;
# the clean-up ends the session's server and programs even when the run was ended from outside (its
# time limit).
set(e2e_win64_session ${PROJECT_SOURCE_DIR}/scripts/wine-run --session e2e)
add_test(NAME e2e_win64_wine_prefix COMMAND ${e2e_win64_session} true)
set_tests_properties(e2e_win64_wine_prefix PROPERTIES
  LABELS "e2e;win64" FIXTURES_SETUP e2e_win64_wine_prefix TIMEOUT 300)
add_test(NAME e2e_win64_wine_end COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-run --end e2e)
set_tests_properties(e2e_win64_wine_end PROPERTIES
  LABELS "e2e;win64" FIXTURES_CLEANUP e2e_win64_wine_prefix TIMEOUT 60)

set(e2e_win64_env
  QUORVEL_E2E_ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/e2e-artifacts
  QUORVEL_PAGE_HOST=$<TARGET_FILE:quorvel-page-host>
  QUORVEL_PAGE_HOST_RUNNER=${PROJECT_SOURCE_DIR}/scripts/wine-run
  QUORVEL_WIN_STAND_INS=$<TARGET_FILE_DIR:quorvel-stand-in-tasklist>
  QUORVEL_WIN_STAND_IN_INSTALLER=$<TARGET_FILE:quorvel-stand-in-installer>
  QUORVEL_STAND_IN=${QUORVEL_LINUX_BUILD_DIR}/quorvel-stand-in
  QUORVEL_TEST_BIN_DIR=${PROJECT_SOURCE_DIR}/tests/support/bin)
add_test(NAME e2e_host_win64 COMMAND ${e2e_win64_session} ${e2e_dir}/run-e2e.sh host ${e2e_win64_tests})
set_tests_properties(e2e_host_win64 PROPERTIES
  LABELS "e2e;win64"
  FIXTURES_REQUIRED e2e_win64_wine_prefix
  ENVIRONMENT "${e2e_win64_env}"
  # Without the Linux build's stand-in service the suites would only report their skip.
  REQUIRED_FILES ${QUORVEL_LINUX_BUILD_DIR}/quorvel-stand-in
  SKIP_RETURN_CODE 77
  TIMEOUT 600)
