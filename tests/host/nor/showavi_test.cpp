/*
 * Checks that nested busy animations are counted and that each start is matched by one stop.
 */
#include "host/nor/showavi.h"

#include "host/vcl/forms.h"
#include "tests/support/test_dialogs.h"

#include <gtest/gtest.h>

TEST(ShowAvi, NestedAnimationsEndOnceEachAndExtraStopsAreHarmless)
{
    TTestDialogs dialogs;
    TApplication app;
    app.SetDialogs(&dialogs);
    app.Install();
    DeactiveShowAvi();
    ActiveShowAvi(app.MainForm(), saProcessa);
    ActiveShowAvi(app.MainForm(), 1);
    EXPECT_EQ(ShowAviDepth(), 2);
    DeactiveShowAvi();
    DeactiveShowAvi();
    DeactiveShowAvi();
    EXPECT_EQ(ShowAviDepth(), 0);
    // Four stops were requested, one before the first start and three after, yet just the two with
    // an open animation reach the dialogs.
    EXPECT_EQ(dialogs.Trace(), "BusyStart;BusyStart;BusyStop;BusyStop;");
}
