#pragma once
// Test fixture: throw-away Firebird databases opened by Firebird's embedded engine
// (no server), in a temporary folder removed when the test process ends. The
// engine's lock files go to that folder too (FIREBIRD_LOCK), so parallel test
// processes do not meet.
//
//   TFirebirdDb& fb = TFirebirdDb::Shared();
//   if (!fb.Available()) GTEST_SKIP() << fb.Reason();
//   std::string file = fb.CreateDatabase("lookups");   // fresh, empty, UTF8

#include <string>

class TFirebirdDb {
public:
    /// The one fixture of this process; the first call sets FIREBIRD_LOCK.
    static TFirebirdDb& Shared();
    ~TFirebirdDb();
    TFirebirdDb(const TFirebirdDb&) = delete;
    TFirebirdDb& operator=(const TFirebirdDb&) = delete;

    /// False when the tools or the embedded engine are missing here.
    bool Available() const { return m_available; }
    const std::string& Reason() const { return m_reason; }
    /// Creates an empty database `name` (letters, digits and _ only) with the default
    /// character set UTF8 and answers its file path; user SYSDBA, no password needed
    /// by the embedded engine. Throws std::runtime_error with isql's output on failure.
    std::string CreateDatabase(const std::string& name);

private:
    TFirebirdDb();

    std::string m_dir;
    bool m_available = false;
    std::string m_reason;
};
