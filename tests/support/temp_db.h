#pragma once
// Test fixtures: a throw-away folder, and a SQLite database file in a folder of its
// own, under the system's temporary folder (TMPDIR, or /tmp). Each is removed with
// everything in it (the database's -wal and -shm files, whatever the test wrote
// beside it) when the object goes.
//
//   TTempDb db;                          // DIR/test.db, not created yet
//   OpenDbPool(db.Uri());                // "sqlite:DIR/test.db"
//   TTempDb demo("demo.db");
//   demo.Path("copy.db");                // DIR/copy.db, beside the database
//   TTempDir dir("ger17900-e2e");        // DIR is ger17900-e2e-XXXXXX

#include <string>

class TTempDir {
public:
    /// Makes a fresh folder PREFIX-XXXXXX; throws std::runtime_error when it cannot.
    explicit TTempDir(const std::string& prefix = "ger17900-tmp");
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    /// The folder.
    const std::string& Dir() const { return m_dir; }
    /// The path of name in the folder.
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
};

class TTempDb : public TTempDir {
public:
    /// The database file name in a fresh folder; the file is left to the test (or
    /// to the library that opens it) to create.
    explicit TTempDb(const std::string& name = "test.db");

    /// The database file.
    const std::string& File() const { return m_file; }
    /// The file as a --db argument or pool address: "sqlite:" + File().
    std::string Uri() const { return "sqlite:" + m_file; }

private:
    std::string m_file;
};
