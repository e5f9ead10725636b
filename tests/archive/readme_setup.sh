#!/bin/sh
# The shared archive set up exactly as the README says, on a throwaway PostgreSQL cluster
# (run by with_postgresql.sh, which gives the administrator's PGHOST, PGPORT, PGUSER and
# PGPASSWORD): an owner that is an ordinary role, the tables made by the first archive
# command, the lab's role made by the administrator and granted by lab-server.sql, then an
# import and a search as the lab's role. `sudo -u postgres` is the cluster's administrator
# here; a password prompt is a password set by the administrator.
#   readme_setup.sh TESKAR7_CLI SOURCE_DIR
set -eu
cli=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
admin_password=$PGPASSWORD
server="$PGHOST:$PGPORT"

# sudo -u postgres createuser --pwprompt teskar7_owner
createuser teskar7_owner
psql -q -v ON_ERROR_STOP=1 -c "ALTER ROLE teskar7_owner PASSWORD 'owner-test'"
# sudo -u postgres createdb --owner teskar7_owner teskar7
createdb --owner teskar7_owner teskar7

# teskar7-cli archive stats --archive postgresql://teskar7_owner@labserver/teskar7
PGPASSWORD=owner-test "$cli" archive stats \
    --archive "postgresql://teskar7_owner@$server/teskar7?sslmode=disable"
# sudo -u postgres createuser teskar7_lab
createuser teskar7_lab
# psql postgresql://teskar7_owner@labserver/teskar7 -f /usr/share/teskar7/lab-server.sql
PGPASSWORD=owner-test psql -q -v ON_ERROR_STOP=1 \
    "postgresql://teskar7_owner@$server/teskar7?sslmode=disable" \
    -f "$source/packaging/archive/lab-server.sql"
# sudo -u postgres psql -c "ALTER ROLE teskar7_lab PASSWORD '...'"
PGPASSWORD=$admin_password psql -q -v ON_ERROR_STOP=1 -c "ALTER ROLE teskar7_lab PASSWORD 'lab-test'"

# A PC of the lab: an import and a search as the lab's role.
cp "$source/tests/archive/fixtures/v4-lab.db" "$work/lab.db"
lab="postgresql://teskar7_lab@$server/teskar7?sslmode=disable"
PGPASSWORD=lab-test "$cli" archive import --archive "$lab" "$work/lab.db" | tee "$work/import"
grep -q "новых 40" "$work/import"
PGPASSWORD=lab-test "$cli" archive search --archive "$lab" --comment "трещина" --csv >"$work/found"
test "$(wc -l <"$work/found")" -eq 2
# The owner may not have made roles: the setup needed no such right.
test "$(psql -tA -c "SELECT rolsuper OR rolcreaterole FROM pg_roles WHERE rolname = 'teskar7_owner'")" = f
echo "1 passed, 0 failed"
