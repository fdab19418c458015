#pragma once
// A copy of a SQLite database taken while servers write to it: SQLite's online backup
// reads one consistent snapshot (in WAL mode, writers go on meanwhile), the copy is
// made with the mode of the database (never more readable than it), checked with
// PRAGMA integrity_check and only then moved to its name. PostgreSQL databases are
// backed up with pg_dump, which BackupHelp tells how.

#include <stdexcept>
#include <string>

/// Thrown when the copy could not be made; nothing is left at `target`.
struct EBackupFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Copies the SQLite file `source` to `target` (which must not exist yet); answers
/// the number of pages copied.
int BackupSqlite(const std::string& source, const std::string& target);

/// How to back up and restore a PostgreSQL database given as `uri`.
std::string PostgresBackupHelp(const std::string& uri);
