#include "server/backup.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TSqliteClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using TSqlite = std::unique_ptr<sqlite3, TSqliteClose>;

TSqlite Open(const std::string& path, int flags)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    TSqlite db(raw);
    if (rc != SQLITE_OK)
        throw EBackupFailed("cannot open " + path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    // A writer holding its lock for a moment is waited for, not failed on.
    sqlite3_busy_timeout(raw, 10000);
    return db;
}

/// The file `path` created empty with `mode` exactly (whatever the umask), or a throw.
void CreateWithMode(const std::string& path, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        throw EBackupFailed("cannot create " + path + ": " + std::strerror(errno));
    const bool ok = ::fchmod(fd, mode) == 0;
    ::close(fd);
    if (!ok)
        throw EBackupFailed("cannot set the mode of " + path + ": " + std::strerror(errno));
}

/// Removes a file and the journal files SQLite may have left beside it.
void RemoveCopy(const std::string& path)
{
    std::error_code ec;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        std::filesystem::remove(path + suffix, ec);
}

}  // namespace

int BackupSqlite(const std::string& source, const std::string& target)
{
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0)
        throw EBackupFailed("the database " + source + " does not exist");
    std::error_code ec;
    if (std::filesystem::exists(target, ec))
        throw EBackupFailed(target + " exists already: name a new file");
    // Written beside the target under another name, renamed once checked.
    const std::string partial = target + ".partial";
    RemoveCopy(partial);
    const mode_t mode = st.st_mode & 0666;
    CreateWithMode(partial, mode);
    int pages = 0;
    try {
        TSqlite from = Open(source, SQLITE_OPEN_READONLY);
        TSqlite to = Open(partial, SQLITE_OPEN_READWRITE);
        sqlite3_backup* backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
        if (!backup)
            throw EBackupFailed(std::string("cannot start the copy: ") + sqlite3_errmsg(to.get()));
        // All pages in one step: one read transaction, so one consistent snapshot.
        int rc = SQLITE_OK;
        for (int attempt = 0; attempt < 100; ++attempt) {
            rc = sqlite3_backup_step(backup, -1);
            if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
                break;
            sqlite3_sleep(100);
        }
        pages = sqlite3_backup_pagecount(backup);
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE)
            throw EBackupFailed(std::string("the copy failed: ") + sqlite3_errstr(rc));
        // The copy is checked as a whole before it takes its name.
        sqlite3_stmt* check = nullptr;
        if (sqlite3_prepare_v2(to.get(), "PRAGMA integrity_check", -1, &check, nullptr) != SQLITE_OK)
            throw EBackupFailed(std::string("cannot check the copy: ") + sqlite3_errmsg(to.get()));
        std::string verdict;
        while (sqlite3_step(check) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
            verdict += (verdict.empty() ? "" : "; ") + std::string(text ? text : "");
        }
        sqlite3_finalize(check);
        if (verdict != "ok")
            throw EBackupFailed("the copy is damaged: " + verdict);
        // The copy stands alone: its pages back in the file, no WAL beside it.
        if (sqlite3_exec(to.get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw EBackupFailed(std::string("cannot close the copy's journal: ") + sqlite3_errmsg(to.get()));
    } catch (...) {
        RemoveCopy(partial);
        throw;
    }
    // link() does not replace: a file made meanwhile under the target's name stays.
    if (::link(partial.c_str(), target.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        RemoveCopy(partial);
        throw EBackupFailed("cannot name the copy " + target + ": " + why);
    }
    RemoveCopy(partial);
    return pages;
}

std::string PostgresBackupHelp(const std::string& uri)
{
    return "PostgreSQL databases are copied with pg_dump, consistent while the servers write:\n"
           "  pg_dump --format=custom --file=FILE '" +
           uri +
           "'\n"
           "(password from PGPASSWORD or ~/.pgpass). To restore: stop the servers, then\n"
           "  pg_restore --clean --if-exists --no-owner --dbname='" +
           uri +
           "' FILE\n"
           "and start them again.\n";
}
