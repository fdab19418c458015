#pragma once
// Fixture of the screen's behaviour tests: a real ger17900-server over a fresh
// init-demo SQLite file, reached through a TRpcProxy that writes down every call; the
// lookups read the same file; the screen opened by its factory with scripted dialogs.
// Every user action runs through the application's dispatch, as a view would run it.

#include "screen/cli_ger17900.h"

#include "host/ado/dtmdbgeral.h"
#include "host/config/config.h"
#include "tests/support/server_process.h"
#include "tests/support/test_dialogs.h"
#include "tools/scripted/rpc_proxy.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

class ScreenBehaviour : public testing::Test {
protected:
    ScreenBehaviour();
    ~ScreenBehaviour() override;
    void TearDown() override;

    /// One user action through the application's dispatch.
    void Do(const std::function<void()>& action) { app.Dispatch(action); }
    /// The user clicks into the company edit, types company, tabs to the year and
    /// types year.
    void TypeHeader(const std::string& company, const std::string& year);
    /// The user leaves the header for the line grid.
    void LeaveHeader();
    /// TypeHeader, then LeaveHeader.
    void AcceptHeader(const std::string& company, const std::string& year);
    /// A header accepted (once, for real: 01 and 2018, focus left on the grid), then
    /// lines with these codes (type "N", value 0, no number yet) loaded as given, for
    /// company and 31 December of the year, through the screen's own load without its
    /// adjustment: the company text set, dtData that date afterwards, the year text
    /// set.
    void LoadLines(const std::string& company, int year, const std::vector<int>& codes);
    /// One line of a load: code, type, value and number.
    struct TLinha {
        int Code;
        std::string Type = "N";
        double Value = 0;
        double Number = 0;
    };
    /// The same with lines of every kind; the year edit gets yearText.
    void LoadLines(const std::string& company, const std::string& yearText, const std::vector<TLinha>& lines);

    /// The server calls since the last read, then forgotten.
    std::string Calls();
    /// The dialogs shown since the last read, then forgotten; the busy animation's
    /// entries are left out (TearDown checks that each one was stopped).
    std::string Dialogs();
    /// The codes of the lines, in their order: "1,2,18".
    std::string Codes();
    /// The state of a record set: "browse", "edit", "insert", "inactive".
    static std::string StateOf(const TClientDataSet& data);
    /// Runs a statement on the database file.
    void Sql(const std::string& statement);

    TServerProcess server;
    TRpcProxy proxy;
    TConfigScope config;
    TdtmDBGeral database;
    TdtmDBGeral* previousDatabase;
    TTestDialogs dialogs;
    TApplication app;
    TfrmOutrasInf* screen = nullptr;
};
