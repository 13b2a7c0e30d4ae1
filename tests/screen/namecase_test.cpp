/*
 * Runs the same inputs through properCase, which changes its argument in place, and nameCase,
 * which returns the result and can also restore a generation suffix.
 */
#include <gtest/gtest.h>

#include "screen/namecas2.h"

using namespace vellumet;

TEST(NameCase, CapitalisesWordsAndKeepsGenerationSuffix) {
    struct Row {
        Text input, proper, name;
    };
    // A letter after a digit, punctuation or a high byte is capitalised, hence "3Rd" and
    // "Caf\x82S". A closing "iv" after one word stays "Iv", and "vi" is not restored.
    const Row rows[] = {
        {"ACME COPIERS", "Acme Copiers", "Acme Copiers"},
        {"p.o. box 12", "P.O. Box 12", "P.O. Box 12"},
        {"Fix And Sell iv", "Fix And Sell Iv", "Fix And Sell IV"},
        {"JOHN SMITH III", "John Smith Iii", "John Smith III"},
        {"john smith ii", "John Smith Ii", "John Smith II"},
        {"smith iv", "Smith Iv", "Smith Iv"},
        {"3RD AVENUE", "3Rd Avenue", "3Rd Avenue"},
        {"MCDONALD", "Mcdonald", "Mcdonald"},
        {"o'neil-SMITH", "O'Neil-Smith", "O'Neil-Smith"},
        {"caf\x82s bar", "Caf\x82S Bar", "Caf\x82S Bar"},
        {"a b vi", "A B Vi", "A B Vi"},
        {"", "", ""},
    };
    for (const Row& r : rows) {
        Text proper = r.input;
        properCase(proper);
        EXPECT_EQ(proper, r.proper) << r.input;
        EXPECT_EQ(nameCase(r.input), r.name) << r.input;
    }
}
