#include <gtest/gtest.h>

#include "line/charset.h"
#include "screen/namecas2.h"

using namespace vellumet;

namespace {

// A name as a UTF-8 caller types it, in the CP437 form the door stores.
Text storedForm(std::string_view typed) {
    Utf8Decoder decoder;
    Text stored;
    for (char c : typed)
        if (int b = decoder.feed(static_cast<uint8_t>(c)); b != Utf8Decoder::nothing) stored += static_cast<char>(b);
    return stored;
}

}  // namespace

TEST(NameCase, CapitalisesWordsAndKeepsGenerationSuffix) {
    struct Row {
        std::string_view typed, proper, name;
    };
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
        {"a b vi", "A B Vi", "A B Vi"},
        {"", "", ""},
        // CP437's letters are letters; the pairs it holds in both cases change case, a
        // letter without its pair keeps its form.
        {"Montréal", "Montréal", "Montréal"},
        {"MÜLLER", "Müller", "Müller"},
        {"müller", "Müller", "Müller"},
        {"Straße", "Straße", "Straße"},
        {"señor niño", "Señor Niño", "Señor Niño"},
        {"éCOLE ÉMILE", "École Émile", "École Émile"},
        {"ÄNGSTRÖM åSA", "Ängström Åsa", "Ängström Åsa"},
        {"çA VA ÇA", "Ça Va Ça", "Ça Va Ça"},
        {"æBLE ÆRØ", "Æble Ær", "Æble Ær"},  // Ø has no CP437 form: never stored
        {"ÉLAN-ÉTÉ", "Élan-Été", "Élan-Été"},
        {"d'âME", "D'âme", "D'âme"},  // â has no capital in CP437: kept as it is
        {"ΩMEGA ΘETA", "Ωmega Θeta", "Ωmega Θeta"},  // nor Ω and Θ a small form
        {"café 2000", "Café 2000", "Café 2000"},
        {"josé maría ii", "José María Ii", "José María II"},
    };
    for (const Row& r : rows) {
        Text input = storedForm(r.typed), proper = input;
        properCase(proper);
        EXPECT_EQ(proper, storedForm(r.proper)) << r.typed;
        EXPECT_EQ(nameCase(input), storedForm(r.name)) << r.typed;
    }
}
