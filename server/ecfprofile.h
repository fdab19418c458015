#pragma once
// The company's tax profile per calendar year: what record 0010 of its ECF
// says of the kind of bookkeeping (TIP_ESC_PRE: 'L' Livro Caixa, 'C'
// escrituração contábil) and of the form of taxation (FORMA_TRIB, 1 to 9).
// Facts of the company and year, stored once and read by every export.
// Table PERFILECF (schema version 5):
//
//   PERFILECF  CDEMPRESA, NRANO (primary key), IDTIPESCPRE ('L', 'C' or null),
//              NRFORMATRIB (1 to 9 or null)

#include "server/dbconnection.h"
#include "server/ecffile.h"
#include "server/ecfrecord.h"
#include "server/rdmoutrasinf.h"

#include <optional>
#include <string>

/// The stored profile of a company and year, or nullopt when none is stored.
/// Throws EEcfRefused for a stored value outside its domain (written by
/// another program).
std::optional<TY672Options> LoadEcfProfile(IDbConnection& conn, const std::string& company, int year);

/// The profile an ECF file's record 0010 gives (its FORMA_TRIB and TIP_ESC_PRE; a part
/// the file leaves empty is 0).
TY672Options ProfileOfEcfFile(const TEcfFileInfo& info);

/// The profile's row written in place of the earlier one (an empty profile deletes
/// it), inside the caller's transaction, without an audit row of its own.
void WriteEcfProfile(IDbConnection& conn, const std::string& company, int year, const TY672Options& profile);

/// Stores the profile of a company and year in place of the earlier one (an
/// empty profile deletes it), with an audit row (method "setPerfilEcf", who
/// asked), in one write of the module's; `done` has the profile stored (none for an
/// empty one). Fails with EEcfRefused for an unknown company, a year before 2014, or a
/// value outside its domain.
void StoreEcfProfile(TRdmOutrasInf& module, const std::string& company, int year, const TY672Options& profile,
                     const std::string& peer, TDoneWith<std::optional<TY672Options>> done);

/// The stored profile with what `given` sets on top, and where it came from.
TY672Options MergeEcfProfile(const std::optional<TY672Options>& stored, const TY672Options& given,
                             TProfileSource& source);

/// Creates table PERFILECF when it is missing (schema version 5); runs inside
/// the caller's transaction and changes nothing when run again.
void MigrateEcfProfile(IDbConnection& conn);
