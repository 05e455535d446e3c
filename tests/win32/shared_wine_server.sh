#!/usr/bin/env bash
# Starts and ends the Wine server of the prefix that the Windows test programs share, around a test
# run:
#   shared_wine_server.sh start <wine-run> | end
# The program that starts a server hands it its standard streams, and Wine's own programs (services,
# devices) that start with it get them too; they hold them for as long as the server runs, which in a
# run of many programs side by side is to the end of the run. ctest waits for the end of a test's
# output, so it would wait that long for a program that has long ended, and call it a time-out. Made
# here, apart from every test's streams and kept up until the end of the run, they serve every test.
set -euo pipefail

# The prefix scripts/wine-run runs the programs in.
export WINEPREFIX="${QUORVEL_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/wineprefix}"

end_server() {
  wineserver -k 2>/dev/null || true
  wineserver -k9 2>/dev/null || true
}

case "${1:-}" in
  start)
    wine_run=$2
    # A first run makes the prefix. A server that is up already cannot be told to stay up, and may
    # hold a program's streams: it is ended, and a persistent one is started in its place (trying
    # again while the old one lets go of the prefix).
    "$wine_run" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
    end_server
    for _ in $(seq 1 100); do
      if wineserver -p </dev/null >/dev/null 2>&1; then
        # Wine's own programs start with the first program, here with no test's streams.
        exec "$wine_run" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
      fi
      sleep 0.1
    done
    echo "the Wine server of $WINEPREFIX could not be started" >&2
    exit 1
    ;;
  end) end_server ;;
  *)
    echo "usage: shared_wine_server.sh start <wine-run> | end" >&2
    exit 2
    ;;
esac
