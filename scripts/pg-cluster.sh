#!/usr/bin/env bash
# Starts or stops a throwaway PostgreSQL cluster on a free loopback port, for tests and the demo.
#
#   scripts/pg-cluster.sh start DIR   creates the cluster in DIR (which must not exist), starts it,
#                                     creates the database "gateway" with the table public.apikeys
#                                     and prints "PORT PASSWORD" (user postgres, host 127.0.0.1).
#   scripts/pg-cluster.sh stop DIR    stops the cluster and deletes DIR.
#   scripts/pg-cluster.sh sql DIR STATEMENT
#                                     runs STATEMENT (one or more SQL statements) in "gateway" of the
#                                     cluster in DIR, stopping at the first error, and prints the rows
#                                     unaligned without headers.
#
# PostgreSQL refuses to run as root, so the server runs as the user postgres.
set -euo pipefail

cmd=${1:?usage: pg-cluster.sh start|stop DIR, or sql DIR STATEMENT}
dir=${2:?usage: pg-cluster.sh start|stop DIR, or sql DIR STATEMENT}

# PostgreSQL 15 is what the servers run; another version serves only when 15 is missing.
if [ -x /usr/lib/postgresql/15/bin/initdb ]; then
  pgbin=/usr/lib/postgresql/15/bin
else
  pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
fi
[ -n "$pgbin" ] || { echo "pg-cluster: PostgreSQL server binaries not found" >&2; exit 1; }

as_postgres() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

case "$cmd" in
start)
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
  chmod 700 "$dir"
  password=$(openssl rand -hex 16)
  printf '%s\n' "$password" > "$dir/.pwfile"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir/.pwfile"; fi
  as_postgres "$pgbin/initdb" -D "$dir/data" -U postgres --pwfile="$dir/.pwfile" \
    --auth-host=scram-sha-256 --auth-local=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; exit 1; }
  rm -f "$dir/.pwfile"
  port=$(free_port)
  as_postgres "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
    -o "-p $port -k $dir -c listen_addresses=127.0.0.1" start >/dev/null \
    || { cat "$dir/server.log" >&2; exit 1; }
  # From here on a failure must not leave a running server behind.
  trap 'as_postgres "$pgbin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true' ERR
  as_postgres "$pgbin/psql" -h "$dir" -p "$port" -U postgres -q -v ON_ERROR_STOP=1 \
    -c 'CREATE DATABASE gateway' >/dev/null
  as_postgres "$pgbin/psql" -h "$dir" -p "$port" -U postgres -d gateway -q -v ON_ERROR_STOP=1 >/dev/null <<'SQL'
CREATE TABLE public.apikeys (
  id               bigserial PRIMARY KEY,
  "accessCount"    bigint      NOT NULL DEFAULT 0,
  "createdAt"      timestamptz NOT NULL DEFAULT now(),
  "createTime"     bigint      NOT NULL DEFAULT 0,
  "isRevoked"      boolean     NOT NULL DEFAULT false,
  "key"            text        NOT NULL,
  "name"           text        NOT NULL UNIQUE,
  "secret"         text        NOT NULL,
  "updatedAt"      timestamptz NOT NULL DEFAULT now(),
  "username"       text        NOT NULL,
  "violationCount" bigint      NOT NULL DEFAULT 0,
  "revokedAt"      bigint
);
SQL
  trap - ERR
  echo "$port" > "$dir/port"
  (umask 077; echo "$password" > "$dir/password")
  echo "$port $password"
  ;;
stop)
  if [ -d "$dir/data" ]; then
    as_postgres "$pgbin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  ;;
sql)
  statement=${3:?usage: pg-cluster.sh sql DIR STATEMENT}
  # Over TCP with the saved password, as the program itself connects. The statement goes in as a
  # script on standard input, so each of several statements runs on its own.
  PGPASSWORD=$(cat "$dir/password") "$pgbin/psql" -h 127.0.0.1 -p "$(cat "$dir/port")" -U postgres \
    -d gateway -q -v ON_ERROR_STOP=1 -At <<<"$statement"
  ;;
*)
  echo "usage: pg-cluster.sh start|stop DIR, or sql DIR STATEMENT" >&2; exit 2 ;;
esac
