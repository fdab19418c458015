/*
 * Checks an in-memory record set with a cursor, edit states, events, a log of changes, lookup by
 * value and off-cursor drawing of rows. Many tests are tables: MakeCodes loads rows with a number
 * CD and a text DS, RunScript turns a string of words into calls, and the outcome is compared as
 * text made by Where, DeltaText or an event trace. Other tests run handlers that abort, empty or
 * close the set in the middle of an operation, repeat a loading loop with its sends, and hold
 * Locate against a plain scan under pseudo-random changes.
 */
#include "host/db/clientdataset.h"

#include "host/db/datasource.h"
#include "host/vcl/sysutils.h"
#include "tests/host/db/dbfixture.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace {

const char* StateName(TDataSetState s)
{
    switch (s) {
    case dsInactive: return "inactive";
    case dsBrowse: return "browse";
    case dsEdit: return "edit";
    case dsInsert: return "insert";
    }
    return "?";
}

// Runs a script of operations: Insert Append Edit Post Cancel Delete Next Prior First Last
// Merge Empty, Move:<index>, CD=<number>, DS=<text>.
void RunScript(TClientDataSet& ds, std::string_view script)
{
    // Words are split at ordinary white space, so a DS= value cannot hold a plain blank; the
    // Locate tests use U+00A0 for that. A step that raises ends the script there, and an unknown
    // word raises invalid_argument, so a misspelt case fails.
    std::istringstream in{std::string(script)};
    std::string op;
    while (in >> op) {
        if (op == "Insert")
            ds.Insert();
        else if (op == "Append")
            ds.Append();
        else if (op == "Edit")
            ds.Edit();
        else if (op == "Post")
            ds.Post();
        else if (op == "Cancel")
            ds.Cancel();
        else if (op == "Delete")
            ds.Delete();
        else if (op == "Next")
            ds.Next();
        else if (op == "Prior")
            ds.Prior();
        else if (op == "First")
            ds.First();
        else if (op == "Last")
            ds.Last();
        else if (op == "Merge")
            ds.MergeChangeLog();
        else if (op == "Empty")
            ds.EmptyDataSet();
        else if (op.starts_with("Move:"))
            ds.MoveTo(std::stoi(op.substr(5)));
        else if (op.starts_with("CD="))
            ds.FieldByName("CD").SetAsFloat(std::stod(op.substr(3)));
        else if (op.starts_with("DS="))
            ds.FieldByName("DS").SetAsString(op.substr(3));
        else
            throw std::invalid_argument("unknown step " + op);
    }
}

// "1,2,3 @2 browse" plus " bof"/" eof" when set.
std::string Where(TClientDataSet& ds)
{
    // Codes gives the stored rows, so an unposted value or a new row does not show in it, while
    // RecNo counts from 1 and is 0 when there are no rows. An empty set therefore reads " @0
    // browse bof eof", with nothing before the blank.
    std::string s = Codes(ds) + " @" + std::to_string(ds.RecNo()) + " " + StateName(ds.State());
    if (ds.Bof())
        s += " bof";
    if (ds.Eof())
        s += " eof";
    return s;
}

struct ScriptCase {
    const char* script;
    const char* trace;  // events of the script, after the set-up
    const char* where;
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.script; }

class Operations : public testing::TestWithParam<ScriptCase> {};

// Rows 1,2,3, the cursor on the second row unless the script moves first.
TEST_P(Operations, RunTheirEventsInOrderAndLeaveTheCursorWhereTheRulesSay)
{
    TClientDataSet ds("cds");
    MakeCodes(ds, {1, 2, 3});
    ds.MoveTo(1);
    // Attached after the set-up, so the events of loading and moving stay out of the expected
    // text.
    TEventTrace trace(ds);
    RunScript(ds, GetParam().script);
    EXPECT_EQ(trace.Text, GetParam().trace);
    EXPECT_EQ(Where(ds), GetParam().where);
}

// Insert puts the new row before the current one, so 9 lands at position 2 and pushes 2 down;
// Append puts it at the end, position 4. A repeated Edit, a Post or Cancel without an edit, and a
// move to the same row fire nothing. Delete on a new row is only a cancel, while Delete on an
// edited row goes straight to the delete events without cancelling first. Edit on an empty set
// turns into an insert, so it ends at RecNo 1 in insert state with no stored code.
INSTANTIATE_TEST_SUITE_P(
    Table, Operations,
    testing::Values(
        ScriptCase{"Edit", "BeforeEdit;AfterEdit;", "1,2,3 @2 edit"},
        ScriptCase{"Edit CD=7 Post", "BeforeEdit;AfterEdit;BeforePost;AfterPost;", "1,7,3 @2 browse"},
        ScriptCase{"Edit CD=7 Cancel", "BeforeEdit;AfterEdit;BeforeCancel;AfterCancel;", "1,2,3 @2 browse"},
        ScriptCase{"Edit Edit", "BeforeEdit;AfterEdit;", "1,2,3 @2 edit"},
        ScriptCase{"Post Cancel", "", "1,2,3 @2 browse"},
        ScriptCase{"Insert", "BeforeInsert;BeforeScroll;OnNewRecord;AfterInsert;AfterScroll;", "1,2,3 @2 insert"},
        ScriptCase{"Insert CD=9 Post",
                   "BeforeInsert;BeforeScroll;OnNewRecord;AfterInsert;AfterScroll;BeforePost;AfterPost;",
                   "1,9,2,3 @2 browse"},
        ScriptCase{"Append CD=9 Post",
                   "BeforeInsert;BeforeScroll;OnNewRecord;AfterInsert;AfterScroll;BeforePost;AfterPost;",
                   "1,2,3,9 @4 browse"},
        ScriptCase{"Insert Cancel",
                   "BeforeInsert;BeforeScroll;OnNewRecord;AfterInsert;AfterScroll;BeforeCancel;AfterCancel;",
                   "1,2,3 @2 browse"},
        // A cancelled append goes back to the row that was current, not to the last one.
        ScriptCase{"Move:0 Append Cancel",
                   "BeforeScroll;AfterScroll;BeforeInsert;BeforeScroll;OnNewRecord;AfterInsert;AfterScroll;"
                   "BeforeCancel;AfterCancel;",
                   "1,2,3 @1 browse"},
        ScriptCase{"Insert Delete",
                   "BeforeInsert;BeforeScroll;OnNewRecord;AfterInsert;AfterScroll;BeforeCancel;AfterCancel;",
                   "1,2,3 @2 browse"},
        ScriptCase{
            "Edit CD=8 Insert",
            "BeforeEdit;AfterEdit;BeforePost;AfterPost;BeforeInsert;BeforeScroll;OnNewRecord;AfterInsert;AfterScroll;",
            "1,8,3 @2 insert"},
        // Delete: the row that followed is current, or the new last row.
        ScriptCase{"Delete", "BeforeDelete;BeforeScroll;AfterDelete;AfterScroll;", "1,3 @2 browse"},
        ScriptCase{"Last Delete", "BeforeScroll;AfterScroll;BeforeDelete;BeforeScroll;AfterDelete;AfterScroll;",
                   "1,2 @2 browse"},
        ScriptCase{"Edit CD=7 Delete", "BeforeEdit;AfterEdit;BeforeDelete;BeforeScroll;AfterDelete;AfterScroll;",
                   "1,3 @2 browse"},
        ScriptCase{"Delete Delete Delete",
                   "BeforeDelete;BeforeScroll;AfterDelete;AfterScroll;"
                   "BeforeDelete;BeforeScroll;AfterDelete;AfterScroll;"
                   "BeforeDelete;BeforeScroll;AfterDelete;AfterScroll;",
                   " @0 browse bof eof"},
        // Moves post first; Next on the last row keeps it and sets Eof.
        ScriptCase{"Next", "BeforeScroll;AfterScroll;", "1,2,3 @3 browse"},
        ScriptCase{"Next Next", "BeforeScroll;AfterScroll;", "1,2,3 @3 browse eof"},
        ScriptCase{"Last Edit CD=7 Next", "BeforeScroll;AfterScroll;BeforeEdit;AfterEdit;BeforePost;AfterPost;",
                   "1,2,7 @3 browse eof"},
        ScriptCase{"Edit CD=7 Next", "BeforeEdit;AfterEdit;BeforePost;AfterPost;BeforeScroll;AfterScroll;",
                   "1,7,3 @3 browse"},
        ScriptCase{"Prior Prior", "BeforeScroll;AfterScroll;", "1,2,3 @1 browse bof"},
        ScriptCase{"First", "BeforeScroll;AfterScroll;", "1,2,3 @1 browse bof"},
        ScriptCase{"Last", "BeforeScroll;AfterScroll;", "1,2,3 @3 browse eof"},
        ScriptCase{"Move:1", "", "1,2,3 @2 browse"},
        ScriptCase{"Edit CD=7 Move:0", "BeforeEdit;AfterEdit;BeforePost;AfterPost;BeforeScroll;AfterScroll;",
                   "1,7,3 @1 browse"},
        // Content operations fire no delete events.
        ScriptCase{"Empty", "", " @0 browse bof eof"},
        ScriptCase{"Empty Edit", "BeforeInsert;BeforeScroll;OnNewRecord;AfterInsert;AfterScroll;", " @1 insert"},
        ScriptCase{"Empty Next Prior First Last", "", " @0 browse bof eof"}));

struct AbortCase {
    const char* abortAt;  // the event that raises EAbort
    const char* script;
    const char* trace;
    const char* where;
};

void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.abortAt << ": " << c.script; }

class AbortInEvent : public testing::TestWithParam<AbortCase> {};

// Rows 1,2,3 on the second row; the script runs until the abort.
TEST_P(AbortInEvent, LeavesTheRecordSetAsItWas)
{
    TClientDataSet ds("cds");
    MakeCodes(ds, {1, 2, 3});
    ds.MoveTo(1);
    TEventTrace trace(ds);
    const std::string abortAt = GetParam().abortAt;
    TDataSetNotifyEvent* target = nullptr;
    for (auto [name, event] :
         std::initializer_list<std::pair<const char*, TDataSetNotifyEvent*>>{{"BeforeInsert", &ds.BeforeInsert},
                                                                             {"OnNewRecord", &ds.OnNewRecord},
                                                                             {"BeforeEdit", &ds.BeforeEdit},
                                                                             {"BeforePost", &ds.BeforePost},
                                                                             {"BeforeCancel", &ds.BeforeCancel},
                                                                             {"BeforeDelete", &ds.BeforeDelete},
                                                                             {"BeforeScroll", &ds.BeforeScroll}})
        if (abortAt == name)
            target = event;
    // A name missing from the list would leave the pointer null; stop here rather than write
    // through it.
    ASSERT_NE(target, nullptr);
    *target = [&trace, abortAt](TClientDataSet&) {
        // The new handler takes the place of the tracing one, so the event shows once, as
        // "BeforeEdit!;", and the entry is written before Abort leaves the function.
        trace.Text += abortAt + "!;";
        Abort();
    };
    EXPECT_THROW(RunScript(ds, GetParam().script), EAbort);
    EXPECT_EQ(trace.Text, GetParam().trace);
    EXPECT_EQ(Where(ds), GetParam().where);
    EXPECT_EQ(ds.ChangeCount(), 0);
}

// An abort in OnNewRecord comes after the insert has fired BeforeScroll, yet state and cursor are
// back to browse on row 2. With Delete, BeforeScroll fires after BeforeDelete but before the row
// is taken out, so an abort there still keeps 1,2,3. An abort in the post that Next or Last makes
// first also stops the move.
INSTANTIATE_TEST_SUITE_P(
    Table, AbortInEvent,
    testing::Values(
        AbortCase{"BeforeInsert", "Insert", "BeforeInsert!;", "1,2,3 @2 browse"},
        AbortCase{"BeforeInsert", "Append", "BeforeInsert!;", "1,2,3 @2 browse"},
        AbortCase{"OnNewRecord", "Insert", "BeforeInsert;BeforeScroll;OnNewRecord!;", "1,2,3 @2 browse"},
        AbortCase{"BeforeEdit", "Edit", "BeforeEdit!;", "1,2,3 @2 browse"},
        // An aborted post keeps the row in edit with what the user typed.
        AbortCase{"BeforePost", "Edit DS=typed Post", "BeforeEdit;AfterEdit;BeforePost!;", "1,2,3 @2 edit"},
        AbortCase{"BeforePost", "Edit CD=7 Next", "BeforeEdit;AfterEdit;BeforePost!;", "1,2,3 @2 edit"},
        AbortCase{"BeforePost", "Insert CD=9 Last",
                  "BeforeInsert;BeforeScroll;OnNewRecord;AfterInsert;AfterScroll;BeforePost!;", "1,2,3 @2 insert"},
        AbortCase{"BeforeCancel", "Edit CD=7 Cancel", "BeforeEdit;AfterEdit;BeforeCancel!;", "1,2,3 @2 edit"},
        AbortCase{"BeforeDelete", "Delete", "BeforeDelete!;", "1,2,3 @2 browse"},
        AbortCase{"BeforeDelete", "Edit CD=7 Delete", "BeforeEdit;AfterEdit;BeforeDelete!;", "1,2,3 @2 edit"},
        AbortCase{"BeforeScroll", "Next", "BeforeScroll!;", "1,2,3 @2 browse"},
        AbortCase{"BeforeScroll", "Delete", "BeforeDelete;BeforeScroll!;", "1,2,3 @2 browse"}));

TEST(ClientDataSet, AbortedPostKeepsTheTypedValuesAndALaterPostStoresThem)
{
    TClientDataSet ds("cds");
    MakeCodes(ds, {1, 2});
    bool refuse = true;
    ds.BeforePost = [&](TClientDataSet&) {
        if (refuse)
            Abort();
    };
    ds.Edit();
    ds.FieldByName("DS").SetAsString("typed");
    // Next posts before it moves; the abort stops both, and the cursor stays on the first row with
    // its edit open.
    EXPECT_THROW(ds.Next(), EAbort);
    EXPECT_EQ(ds.FieldByName("DS").AsString(), "typed");
    // The field reads the row being edited, while Data gives the stored one; column 1 is DS.
    EXPECT_EQ(std::get<std::string>(ds.Data().Rows[0][1]), "L1");
    refuse = false;
    ds.Next();
    EXPECT_EQ(std::get<std::string>(ds.Data().Rows[0][1]), "typed");
    EXPECT_EQ(ds.RecNo(), 2);
}

TEST(ClientDataSet, RequiredFieldLeftNullRefusesThePostNamingTheField)
{
    TClientDataSet ds("cdsContas");
    MakeCodes(ds, {1});
    ds.Close();
    ds.FieldByName("DS").SetRequired(true);
    ds.FieldByName("DS").SetDisplayLabel("Nome");
    ds.CreateDataSet();
    ds.Append();
    ds.FieldByName("CD").SetAsFloat(5);
    try {
        ds.Post();
        FAIL() << "posted";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Nome deve ser informado.");
        // The message for the user has the display label; the detail keeps the record set and
        // field names for tracing the fault.
        EXPECT_EQ(e.Detail(), "cdsContas, campo DS");
    }
    EXPECT_EQ(ds.State(), dsInsert);
    EXPECT_EQ(ds.FieldByName("CD").AsFloat(), 5);
}

// ---- change log ----------------------------------------------------------------------------

std::string DeltaText(const TDeltaPacket& d)
{
    // The null test must come first: std::get<double> throws on a null value. Append Post with
    // nothing typed yields such a row, shown as I(null).
    auto code = [](const TRow& r) {
        return IsNullValue(r[0]) ? std::string("null") : std::to_string(static_cast<int>(std::get<double>(r[0])));
    };
    std::string out;
    // An insert prints its new code, a delete its old one and an update both, so U(2>20) means
    // that code 2 became 20.
    for (const TChange& c : d.Changes) {
        switch (c.Kind) {
        case TChangeKind::ckInsert: out += "I(" + code(c.New) + ");"; break;
        case TChangeKind::ckUpdate: out += "U(" + code(c.Old) + ">" + code(c.New) + ");"; break;
        case TChangeKind::ckDelete: out += "D(" + code(c.Old) + ");"; break;
        }
    }
    return out;
}

struct LogCase {
    const char* script;
    const char* delta;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.script; }

class ChangeLog : public testing::TestWithParam<LogCase> {};

// Rows 1,2,3 loaded (no pending change).
TEST_P(ChangeLog, KeepsOneEntryPerRowWithItsOriginalValues)
{
    TClientDataSet ds("cds");
    MakeCodes(ds, {1, 2, 3});
    RunScript(ds, GetParam().script);
    const TDeltaPacket delta = ds.GetDelta();
    EXPECT_EQ(DeltaText(delta), GetParam().delta);
    EXPECT_EQ(ds.ChangeCount(), static_cast<int>(delta.Changes.size()));
    EXPECT_EQ(delta.Fields, ds.FieldDefs());
}

// Successive changes to one row fold into one entry: 2 to 20 to 21 gives U(2>21), an added row
// later edited stays an insert with the last values, and an added row later deleted vanishes. A
// delete reports the original code, so 2 edited to 20 and then deleted is D(2). Posting without a
// change logs nothing, but typing 2 back after a posted 20 still leaves U(2>2). Entries keep the
// place of the row's first change, so U(1>11) stays ahead of D(3). After Merge the current values
// are the originals, hence D(20).
INSTANTIATE_TEST_SUITE_P(
    Table, ChangeLog,
    testing::Values(LogCase{"", ""}, LogCase{"Move:1 Edit CD=20 Post", "U(2>20);"}, LogCase{"Move:1 Edit Post", ""},
                    LogCase{"Move:1 Edit CD=20 Cancel", ""}, LogCase{"Append CD=9 Post", "I(9);"},
                    LogCase{"Append CD=9 Cancel", ""}, LogCase{"Append Post", "I(null);"},
                    LogCase{"Append CD=9 Post Delete", ""}, LogCase{"Append CD=9 Post Edit CD=10 Post", "I(10);"},
                    LogCase{"Move:1 Edit CD=20 Post Edit CD=21 Post", "U(2>21);"},
                    LogCase{"Move:1 Edit CD=20 Post Delete", "D(2);"}, LogCase{"Move:1 Edit CD=20 Delete", "D(2);"},
                    LogCase{"Move:1 Edit CD=20 Post Edit CD=2 Post", "U(2>2);"},
                    LogCase{"Move:2 Delete Move:0 Edit CD=10 Post", "D(3);U(1>10);"},
                    LogCase{"Move:0 Edit CD=10 Post Move:2 Delete Move:0 Edit CD=11 Post", "U(1>11);D(3);"},
                    LogCase{"Move:1 Edit CD=20 Post Merge Delete", "D(20);"},
                    LogCase{"Append CD=9 Post Merge Edit CD=10 Post", "U(9>10);"},
                    LogCase{"Move:0 Edit CD=10 Post Empty", ""}));

TEST(ClientDataSet, MergeMakesTheCurrentDataTheOriginal)
{
    TClientDataSet ds("cds");
    MakeCodes(ds, {1, 2, 3});
    RunScript(ds, "Move:1 Delete Append CD=9 Post Move:0 Edit CD=10 Post");
    EXPECT_EQ(Codes(ds), "10,3,9");
    ds.MergeChangeLog();
    EXPECT_EQ(ds.ChangeCount(), 0);
    EXPECT_EQ(DeltaText(ds.GetDelta()), "");
    EXPECT_EQ(Codes(ds), "10,3,9");
}

// ---- content ------------------------------------------------------------------------------------

TDataPacket CodesPacket(std::vector<TFieldDef> fields, std::vector<TRow> rows)
{
    return {std::move(fields), std::move(rows)};
}

TEST(ClientDataSet, SetDataMapsFieldsByNameAndStartsCleanOnTheFirstRow)
{
    TClientDataSet ds("cds");
    MakeCodes(ds, {1, 2, 3});
    // An edit is left open on the last row; SetData must drop it without post or cancel events and
    // go to the first row.
    RunScript(ds, "Last Edit CD=7");
    TEventTrace trace(ds);
    // Field names match without regard to case or order: the text column comes first here, yet 5.0
    // ends up in CD. The declared size of 99 exceeds the field's own and is accepted, since it is
    // the texts themselves that must fit the field.
    ds.SetData(CodesPacket({{"ds", TFieldType::ftString, 99}, {"Cd", TFieldType::ftFloat, 0}},
                           {{std::string("x"), 5.0}, {std::monostate{}, 6.0}}));
    EXPECT_EQ(trace.Text, "AfterOpen;AfterScroll;");
    EXPECT_EQ(Where(ds), "5,6 @1 browse bof");
    EXPECT_EQ(ds.ChangeCount(), 0);
    EXPECT_EQ(ds.FieldByName("DS").AsString(), "x");
    EXPECT_EQ(ds.Data().Fields, ds.FieldDefs());  // our order, not the packet's
}

struct RefusedData {
    const char* name;
    TDataPacket packet;
    const char* mustMention;
};

void PrintTo(const RefusedData& c, std::ostream* os) { *os << c.name; }

class RefusedSetData : public testing::TestWithParam<RefusedData> {};

TEST_P(RefusedSetData, NamesTheFaultAndChangesNothing)
{
    TClientDataSet ds("cds");
    MakeCodes(ds, {1, 2, 3});
    RunScript(ds, "Move:1 Edit CD=20 Post");
    TEventTrace trace(ds);
    try {
        ds.SetData(GetParam().packet);
        FAIL() << "accepted";
    } catch (const ERefusedPacket& e) {
        // One sentence for the user; what is wrong goes to the log.
        EXPECT_STREQ(e.what(), "Os dados recebidos não puderam ser lidos; nada foi alterado na tela.");
        EXPECT_NE(e.Detail().find(GetParam().mustMention), std::string::npos) << e.Detail();
    }
    // The packet must be checked in full before anything is replaced; otherwise events, cursor,
    // rows or the one logged change would show traces of it.
    EXPECT_EQ(trace.Text, "");
    EXPECT_EQ(Where(ds), "1,20,3 @2 browse");
    EXPECT_EQ(ds.ChangeCount(), 1);
}

const TFieldDef kCd{"CD", TFieldType::ftFloat, 0};
const TFieldDef kDs{"DS", TFieldType::ftString, 20};

// The first three packets have no rows, so field faults must be found from the definitions alone.
// Rows are numbered from 1 in the detail: the second row, with a single value, is "linha 2". The
// text "1" is refused for a number field although it could be converted, and 21 characters are one
// more than DS holds.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedSetData,
    testing::Values(
        RefusedData{"missing field", {{kCd, {"XX", TFieldType::ftString, 20}}, {}}, "falta no pacote o campo 'DS'"},
        RefusedData{"extra field", {{kCd, kDs, {"XX", TFieldType::ftFloat, 0}}, {}}, "o pacote tem 3 campos"},
        RefusedData{"wrong kind", {{kCd, {"DS", TFieldType::ftDateTime, 0}}, {}}, "o campo 'DS' do pacote é data-hora"},
        RefusedData{"row length", {{kCd, kDs}, {{1.0, std::string("a")}, {1.0}}}, "a linha 2 do pacote"},
        RefusedData{"text in a real",
                    {{kCd, kDs}, {{std::string("1"), std::string("a")}}},
                    "linha 1: 'CD': um campo de número não aceita texto"},
        RefusedData{"number in a string", {{kCd, kDs}, {{1.0, 2.0}}}, "'DS': um campo de texto não aceita número"},
        RefusedData{"oversize text", {{kCd, kDs}, {{1.0, std::string(21, 'x')}}}, "'DS': o texto tem 21 caracteres"},
        RefusedData{
            "not finite", {{kCd, kDs}, {{std::nan(""), std::monostate{}}}}, "'CD': o valor não é um número válido"}));

TEST(ClientDataSet, SetDataFromJsonRefusesMalformedPacketsAndTakesFieldsWhenItHasNone)
{
    TClientDataSet ds("cds");
    MakeCodes(ds, {1});
    EXPECT_THROW(ds.SetData(boost::json::value{1, 2}), EPacketError);
    EXPECT_EQ(Codes(ds), "1");

    // With no fields of its own, the record set takes names, kinds and sizes from the packet; with
    // fields, it maps the packet onto them or refuses it.
    TClientDataSet fresh("qry");
    fresh.SetData(
        boost::json::parse(R"({"fields":[{"name":"CD","type":"real"},{"name":"NM","type":"string","size":3}],)"
                           R"("rows":[[4,"abc"],[5,null]]})"));
    EXPECT_EQ(fresh.FieldCount(), 2);
    EXPECT_EQ(fresh.FieldByName("NM").Size(), 3);
    EXPECT_EQ(Codes(fresh), "4,5");
}

TEST(ClientDataSet, DataLeavesOutTheUnpostedRowAndRoundTripsIntoAnotherRecordSet)
{
    TClientDataSet ds("cds");
    MakeCodes(ds, {1, 2});
    RunScript(ds, "Edit CD=10 Post Append CD=3");
    // RecordCount counts the appended row that is still being typed; Data does not, hence 3
    // against 2.
    EXPECT_EQ(ds.RecordCount(), 3);
    const TDataPacket data = ds.Data();
    EXPECT_EQ(data.Rows.size(), 2u);
    TClientDataSet mirror("mirror");
    MakeCodes(mirror, {});
    mirror.SetData(data);
    EXPECT_EQ(Codes(mirror), "10,2");
    EXPECT_EQ(mirror.ChangeCount(), 0);
}

TEST(ClientDataSet, AClosedRecordSetRefusesWorkAndAnEmptyOneReadsNull)
{
    TClientDataSet ds("cds");
    ds.AddField("CD", TFieldType::ftFloat);
    EXPECT_THROW(ds.Next(), EDatabaseError);
    EXPECT_THROW(ds.Insert(), EDatabaseError);
    // Reading a field of a closed set gives null instead of raising, and once the set is open
    // without rows, null reads as 0.
    EXPECT_TRUE(ds.FieldByName("CD").IsNull());
    ds.CreateDataSet();
    EXPECT_EQ(ds.FieldByName("cd").AsFloat(), 0);
    EXPECT_EQ(ds.FieldByName("CD").AsInteger(), 0);
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_EQ(ds.RecNo(), 0);
    EXPECT_THROW(ds.Delete(), EDatabaseError);
    EXPECT_THROW(ds.AddField("X", TFieldType::ftFloat), EDatabaseError);
    EXPECT_THROW(ds.FieldByName("NOPE"), EDatabaseError);
    // MoveTo needs an existing row and raises, unlike First or Last, which do nothing on an empty
    // set.
    EXPECT_THROW(ds.MoveTo(0), EDatabaseError);
}

TEST(ClientDataSet, ReadOnlyRecordSetMovesButRefusesEveryChange)
{
    TClientDataSet ds("qry");
    MakeCodes(ds, {1, 2});
    ds.SetReadOnly(true);
    ds.Next();
    EXPECT_EQ(ds.RecNo(), 2);
    for (const char* step : {"Edit", "Insert", "Append", "Delete"})
        EXPECT_THROW(RunScript(ds, step), EDatabaseError) << step;
    EXPECT_THROW(ds.FieldByName("CD").SetAsFloat(1), EDatabaseError);
    // The read-only flag stops changes row by row; replacing or clearing the whole content is
    // still allowed and ends in browse state.
    ds.SetData(ds.Data());
    ds.EmptyDataSet();
    EXPECT_EQ(ds.State(), dsBrowse);
}

// ---- Locate -------------------------------------------------------------------------------------

struct LocateCase {
    TValue key;
    TLocateOptions options;
    int recNo;  // 0: not found
};

void PrintTo(const LocateCase& c, std::ostream* os)
{
    *os << (std::holds_alternative<std::string>(c.key) ? std::get<std::string>(c.key) : "?") << " opts " << c.options;
}

class Locate : public testing::TestWithParam<LocateCase> {};

TEST_P(Locate, FindsTheFirstMatchingRowOrLeavesTheCursor)
{
    TClientDataSet ds("cds");
    MakeCodes(ds, {1, 2, 3, 4, 5, 6, 7});
    // Each move posts the edit before it. By RecNo the texts become: 1 Banco, 2 CONTA, 3 conta
    // corrente, 4 ação, 5 AÇÃO social, 6 null (set below), 7 CONTA; the blanks inside texts 3 and
    // 5 are U+00A0.
    RunScript(ds, "Move:0 Edit DS=Banco Move:1 Edit DS=CONTA Move:2 Edit DS=conta\u00A0corrente Move:3 Edit DS=ação "
                  "Move:4 Edit DS=AÇÃO\u00A0social Move:6 Edit DS=CONTA Post");
    ds.MoveTo(5);
    ds.Edit();
    ds.FieldByName("DS").Clear();
    ds.Post();
    // The cursor starts on row 7, which itself holds CONTA: a search that answers 2 must have
    // begun at the top, and a failed one must leave 7.
    ds.MoveTo(6);
    TEventTrace trace(ds);
    const bool found = ds.Locate("DS", GetParam().key, GetParam().options);
    EXPECT_EQ(found, GetParam().recNo != 0);
    EXPECT_EQ(ds.RecNo(), found ? GetParam().recNo : 7);
    EXPECT_EQ(trace.Text, found ? "BeforeScroll;AfterScroll;" : "");
}

const auto kCi = loCaseInsensitive;
const auto kPart = loPartialKey;

// Partial alone is case-sensitive, so "conta" skips CONTA in row 2 and finds row 3. Folding case
// covers accented letters too: "ação S" matches AÇÃO social in row 5. A key longer than the text
// is no prefix of it, so "banco x" fails on Banco. Empty text is a prefix of the first row, but as
// an exact key it finds nothing, since row 6 is null and null differs from empty text; the null
// key finds that row.
INSTANTIATE_TEST_SUITE_P(
    Table, Locate,
    testing::Values(LocateCase{std::string("CONTA"), 0, 2}, LocateCase{std::string("conta"), 0, 0},
                    LocateCase{std::string("conta"), kCi, 2}, LocateCase{std::string("conta"), kPart, 3},
                    LocateCase{std::string("CONTA"), kCi | kPart, 2}, LocateCase{std::string("AÇÃO"), kCi, 4},
                    LocateCase{std::string("AÇÃO"), 0, 0}, LocateCase{std::string("ação\u00A0S"), kCi | kPart, 5},
                    LocateCase{std::string("banco x"), kCi | kPart, 0}, LocateCase{std::string(""), kPart, 1},
                    LocateCase{std::string(""), 0, 0}, LocateCase{TValue{}, 0, 6}));

TEST(ClientDataSet, LocateSeesEveryChangeOfTheRowsAndPostsFirst)
{
    TClientDataSet ds("cds");
    MakeCodes(ds, {1, 2, 3});
    EXPECT_TRUE(ds.Locate("DS", std::string("l3"), loCaseInsensitive));
    EXPECT_EQ(ds.RecNo(), 3);
    RunScript(ds, "Edit DS=zz");  // pending: Locate posts it before searching
    EXPECT_TRUE(ds.Locate("DS", std::string("ZZ"), loCaseInsensitive));
    EXPECT_EQ(ds.State(), dsBrowse);
    RunScript(ds, "Move:0 Delete");  // rows move up: the row numbers found follow
    EXPECT_TRUE(ds.Locate("DS", std::string("zz"), 0));
    EXPECT_EQ(ds.RecNo(), 2);
    // The inserted row goes before code 2 with a null code, so zz is now in rows 1 and 3 and the
    // first one wins.
    RunScript(ds, "Move:0 Insert DS=zz Post");
    EXPECT_TRUE(ds.Locate("DS", std::string("zz"), 0));
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_TRUE(ds.Locate("CD", 3.0, 0));
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_TRUE(ds.Locate("CD", std::string("2"), 0));
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_FALSE(ds.Locate("CD", 99.0, 0));
    EXPECT_THROW(ds.Locate("NOPE", 1.0, 0), EDatabaseError);
}

// ---- display rows ------------------------------------------------------------------------------

TEST(DisplayRecord, DrawsAnyRowWithoutMovingOrFiringAnything)
{
    TClientDataSet ds("cds");
    MakeCodes(ds, {1, 2, 3});
    TDataSource source(&ds);
    std::string viewTrace;
    source.OnDataChange = [&](TDataSource&, TField*) { viewTrace += "DataChange;"; };
    source.OnStateChange = [&](TDataSource&) { viewTrace += "StateChange;"; };
    TField& ds_ = ds.FieldByName("DS");
    // The text includes the code of the same row, read through the data set, so redirecting only
    // one field would show as a wrong number. Display text opens with "[", edit text with "(", and
    // both close with "]".
    ds_.OnGetText = [](TField& f, std::string& text, bool display) {
        text = (display ? "[" : "(") + f.AsString() + "@" + f.DataSet().FieldByName("CD").AsString() + "]";
    };
    RunScript(ds, "Move:1 Edit DS=typing");
    TEventTrace trace(ds);
    viewTrace.clear();
    std::string drawn;
    for (int row = 0; row < ds.RecordCount(); ++row)
        drawn += ds.DisplayTextAt(row, ds_) + " ";
    EXPECT_EQ(drawn, "[L1@1] [typing@2] [L3@3] ");
    {
        TDisplayRecord outer(ds, 2);
        EXPECT_EQ(ds_.Text(), "(L3@3]");
        {
            // Scopes nest: the inner one shows the first row until it ends, then the outer one's
            // third row is back, and after both the typed text of the current row.
            TDisplayRecord inner(ds, 0);
            EXPECT_EQ(ds_.AsString(), "L1");
            // While a row is shown this way, writing a field or moving the cursor raises, as the
            // fields then stand for a row that is not the current one.
            EXPECT_THROW(ds_.SetAsString("x"), EDatabaseError);
            EXPECT_THROW(ds.Next(), EDatabaseError);
        }
        EXPECT_EQ(ds_.AsString(), "L3");
    }
    EXPECT_EQ(ds_.AsString(), "typing");
    EXPECT_EQ(trace.Text, "");
    EXPECT_EQ(viewTrace, "");
    EXPECT_EQ(Where(ds), "1,2,3 @2 edit");
    EXPECT_THROW(TDisplayRecord(ds, 3), EDatabaseError);
    EXPECT_THROW(TDisplayRecord(ds, -1), EDatabaseError);
}

// ---- the walk after loading a later year's lines -------------------------------------------------

// The walk over the lines after a load for a year after 2018: n rounds of "delete when the
// code is above 18; edit line 18 when browsing; next".
struct WalkCase {
    std::vector<int> codes;
    const char* sent;
    const char* left;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.codes.size() << " lines: " << c.sent; }

class PostLoadWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(PostLoadWalk, DeletesTheHigherLinesAndPostsLine18AsTheCursorRulesMakeIt)
{
    TClientDataSet ds("cdsOutrasInf");
    std::vector<TRow> rows;
    MakeCodes(ds, {});
    for (int c : GetParam().codes)
        rows.push_back({static_cast<double>(c), "L" + std::to_string(c)});
    ds.SetData(TDataPacket{ds.FieldDefs(), rows});
    std::string sent;
    // Stands in for sending: notes each pending change, then merges, so that the next event starts
    // from an empty log and no change is sent twice.
    auto send = [&](TClientDataSet& d) {
        for (const TChange& c : d.GetDelta().Changes) {
            const TRow& r = c.Kind == TChangeKind::ckDelete ? c.Old : c.New;
            sent += std::string(c.Kind == TChangeKind::ckDelete ? "delete" : "post") +
                    std::to_string(static_cast<int>(std::get<double>(r[0]))) + ";";
        }
        d.MergeChangeLog();
    };
    ds.AfterPost = send;
    ds.AfterDelete = send;

    // Taken once before the loop. Deletions do not shorten it, so the final rounds may work on the
    // last remaining row again.
    const int n = ds.RecordCount();
    for (int i = 0; i < n; ++i) {
        if (ds.FieldByName("CD").AsInteger() > 18)
            ds.Delete();
        // Tests the row that is current after a possible Delete above, not the one the round began
        // on. On an emptied set CD reads 0, so neither test holds.
        if (ds.FieldByName("CD").AsInteger() == 18 && ds.State() == dsBrowse) {
            ds.Edit();
            ds.FieldByName("DS").SetAsString("Estoque Final");
        }
        ds.Next();
    }
    EXPECT_EQ(sent, GetParam().sent);
    EXPECT_EQ(Codes(ds), GetParam().left);
    EXPECT_EQ(ds.ChangeCount(), 0);
}

std::vector<int> Range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Table, PostLoadWalk,
                         testing::Values(WalkCase{Range(1, 20), "post18;delete19;delete20;post18;",
                                                  "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18"},
                                         WalkCase{Range(16, 18), "post18;", "16,17,18"},
                                         WalkCase{Range(16, 17), "", "16,17"},
                                         WalkCase{Range(19, 21), "delete19;delete21;delete20;", ""},
                                         WalkCase{{}, "", ""}));

}  // namespace

namespace {

// First row (0-based) whose DS starts with prefix, lower-cased; -1 when none.
int ScanFirst(TClientDataSet& ds, const std::string& prefix)
{
    const TDataPacket data = ds.Data();
    // Only the row text is folded, so prefix must come in lower case. get_if gives a null pointer
    // for a cleared field, which keeps such a row from matching.
    for (std::size_t r = 0; r < data.Rows.size(); ++r)
        if (const auto* s = std::get_if<std::string>(&data.Rows[r][1]); s && Utf8LowerCase(*s).starts_with(prefix))
            return static_cast<int>(r);
    return -1;
}

TEST(ClientDataSet, LocateAgreesWithAPlainScanThroughEveryKindOfChange)
{
    TClientDataSet ds("cds");
    MakeCodes(ds, {});
    std::vector<TRow> rows;
    for (int i = 0; i < 40; ++i)
        rows.push_back({double(i), std::string(i % 3 ? "Conta " : "CAIXA ") + std::to_string(i % 7)});
    ds.SetData(TDataPacket{ds.FieldDefs(), rows});
    unsigned seed = 12345;
    // The fixed seed makes a failing step repeat exactly. Unsigned arithmetic wraps by definition,
    // the division drops the low 16 bits, and n must be above zero because it is the divisor.
    auto next = [&seed](unsigned n) { return (seed = seed * 1103515245u + 12345u) / 65536u % n; };
    const char* texts[] = {"conta 1", "CAIXA 2", "Ação 3", "ação", ""};
    for (int step = 0; step < 300; ++step) {
        const std::string text = texts[next(5)];
        // Cases 0 and 4 leave their edit open, case 1 posts its row, case 2 deletes and case 3
        // takes back an append, so the searches follow each kind of change.
        switch (next(5)) {
        case 0:
            ds.MoveTo(static_cast<int>(next(static_cast<unsigned>(ds.RecordCount()))));
            ds.Edit();
            ds.FieldByName("DS").SetAsString(text);
            break;
        case 1:
            ds.Insert();
            ds.FieldByName("DS").SetAsString(text);
            ds.Post();
            break;
        case 2:
            if (!ds.IsEmpty())
                ds.Delete();
            break;
        case 3:
            ds.Append();
            if (next(2))
                ds.FieldByName("DS").SetAsString(text);
            ds.Cancel();
            break;
        case 4:
            ds.MoveTo(static_cast<int>(next(static_cast<unsigned>(ds.RecordCount()))));
            ds.Edit();
            ds.FieldByName("DS").Clear();
            break;
        }
        for (const std::string prefix : {"conta", "caixa 2", "ação", "a"}) {
            ds.CheckBrowseMode();  // Locate would post it too; the plain scan must see it posted
            const int want = ScanFirst(ds, prefix);
            const int before = ds.RecNo();
            EXPECT_EQ(ds.Locate("DS", prefix, loCaseInsensitive | loPartialKey), want >= 0) << step << " " << prefix;
            EXPECT_EQ(ds.RecNo(), want >= 0 ? want + 1 : before) << step << " " << prefix;
        }
        // Exact and case-sensitive: the first row holding exactly that text.
        const TDataPacket data = ds.Data();
        int exact = -1;
        // The comparison includes the kind of value, so empty text does not match a cleared field.
        for (std::size_t r = 0; r < data.Rows.size() && exact < 0; ++r)
            if (data.Rows[r][1] == TValue{text})
                exact = static_cast<int>(r);
        const int before = ds.RecNo();
        EXPECT_EQ(ds.Locate("DS", text, 0), exact >= 0) << step << " " << text;
        EXPECT_EQ(ds.RecNo(), exact >= 0 ? exact + 1 : before) << step << " " << text;
    }
}

}  // namespace

namespace {

TEST(ClientDataSet, HandlersThatChangeTheRecordSetUnderAnOperationLeaveItConsistent)
{
    TClientDataSet ds("cds");
    MakeCodes(ds, {1, 2, 3});
    // The rows vanish between the start of Next and its move, so Next must look at the rows again
    // after the handler.
    ds.BeforeScroll = [](TClientDataSet& d) { d.EmptyDataSet(); };
    ds.Next();
    EXPECT_EQ(Where(ds), " @0 browse bof eof");

    ds.BeforeScroll = nullptr;
    ds.SetData(TDataPacket{ds.FieldDefs(), {{1.0, std::string("a")}}});
    // The set had a row when Edit began; after the handler empties it, Edit neither edits nor
    // turns into an insert.
    ds.BeforeEdit = [](TClientDataSet& d) { d.EmptyDataSet(); };
    ds.Edit();
    EXPECT_EQ(Where(ds), " @0 browse bof eof");

    ds.BeforeEdit = nullptr;
    ds.Edit();  // empty: inserts
    // Closing inside BeforeCancel must win: Cancel may not bring the set back to browse.
    ds.BeforeCancel = [](TClientDataSet& d) { d.Close(); };
    ds.Cancel();
    EXPECT_EQ(ds.State(), dsInactive);

    ds.CreateDataSet();
    ds.BeforeInsert = [](TClientDataSet& d) { d.Close(); };
    EXPECT_THROW(ds.Insert(), EDatabaseError);
    EXPECT_EQ(ds.State(), dsInactive);
}

TEST(ClientDataSet, LocateRefusesAKeyItCannotReadBeforePostingAnything)
{
    TClientDataSet ds("cds");
    MakeCodes(ds, {1, 2});
    RunScript(ds, "Edit CD=5");
    // The key is converted to a number before the pending edit is posted, so a key that cannot be
    // read leaves state and log untouched.
    EXPECT_THROW(ds.Locate("CD", std::string("abc")), EConvertError);
    EXPECT_EQ(ds.State(), dsEdit);
    EXPECT_EQ(ds.ChangeCount(), 0);
}

}  // namespace

namespace {

TEST(Utf8LowerCase, FoldsAsciiAndLatin1CapitalsOnly)
{
    EXPECT_EQ(Utf8LowerCase("CONTA Contábil"), "conta contábil");
    EXPECT_EQ(Utf8LowerCase("ÀÉÎÕÜÇÑÞ"), "àéîõüçñþ");
    // × (U+00D7) lies among the accented capitals; adding 32, as for its neighbours, would turn it
    // into ÷.
    EXPECT_EQ(Utf8LowerCase("×ß€Ő"), "×ß€Ő");  // the sign, letters without a capital pair here, other blocks
    EXPECT_EQ(Utf8LowerCase("\xC3"), "\xC3");  // a cut sequence is left alone
}

}  // namespace
