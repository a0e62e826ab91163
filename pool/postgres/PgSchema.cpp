#include "pool/postgres/PgSchema.h"
#include "common/PellixError.h"
#include "pool/postgres/PgConnection.h"

#include <QString>

namespace {

// Any number the chain's servers agree on: the lock that serialises migrations.
constexpr qint64 MigrationLock = 0x50656c6c6978;   // "Pellix"

// Version 1: the pools, their leases and the rooms.
//
// A lease is a row of cdkey_leases or account_leases; their primary keys make
// a second lease of one key or account impossible whatever the rooms do at
// the same moment. The "leased" flags on the pool rows only serve the
// partial indexes that find a free entry quickly (triggers keep the keys'
// flags, the functions and the store the accounts'); the picks test the lease
// tables as well, and each server puts drifted flags right when it connects.
//
// CD-key leases are named by the scrambled key, not by the pool row: a key
// stored in two pools is leased once for both, as in a room's List.ini. An
// account lease's time is the client's lease time (List.ini's ID_UseTime):
// a client holds one account at a time, and the time-out judges by it.
//
// The hot path is kept short, since every room leases at once: leases name
// their room and account without foreign keys (rooms are never removed; the
// store deletes an account's lease with the account), a room adds up its
// changes on its own row only when it marks itself alive (the other consoles
// look at the sum to know when to reload), and a lease touches few enough
// tables and indexes for the server's fast lock path. The functions keep the planner on the indexes:
// their plans are cached per connection, and a plan made while a lease table
// was nearly empty would otherwise scan the whole table once it is full. For
// the same reason the picks look a candidate's lease up one at a time
// ("OFFSET 0" keeps the planner from turning the check into a join that
// reads every lease).
const char* const SchemaV1 = R"SQL(
CREATE TABLE rooms (
    id serial PRIMARY KEY,
    name text NOT NULL UNIQUE,
    last_alive timestamptz,
    changes bigint NOT NULL DEFAULT 0
);

-- Entries are ordered by a position from one sequence: the order in which
-- they were added, as in a section of List.ini.
CREATE SEQUENCE entry_order;

CREATE TABLE pools (
    id serial PRIMARY KEY,
    name text NOT NULL,
    name_key text NOT NULL UNIQUE,
    kind text NOT NULL CHECK (kind IN ('cdkey', 'account')),
    first_position bigint NOT NULL DEFAULT nextval('entry_order')   -- below every entry of the pool
);

CREATE TABLE cdkeys (
    id bigserial PRIMARY KEY,
    pool_id integer NOT NULL REFERENCES pools ON DELETE CASCADE,
    entry_name text NOT NULL,
    enabled boolean NOT NULL,
    well_formed boolean NOT NULL,
    leased boolean NOT NULL DEFAULT false,
    position bigint NOT NULL DEFAULT nextval('entry_order'),
    UNIQUE (pool_id, entry_name)
);
CREATE INDEX cdkeys_free ON cdkeys (pool_id, position) WHERE enabled AND well_formed AND NOT leased;
CREATE INDEX cdkeys_name ON cdkeys (entry_name);

CREATE TABLE accounts (
    id bigserial PRIMARY KEY,
    pool_id integer NOT NULL REFERENCES pools ON DELETE CASCADE,
    entry_name text NOT NULL,
    password text NOT NULL,
    leased boolean NOT NULL DEFAULT false,
    position bigint NOT NULL DEFAULT nextval('entry_order'),
    UNIQUE (pool_id, entry_name)
);
CREATE INDEX accounts_free ON accounts (pool_id, position) WHERE NOT leased;

CREATE TABLE cdkey_leases (
    entry_name text PRIMARY KEY,
    pool_id integer,
    room_id integer NOT NULL,
    ip text NOT NULL,
    leased_at timestamptz NOT NULL,
    token bigint
);
CREATE INDEX cdkey_leases_client ON cdkey_leases (room_id, ip);

CREATE TABLE account_leases (
    account_id bigint PRIMARY KEY,
    room_id integer NOT NULL,
    ip text NOT NULL,
    leased_at timestamptz NOT NULL,
    token bigint
);
CREATE INDEX account_leases_client ON account_leases (room_id, ip);

-- The key a room leased last from each pool (List.ini's <pool>_LastUseCdkey).
CREATE TABLE last_use (
    room_id integer NOT NULL,
    pool_id integer NOT NULL REFERENCES pools ON DELETE CASCADE,
    entry_name text NOT NULL,
    ip text NOT NULL,
    PRIMARY KEY (room_id, pool_id)
);

CREATE FUNCTION cdkey_lease_flag() RETURNS trigger LANGUAGE plpgsql SET enable_seqscan = off AS $$
BEGIN
    IF TG_OP = 'INSERT' THEN
        UPDATE cdkeys SET leased = true WHERE entry_name = NEW.entry_name AND NOT leased;
    ELSE
        UPDATE cdkeys SET leased = false WHERE entry_name = OLD.entry_name AND leased;
    END IF;
    RETURN NULL;
END $$;
CREATE TRIGGER cdkey_lease_flag AFTER INSERT OR DELETE ON cdkey_leases
    FOR EACH ROW EXECUTE FUNCTION cdkey_lease_flag();

CREATE FUNCTION cdkey_new_flag() RETURNS trigger LANGUAGE plpgsql SET enable_seqscan = off AS $$
BEGIN
    NEW.leased := EXISTS (SELECT 1 FROM cdkey_leases l WHERE l.entry_name = NEW.entry_name);
    RETURN NEW;
END $$;
CREATE TRIGGER cdkey_new_flag BEFORE INSERT ON cdkeys
    FOR EACH ROW EXECUTE FUNCTION cdkey_new_flag();


-- Every lease of a client of a room ends; with p_before, only those that
-- began by then (a release asked for while the database was away must not
-- end a lease the client took since).
-- Rows: ('release', 'cdkey' | 'account', pool name, entry name, NULL).
CREATE FUNCTION pellix_release_client(p_room integer, p_ip text, p_before timestamptz DEFAULT NULL)
RETURNS TABLE (action text, kind text, pool text, entry_name text, secret text)
LANGUAGE plpgsql SET enable_seqscan = off AS $$
#variable_conflict use_column
BEGIN
    RETURN QUERY
        WITH gone AS (
            DELETE FROM cdkey_leases l WHERE l.room_id = p_room AND l.ip = p_ip
               AND (p_before IS NULL OR l.leased_at <= p_before)
            RETURNING l.entry_name, l.pool_id, l.leased_at)
        SELECT 'release'::text, 'cdkey'::text, p.name, gone.entry_name, NULL::text
          FROM gone LEFT JOIN pools p ON p.id = gone.pool_id
         ORDER BY gone.leased_at, gone.entry_name;
    RETURN QUERY
        WITH gone AS (
            DELETE FROM account_leases l WHERE l.room_id = p_room AND l.ip = p_ip
               AND (p_before IS NULL OR l.leased_at <= p_before)
            RETURNING l.account_id, l.leased_at),
        freed AS (
            UPDATE accounts a SET leased = false FROM gone WHERE a.id = gone.account_id
            RETURNING a.entry_name, a.pool_id, gone.leased_at)
        SELECT 'release'::text, 'account'::text, p.name, freed.entry_name, NULL::text
          FROM freed JOIN pools p ON p.id = freed.pool_id
         ORDER BY freed.leased_at;
END $$;

-- The first free account of the pool (in the order it was added), leased to
-- the client after its other leases of this room ended. Nothing when none is
-- free; then the client keeps what it holds.
--
-- One room at a time picks from the front of a pool (a transaction-level
-- advisory lock says whose turn it is); a room that finds another at the
-- front at that moment takes a free account from a place drawn at random.
-- When a hundred rooms all started at the front, each pick stepped over the
-- others' picks and the versions their leases left behind, and that cost
-- more than the lease. A room alone, or a quiet chain, always gets the
-- first free account.
CREATE FUNCTION pellix_lease_account(p_room integer, p_ip text, p_pool text, p_at timestamptz, p_token bigint)
RETURNS TABLE (action text, kind text, pool text, entry_name text, secret text)
LANGUAGE plpgsql SET enable_seqscan = off AS $$
#variable_conflict use_column
DECLARE
    v_pool pools%ROWTYPE;
    v_account accounts%ROWTYPE;
    v_from bigint;
    v_last bigint;
BEGIN
    SELECT * INTO v_pool FROM pools p WHERE p.name_key = p_pool AND p.kind = 'account';
    IF NOT FOUND THEN
        RETURN;
    END IF;
    IF pg_try_advisory_xact_lock(1348825964, v_pool.id) THEN
        SELECT * INTO v_account FROM accounts a
         WHERE a.pool_id = v_pool.id AND NOT a.leased
           AND NOT EXISTS (SELECT 1 FROM account_leases l WHERE l.account_id = a.id OFFSET 0)
         ORDER BY a.position
         LIMIT 1
         FOR UPDATE SKIP LOCKED;
    END IF;
    IF v_account.id IS NULL THEN
        SELECT max(a.position) INTO v_last FROM accounts a WHERE a.pool_id = v_pool.id AND NOT a.leased;
        IF v_last IS NULL THEN
            RETURN;
        END IF;
        v_from := v_pool.first_position + floor(random() * (v_last - v_pool.first_position + 1))::bigint;
        SELECT * INTO v_account FROM accounts a
         WHERE a.pool_id = v_pool.id AND NOT a.leased AND a.position >= v_from
           AND NOT EXISTS (SELECT 1 FROM account_leases l WHERE l.account_id = a.id OFFSET 0)
         ORDER BY a.position
         LIMIT 1
         FOR UPDATE SKIP LOCKED;
        IF NOT FOUND THEN
            SELECT * INTO v_account FROM accounts a
             WHERE a.pool_id = v_pool.id AND NOT a.leased AND a.position < v_from
               AND NOT EXISTS (SELECT 1 FROM account_leases l WHERE l.account_id = a.id OFFSET 0)
             ORDER BY a.position DESC
             LIMIT 1
             FOR UPDATE SKIP LOCKED;
        END IF;
        IF NOT FOUND THEN
            RETURN;
        END IF;
    END IF;
    RETURN QUERY SELECT * FROM pellix_release_client(p_room, p_ip);
    INSERT INTO account_leases (account_id, room_id, ip, leased_at, token)
        VALUES (v_account.id, p_room, p_ip, p_at, p_token);
    UPDATE accounts SET leased = true WHERE id = v_account.id;
    RETURN QUERY SELECT 'lease'::text, 'account'::text, v_pool.name, v_account.entry_name, v_account.password;
END $$;

-- A usable key of the pool (enabled, of a valid form, free), at random or
-- the first in the order the keys were added (one room at a time at the
-- front, as for accounts); never p_not.
CREATE FUNCTION pellix_pick_cdkey(p_pool integer, p_random boolean, p_not text)
RETURNS text LANGUAGE plpgsql SET enable_seqscan = off AS $$
DECLARE
    v_name text;
    v_from bigint;
    v_last bigint;
BEGIN
    IF p_random THEN
        SELECT k.entry_name INTO v_name FROM cdkeys k
         WHERE k.pool_id = p_pool AND k.enabled AND k.well_formed AND NOT k.leased
           AND k.entry_name IS DISTINCT FROM p_not
           AND NOT EXISTS (SELECT 1 FROM cdkey_leases l WHERE l.entry_name = k.entry_name OFFSET 0)
         ORDER BY random()
         LIMIT 1
         FOR UPDATE SKIP LOCKED;
        RETURN v_name;
    END IF;
    IF pg_try_advisory_xact_lock(1348825964, p_pool) THEN
        SELECT k.entry_name INTO v_name FROM cdkeys k
         WHERE k.pool_id = p_pool AND k.enabled AND k.well_formed AND NOT k.leased
           AND k.entry_name IS DISTINCT FROM p_not
           AND NOT EXISTS (SELECT 1 FROM cdkey_leases l WHERE l.entry_name = k.entry_name OFFSET 0)
         ORDER BY k.position
         LIMIT 1
         FOR UPDATE SKIP LOCKED;
        IF v_name IS NOT NULL THEN
            RETURN v_name;
        END IF;
    END IF;
    SELECT max(k.position) INTO v_last FROM cdkeys k
     WHERE k.pool_id = p_pool AND k.enabled AND k.well_formed AND NOT k.leased;
    IF v_last IS NULL THEN
        RETURN NULL;
    END IF;
    SELECT p.first_position + floor(random() * (v_last - p.first_position + 1))::bigint INTO v_from
      FROM pools p WHERE p.id = p_pool;
    SELECT k.entry_name INTO v_name FROM cdkeys k
     WHERE k.pool_id = p_pool AND k.enabled AND k.well_formed AND NOT k.leased AND k.position >= v_from
       AND k.entry_name IS DISTINCT FROM p_not
       AND NOT EXISTS (SELECT 1 FROM cdkey_leases l WHERE l.entry_name = k.entry_name OFFSET 0)
     ORDER BY k.position
     LIMIT 1
     FOR UPDATE SKIP LOCKED;
    IF v_name IS NULL THEN
        SELECT k.entry_name INTO v_name FROM cdkeys k
         WHERE k.pool_id = p_pool AND k.enabled AND k.well_formed AND NOT k.leased AND k.position < v_from
           AND k.entry_name IS DISTINCT FROM p_not
           AND NOT EXISTS (SELECT 1 FROM cdkey_leases l WHERE l.entry_name = k.entry_name OFFSET 0)
         ORDER BY k.position DESC
         LIMIT 1
         FOR UPDATE SKIP LOCKED;
    END IF;
    RETURN v_name;
END $$;

-- A base key and an expansion key for the client, or nothing: a lone base
-- key is never leased. With p_release (Warcraft III) the client's other
-- leases of this room end first, whether or not a pair is found.
CREATE FUNCTION pellix_lease_pair(p_room integer, p_ip text, p_base text, p_exp text,
                                  p_release boolean, p_random boolean, p_at timestamptz, p_token bigint)
RETURNS TABLE (action text, kind text, pool text, entry_name text, secret text)
LANGUAGE plpgsql SET enable_seqscan = off AS $$
#variable_conflict use_column
DECLARE
    v_base_pool pools%ROWTYPE;
    v_exp_pool pools%ROWTYPE;
    v_base text;
    v_exp text;
BEGIN
    IF p_release THEN
        RETURN QUERY SELECT * FROM pellix_release_client(p_room, p_ip);
    END IF;
    SELECT * INTO v_base_pool FROM pools p WHERE p.name_key = p_base AND p.kind = 'cdkey';
    IF NOT FOUND THEN
        RETURN;
    END IF;
    SELECT * INTO v_exp_pool FROM pools p WHERE p.name_key = p_exp AND p.kind = 'cdkey';
    IF NOT FOUND THEN
        RETURN;
    END IF;
    v_base := pellix_pick_cdkey(v_base_pool.id, p_random, NULL);
    IF v_base IS NULL THEN
        RETURN;
    END IF;
    v_exp := pellix_pick_cdkey(v_exp_pool.id, p_random, v_base);
    IF v_exp IS NULL THEN
        RETURN;
    END IF;
    INSERT INTO cdkey_leases (entry_name, pool_id, room_id, ip, leased_at, token) VALUES
        (v_base, v_base_pool.id, p_room, p_ip, p_at, p_token),
        (v_exp, v_exp_pool.id, p_room, p_ip, p_at, p_token);
    INSERT INTO last_use (room_id, pool_id, entry_name, ip) VALUES
        (p_room, v_base_pool.id, v_base, p_ip),
        (p_room, v_exp_pool.id, v_exp, p_ip)
        ON CONFLICT (room_id, pool_id) DO UPDATE SET entry_name = EXCLUDED.entry_name, ip = EXCLUDED.ip;
    RETURN QUERY VALUES ('lease'::text, 'cdkey'::text, v_base_pool.name, v_base, NULL::text),
                        ('lease'::text, 'cdkey'::text, v_exp_pool.name, v_exp, NULL::text);
END $$;
)SQL";

// Version 2: whose turn it is to pick from the front of a pool is keyed by
// the schema as well as the pool. Pools in two schemas of one database (a
// chain's test set-up, each test's own schema) have the same pool ids, and
// a lock keyed by the id alone made one schema's rooms wait their turn for
// the other's. The two picking functions are the same as in version 1 but
// for the lock.
const char* const SchemaV2 = R"SQL(
CREATE OR REPLACE FUNCTION pellix_pick_lock(p_pool integer) RETURNS boolean LANGUAGE sql AS $$
    SELECT pg_try_advisory_xact_lock(hashtextextended(current_schema() || '/' || p_pool, 1348825964))
$$;

CREATE OR REPLACE FUNCTION pellix_lease_account(p_room integer, p_ip text, p_pool text, p_at timestamptz, p_token bigint)
RETURNS TABLE (action text, kind text, pool text, entry_name text, secret text)
LANGUAGE plpgsql SET enable_seqscan = off AS $$
#variable_conflict use_column
DECLARE
    v_pool pools%ROWTYPE;
    v_account accounts%ROWTYPE;
    v_from bigint;
    v_last bigint;
BEGIN
    SELECT * INTO v_pool FROM pools p WHERE p.name_key = p_pool AND p.kind = 'account';
    IF NOT FOUND THEN
        RETURN;
    END IF;
    IF pellix_pick_lock(v_pool.id) THEN
        SELECT * INTO v_account FROM accounts a
         WHERE a.pool_id = v_pool.id AND NOT a.leased
           AND NOT EXISTS (SELECT 1 FROM account_leases l WHERE l.account_id = a.id OFFSET 0)
         ORDER BY a.position
         LIMIT 1
         FOR UPDATE SKIP LOCKED;
    END IF;
    IF v_account.id IS NULL THEN
        SELECT max(a.position) INTO v_last FROM accounts a WHERE a.pool_id = v_pool.id AND NOT a.leased;
        IF v_last IS NULL THEN
            RETURN;
        END IF;
        v_from := v_pool.first_position + floor(random() * (v_last - v_pool.first_position + 1))::bigint;
        SELECT * INTO v_account FROM accounts a
         WHERE a.pool_id = v_pool.id AND NOT a.leased AND a.position >= v_from
           AND NOT EXISTS (SELECT 1 FROM account_leases l WHERE l.account_id = a.id OFFSET 0)
         ORDER BY a.position
         LIMIT 1
         FOR UPDATE SKIP LOCKED;
        IF NOT FOUND THEN
            SELECT * INTO v_account FROM accounts a
             WHERE a.pool_id = v_pool.id AND NOT a.leased AND a.position < v_from
               AND NOT EXISTS (SELECT 1 FROM account_leases l WHERE l.account_id = a.id OFFSET 0)
             ORDER BY a.position DESC
             LIMIT 1
             FOR UPDATE SKIP LOCKED;
        END IF;
        IF NOT FOUND THEN
            RETURN;
        END IF;
    END IF;
    RETURN QUERY SELECT * FROM pellix_release_client(p_room, p_ip);
    INSERT INTO account_leases (account_id, room_id, ip, leased_at, token)
        VALUES (v_account.id, p_room, p_ip, p_at, p_token);
    UPDATE accounts SET leased = true WHERE id = v_account.id;
    RETURN QUERY SELECT 'lease'::text, 'account'::text, v_pool.name, v_account.entry_name, v_account.password;
END $$;

-- A usable key of the pool (enabled, of a valid form, free), at random or
-- the first in the order the keys were added (one room at a time at the
-- front, as for accounts); never p_not.
CREATE OR REPLACE FUNCTION pellix_pick_cdkey(p_pool integer, p_random boolean, p_not text)
RETURNS text LANGUAGE plpgsql SET enable_seqscan = off AS $$
DECLARE
    v_name text;
    v_from bigint;
    v_last bigint;
BEGIN
    IF p_random THEN
        SELECT k.entry_name INTO v_name FROM cdkeys k
         WHERE k.pool_id = p_pool AND k.enabled AND k.well_formed AND NOT k.leased
           AND k.entry_name IS DISTINCT FROM p_not
           AND NOT EXISTS (SELECT 1 FROM cdkey_leases l WHERE l.entry_name = k.entry_name OFFSET 0)
         ORDER BY random()
         LIMIT 1
         FOR UPDATE SKIP LOCKED;
        RETURN v_name;
    END IF;
    IF pellix_pick_lock(p_pool) THEN
        SELECT k.entry_name INTO v_name FROM cdkeys k
         WHERE k.pool_id = p_pool AND k.enabled AND k.well_formed AND NOT k.leased
           AND k.entry_name IS DISTINCT FROM p_not
           AND NOT EXISTS (SELECT 1 FROM cdkey_leases l WHERE l.entry_name = k.entry_name OFFSET 0)
         ORDER BY k.position
         LIMIT 1
         FOR UPDATE SKIP LOCKED;
        IF v_name IS NOT NULL THEN
            RETURN v_name;
        END IF;
    END IF;
    SELECT max(k.position) INTO v_last FROM cdkeys k
     WHERE k.pool_id = p_pool AND k.enabled AND k.well_formed AND NOT k.leased;
    IF v_last IS NULL THEN
        RETURN NULL;
    END IF;
    SELECT p.first_position + floor(random() * (v_last - p.first_position + 1))::bigint INTO v_from
      FROM pools p WHERE p.id = p_pool;
    SELECT k.entry_name INTO v_name FROM cdkeys k
     WHERE k.pool_id = p_pool AND k.enabled AND k.well_formed AND NOT k.leased AND k.position >= v_from
       AND k.entry_name IS DISTINCT FROM p_not
       AND NOT EXISTS (SELECT 1 FROM cdkey_leases l WHERE l.entry_name = k.entry_name OFFSET 0)
     ORDER BY k.position
     LIMIT 1
     FOR UPDATE SKIP LOCKED;
    IF v_name IS NULL THEN
        SELECT k.entry_name INTO v_name FROM cdkeys k
         WHERE k.pool_id = p_pool AND k.enabled AND k.well_formed AND NOT k.leased AND k.position < v_from
           AND k.entry_name IS DISTINCT FROM p_not
           AND NOT EXISTS (SELECT 1 FROM cdkey_leases l WHERE l.entry_name = k.entry_name OFFSET 0)
         ORDER BY k.position DESC
         LIMIT 1
         FOR UPDATE SKIP LOCKED;
    END IF;
    RETURN v_name;
END $$;
)SQL";

// Version 3: the pair limit (max_pairs_per_pc) is counted in the lease's own
// transaction and for the asking room only: rooms reuse the same private
// addresses, so a count by address alone held a PC to the pairs of another
// room's PC. At the limit the one row returned is ('limit', 'cdkey', the
// base pool, the count held, NULL) and nothing is leased. The version 2
// function stays for servers of the chain not updated yet.
const char* const SchemaV3 = R"SQL(
CREATE FUNCTION pellix_lease_pair(p_room integer, p_ip text, p_base text, p_exp text,
                                  p_release boolean, p_random boolean, p_at timestamptz, p_token bigint,
                                  p_max_pairs integer)
RETURNS TABLE (action text, kind text, pool text, entry_name text, secret text)
LANGUAGE plpgsql SET enable_seqscan = off AS $$
#variable_conflict use_column
DECLARE
    v_base_pool pools%ROWTYPE;
    v_held bigint;
BEGIN
    IF p_max_pairs > 0 AND NOT p_release THEN
        SELECT * INTO v_base_pool FROM pools p WHERE p.name_key = p_base AND p.kind = 'cdkey';
        IF FOUND THEN
            SELECT count(*) INTO v_held FROM cdkey_leases l
             WHERE l.room_id = p_room AND l.ip = p_ip AND l.pool_id = v_base_pool.id;
            IF v_held >= p_max_pairs THEN
                RETURN QUERY VALUES ('limit'::text, 'cdkey'::text, v_base_pool.name, v_held::text, NULL::text);
                RETURN;
            END IF;
        END IF;
    END IF;
    RETURN QUERY SELECT * FROM pellix_lease_pair(p_room, p_ip, p_base, p_exp, p_release, p_random, p_at, p_token);
END $$;
)SQL";

struct Migration {
    int version;
    const char* sql;
};

const Migration Migrations[] = {
    {1, SchemaV1},
    {2, SchemaV2},
    {3, SchemaV3},
};

} // namespace

int PoolSchemaVersionOf(PgConnection& connection)
{
    PgResult exists = connection.exec("SELECT to_regclass('schema_version') IS NOT NULL");
    if (!exists.flag(0, 0))
        return 0;
    PgResult version = connection.exec("SELECT coalesce(max(version), 0) FROM schema_version");
    return int(version.number(0, 0));
}

void EnsurePoolSchema(PgConnection& connection, int upTo)
{
    connection.transaction([&] {
        connection.exec("SELECT pg_advisory_xact_lock($1)", {qint64(MigrationLock)});
        connection.exec("CREATE TABLE IF NOT EXISTS schema_version ("
                        " version integer PRIMARY KEY,"
                        " applied_at timestamptz NOT NULL DEFAULT now())");
        const int current = PoolSchemaVersionOf(connection);
        if (current > PoolSchemaVersion)
            throw PellixError(QStringLiteral("the database holds pool schema version %1; this server knows "
                                             "version %2 and needs an update first")
                                  .arg(current)
                                  .arg(PoolSchemaVersion));
        for (const Migration& m : Migrations) {
            if (m.version <= current || m.version > upTo)
                continue;
            connection.execScript(QString::fromUtf8(m.sql), 60000);
            connection.exec("INSERT INTO schema_version (version) VALUES ($1)", {m.version});
        }
    });
}
