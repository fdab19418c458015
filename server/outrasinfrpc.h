#pragma once
// The protocol methods of the other-information screen, as entries of the method table
// (rpcmethod.h), over the remote data module's six methods:
//
//   getInformacoes(company, reference date)   the lines; the date travels by reference
//                                             and comes back as 31 December of its year
//   getContasInf(line number)                 the accounts of a stored line
//   setOutrasInf(delta), setContasInf(delta)  a change log of the lines, of the accounts
//   getPrxOutrasInf(), getPrxContasOutrasInf()  the next line number, account-row number
//
// Loads and saves reply {"ok":true,"data":<packet or null>} or {"ok":false,"message":"..."};
// the numbering methods reply a bare number.

#include "server/rpcmethod.h"

#include <vector>

const std::vector<TRpcMethod>& OutrasInfMethods();
