#pragma once
// Demo content of a database: a handful of companies, their accounting
// periods, a chart of Brazilian accounts and stored lines for a few
// company-years.
//
// Account codes are stored digits only ("111010001"): the host's account mask
// "9.9.9.99.9999;0; " does not save its literals, so the dots exist only on
// screen ("1.1.1.01.0001").
//
// Stored lines: company 01 for 2015 (all 20 lines of that layout, some with
// accounts) and 2018; company 02 for 2019 still holding lines 19 and 20 of the
// old layout.

#include "server/dbconnection.h"

/// Creates the host tables and fills them and the server's tables with the
/// demo content; the server's schema must exist (Migrate). `accounts` is the
/// size of the chart (the first ones of the 190 realistic accounts; beyond
/// them, numbered fillers). Refuses (EDbError) a database that already holds
/// companies.
void CreateDemoData(IDbConnection& conn, int accounts = 190);

/// Whether the database holds companies already (CreateDemoData refuses it); asked
/// before anything is written, so that a refused init-demo changes nothing.
bool HoldsCompanies(IDbConnection& conn);

/// Number of realistic accounts in the demo chart.
int DemoChartSize();
