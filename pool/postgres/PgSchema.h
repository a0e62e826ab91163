#pragma once

class PgConnection;

// The version of the chain's tables this server reads and writes.
inline constexpr int PoolSchemaVersion = 3;

// Creates the tables on an empty database, or brings an older schema up to
// PoolSchemaVersion, in one transaction under an advisory lock (rooms that
// start together migrate once). Throws PellixError when the database holds
// a newer schema than this server knows: an older server must not write
// into tables whose meaning has moved on.
// upTo: a lower version, for the tests of a migration.
void EnsurePoolSchema(PgConnection& connection, int upTo = PoolSchemaVersion);

// The version recorded in the database; 0 when it has no pool tables.
int PoolSchemaVersionOf(PgConnection& connection);
