#include "tests/screen/screen_behaviour.h"

#include "host/db/formatfloat.h"

#include <boost/json.hpp>

#include <soci/soci.h>

namespace {

TConfig ConfigFor(const TServerProcess& server, const TRpcProxy& proxy)
{
    TConfig cfg;
    cfg.Server.Host = "127.0.0.1";
    cfg.Server.Port = proxy.Port();
    cfg.Database.Kind = TDatabaseKind::dkSQLite;
    cfg.Database.Database = server.DbFile();
    return cfg;
}

}  // namespace

// Relies on the order in which the class declares its members: server has to run before proxy asks
// for its port, and config has to exist before database reads CurrentConfig().
ScreenBehaviour::ScreenBehaviour()
    : proxy(server.Host(), server.Port()), config(ConfigFor(server, proxy)), database(CurrentConfig().Database),
      previousDatabase(SetCurrentDBGeral(&database))
{
    app.SetDialogs(&dialogs);
    app.Install();
    app.CreateForm<TForm>().SetName("frmPrincipal");
    InitializationCli_Ger17900();
    // dtData lives outside the fixture, so a date left by an earlier test is cleared before the
    // screen is created.
    dtData = 0;
    CriaOutrasInf();
    screen = frmOutrasInf;
}

void ScreenBehaviour::TearDown()
{
    // Every busy animation that a handler started was stopped again.
    EXPECT_EQ(dialogs.BusyDepth(), 0);
    // Every answer and fault a test queued was used: the calls it meant to test happened.
    EXPECT_EQ(dialogs.PendingConfirms(), 0u);
    EXPECT_EQ(dialogs.PendingSearches(), 0u);
    EXPECT_EQ(proxy.PendingFaults(), 0u);
}

ScreenBehaviour::~ScreenBehaviour()
{
    FinalizationCli_Ger17900();
    // Put back here because the members are destroyed after this body, and the current database
    // would then point at a dead object.
    SetCurrentDBGeral(previousDatabase);
}

void ScreenBehaviour::TypeHeader(const std::string& company, const std::string& year)
{
    Do([&] { screen->ClickControl(*screen->medCdEmpresa); });
    Do([&] {
        screen->medCdEmpresa->SetText("");
        screen->medCdEmpresa->TypeText(company);
    });
    Do([&] { screen->PressTab(); });
    Do([&] { screen->medRef->SetText(year); });
}

void ScreenBehaviour::LeaveHeader()
{
    Do([&] { screen->ClickControl(*screen->dbgPadrao); });
}

void ScreenBehaviour::AcceptHeader(const std::string& company, const std::string& year)
{
    TypeHeader(company, year);
    LeaveHeader();
}

void ScreenBehaviour::LoadLines(const std::string& company, int year, const std::vector<int>& codes)
{
    std::vector<TLinha> lines;
    for (int code : codes)
        lines.push_back({code});
    LoadLines(company, std::to_string(year), lines);
}

void ScreenBehaviour::LoadLines(const std::string& company, const std::string& yearText,
                                const std::vector<TLinha>& lines)
{
    // The header is passed once for real (a year that loads without adjusting), so
    // that later clicks into the grid do not leave it again.
    if (boEmpresaFocada) {
        AcceptHeader("01", "2018");
        proxy.ClearTrace();
        dialogs.ClearTrace();
    }
    // A year being typed leaves the date of the last accepted header, here 2019's.
    int year = 2019;
    if (yearText.find_first_not_of("0123456789") == std::string::npos)
        year = std::stoi(yearText);
    const double date = EncodeDate(year, 12, 31);
    TDataPacket packet;
    packet.Fields = screen->cdsOutrasInf->FieldDefs();
    for (const TLinha& line : lines)
        packet.Rows.push_back({TValue{}, double(line.Code), "Linha " + std::to_string(line.Code), company, date,
                               line.Type, line.Value, line.Number});
    // The lines come through the screen's own load (Verify), for company and the
    // date, the server's reply replaced by them. The load asks for 2018, which it
    // does not adjust (the adjustment follows the date asked for), and the server
    // writes the date back into dtData, which the lines' posts then carry.
    screen->medCdEmpresa->SetText(company);
    dtData = EncodeDate(2018, 12, 31);
    const boost::json::value rows = PacketToJson(packet);
    const std::string written = DateTimeToIso(date);
    proxy.SetReplyFilter([rows, written](const std::string& method, boost::json::value& reply) {
        if (method != "getInformacoes")
            return;
        boost::json::object& result = reply.at("result").as_object();
        result["value"].as_object()["data"] = rows;
        result["byRef"] = boost::json::object{{"1", written}};
    });
    Do([&] { screen->sbtVerificarClick(*screen); });
    proxy.SetReplyFilter({});
    screen->medRef->SetText(yearText);
    proxy.ClearTrace();
    dialogs.ClearTrace();
}

std::string ScreenBehaviour::Calls()
{
    std::string out = proxy.Trace();
    proxy.ClearTrace();
    return out;
}

std::string ScreenBehaviour::Dialogs()
{
    std::string out = dialogs.Trace();
    dialogs.ClearTrace();
    // Searching from the start after each erase also catches neighbouring entries:
    // "BusyStart;BusyStop;Error(x);" becomes "Error(x);".
    for (const std::string busy : {"BusyStart;", "BusyStop;"})
        for (auto at = out.find(busy); at != std::string::npos; at = out.find(busy))
            out.erase(at, busy.size());
    return out;
}

std::string ScreenBehaviour::Codes()
{
    std::string out;
    TClientDataSet& lines = *screen->cdsOutrasInf;
    for (int row = 0; row < lines.RecordCount(); ++row) {
        TDisplayRecord drawing(lines, row);
        out += (out.empty() ? "" : ",") + std::to_string(screen->cdsOutrasInfCDREGY672->AsInteger());
    }
    return out;
}

std::string ScreenBehaviour::StateOf(const TClientDataSet& data)
{
    switch (data.State()) {
    case dsInactive: return "inactive";
    case dsBrowse: return "browse";
    case dsEdit: return "edit";
    case dsInsert: return "insert";
    }
    return "?";
}

void ScreenBehaviour::Sql(const std::string& statement) { database.Session() << statement; }
