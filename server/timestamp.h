#pragma once
// Time stamps of the server's log lines and audit rows.

#include <string>

/// The current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string NowUtc();
/// The same, appended to `out`.
void AppendNowUtc(std::string& out);
