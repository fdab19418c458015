/*
 * Checks that server address, port and account mask follow whichever configuration is installed at
 * the moment of the call.
 */
#include "host/nor/norvela.h"

#include "host/config/config.h"

#include <gtest/gtest.h>

TEST(Norvela, ReadsTheInstalledConfigurationAtEveryCall)
{
    {
        // Confined to a block so the defaults are gone before the next scope begins.
        TConfigScope defaults{TConfig{}};
        EXPECT_EQ(WebURL(), "127.0.0.1");
        EXPECT_EQ(WebPort(), 8417);
        EXPECT_EQ(DBPict(ptContCtbl), "9.9.9.99.9999;0; ");
    }
    TConfig cfg;
    cfg.Server.Host = "srv.local";
    cfg.Server.Port = 9001;
    cfg.AccountMask = "9.99.999;0;_";
    TConfigScope scope(cfg);
    EXPECT_EQ(WebURL(), "srv.local");
    EXPECT_EQ(WebPort(), 9001);
    EXPECT_EQ(DBPict(ptContCtbl), "9.99.999;0;_");
    EXPECT_EQ(DBPict(ptNenhum), "");
    // An unknown picture type gives an empty mask, not an exception.
    EXPECT_EQ(DBPict(static_cast<TPictType>(99)), "");
}
