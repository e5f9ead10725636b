#!/bin/sh
# Runs a test program inside a throwaway PostgreSQL cluster made by pg_virtualenv (from
# postgresql-common), which sets PGHOST, PGPORT, PGUSER, PGPASSWORD and PGDATABASE for it
# and removes the cluster afterwards. Skipped (77) where PostgreSQL is not installed.
if ! command -v pg_virtualenv >/dev/null 2>&1; then
    echo "skipped: pg_virtualenv (postgresql-common) is not installed"
    exit 77
fi
if ! ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1; then
    echo "skipped: no PostgreSQL server is installed"
    exit 77
fi
exec pg_virtualenv env TESKAR7_TEST_ENGINE=postgresql "$@"
