#pragma once
// The screen's two lookup queries: qryEmpresa (companies) and qryContCtbl
// (accounting accounts), read straight from the host database, and their open
// operations.

#include "host/ado/adoibquery.h"

#include <string>

/// Gives query the definition of qryEmpresa: its four texts, the string parameters
/// P_CDEMPRESA and P_TCDEMPRESA, and the fields CDEMPRESA (2, "Código", a key) and
/// NMEMPRESA (40, "Nome").
void DefineQryEmpresa(TADOIBQuery& query);

/// Gives query the definition of qryContCtbl: its generic text (no dialect text),
/// the parameters P_CDCONTCTBL and P_TCDCONTCTBL, and the fields CDCONTCTBL
/// (required, a key, display width 20, "Código"; its edit mask is the screen's to
/// set) and NMCONTCTBL (40, "Nome").
void DefineQryContCtbl(TADOIBQuery& query);

/// Opens qryEmpresa afresh: close, P_CDEMPRESA := code, P_TCDEMPRESA := all, open.
/// all "T" selects every company; failures raise.
void abreQryEmpresa(TADOIBQuery& qryEmpresa, const std::string& code, const std::string& all);

/// Opens qryContCtbl afresh: close, P_CDCONTCTBL := code, P_TCDCONTCTBL := all, open.
void AbreQryContCtbl(TADOIBQuery& qryContCtbl, const std::string& code, const std::string& all);
