#!/bin/sh
# Runs the browser tests with node --test, from this folder.
#   run-e2e.sh install           install playwright-core from the lock file when it is missing or stale
#   run-e2e.sh page FILE...      the page tests
#   run-e2e.sh host FILE...      the tests against quorvel-page-host; when the host is not built they
#                                report their skip and the script exits 77, which ctest shows as skipped
set -eu
cd "$(dirname "$0")"

install_modules() {
  if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund
  fi
}

mode=${1:-}
[ $# -gt 0 ] && shift
case "$mode" in
  install)
    install_modules
    ;;
  page)
    install_modules
    exec node --test "$@"
    ;;
  host)
    install_modules
    if [ -n "${QUORVEL_PAGE_HOST:-}" ] && [ -x "$QUORVEL_PAGE_HOST" ]; then
      exec node --test "$@"
    fi
    node --test "$@"
    echo "skipped: quorvel-page-host is not built"
    exit 77
    ;;
  *)
    echo "usage: run-e2e.sh install | page FILE... | host FILE..." >&2
    exit 2
    ;;
esac
