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
//   export-y672 --db DB --all --year YYYY --out DIR [--merge-dir ECFDIR]
//       every company's record into a file of DIR (or merged into its ECF file of
//       ECFDIR); exit 3 when any has an ERRO, else 0
//   copy-year --db DB --company CC --from YYYY --to YYYY [--replace]
//       copies types and accounts; exit 0, or 2 for a usage error or a refusal
//   ecf-merge --db DB --company CC --year YYYY --file ECF.txt [--output OUT] [--force]
//       puts the record into an ECF file; exit 0, 3 with an ERRO (nothing written
//       unless --force), 2 for a usage error or a file that is no ECF
//   import-ecf --db DB --company CC --file ECF.txt [--replace | --reference-only]
//       stores a delivered ECF's record as the year's lines (or keeps it as the
//       delivered one); exit 0, or 2 for a usage error, a refusal or no ECF
//   perfil-ecf --db DB --company CC --year YYYY [--escrituracao L|C|-] [--forma-trib N|-]
//       shows or stores the company's tax profile of the year; exit 0, or 2
//
// Each takes --password-file FILE and --help. A usage error names the command's
// --help; any other failure (the database cannot be opened, say) exits 1.

#include <string_view>

/// Whether command is one of the six above.
bool IsEcfCommand(std::string_view command);

/// Runs the command of argv[1] with the options that follow; answers the exit code.
int RunEcfCommand(int argc, char** argv);
