#pragma once
// The command-line shells over the tax record:
//
//   import-balancete --db DB --company CC --year YYYY FILE
//       stores the trial balance; exit 0, or 2 for a usage or file error (each
//       faulty line on stderr, nothing stored)
//   export-y672 --db DB --company CC --year YYYY [--escrituracao L|C] [--forma-trib N]
//       the record on stdout (one line), each finding on stderr ("ERRO: ..." or
//       "AVISO: ..."); exit 0, 3 with an ERRO (the record is still printed), 2
//       for a usage error
//   copy-year --db DB --company CC --from YYYY --to YYYY [--replace]
//       copies types and accounts; exit 0, or 2 for a usage error or a refusal
//
// Any other failure (the database cannot be opened, say) exits 1.

#include <string_view>

/// Whether command is one of the three above.
bool IsEcfCommand(std::string_view command);

/// Runs the command of argv[1] with the options that follow; answers the exit code.
int RunEcfCommand(int argc, char** argv);
