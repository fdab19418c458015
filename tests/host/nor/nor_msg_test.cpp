/*
 * Checks the lookup of message texts in a list of lines that join key and text with a bar.
 */
#include "host/nor/nor_msg.h"

#include <gtest/gtest.h>

TEST(TMessages, LooksTextsUpByWholeKey)
{
    TMessages messages;
    // The first bar ends the key, so "X|a|b" gives "a|b". Of two lines with key C the earlier
    // wins.
    messages.SetMessages({"C|Saldo de Conta Contábil", "CONTA|Conta Contábil", "CONTA_N|Conta Contábil não cadastrada.",
                          "X|a|b", "VAZIO|", "SEMBARRA", "C|segunda linha com a mesma chave"});
    EXPECT_EQ(messages.Msg("C"), "Saldo de Conta Contábil");
    EXPECT_EQ(messages.Msg("CONTA"), "Conta Contábil");
    EXPECT_EQ(messages.Msg("CONTA_N"), "Conta Contábil não cadastrada.");
    EXPECT_EQ(messages.Msg("X"), "a|b");
    EXPECT_EQ(messages.Msg("VAZIO"), "");
    EXPECT_EQ(messages.Msg("SEMBARRA"), "");
}

TEST(TMessages, MissingKeyGivesAnEmptyText)
{
    TMessages messages;
    EXPECT_EQ(messages.Msg("C"), "");
    // A line added straight to the list is found by the next lookup; keys must match in case and
    // in full.
    messages.Messages().push_back("Excl|Confirma exclusão?");
    EXPECT_EQ(messages.Msg("excl"), "");
    EXPECT_EQ(messages.Msg("Exc"), "");
    EXPECT_EQ(messages.Msg(""), "");
    EXPECT_EQ(messages.Msg("Excl"), "Confirma exclusão?");
}
