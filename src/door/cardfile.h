// The card record and the shared card file VELLUMET.DAT.
#pragma once
#include <array>
#include <string>

#include "dropfiles/session.h"

namespace vellumet {

inline constexpr const char* cardFileName = "VELLUMET.DAT";
constexpr int cardLines = 13;

struct BusinessCard {
    Text upperLeft, upperRight, centerText, address, cityStateZip, contact, phone;
    Text description1, description2;
};

using CardBlock = std::array<Text, cardLines>;

// The 13 lines of a card's block, without line ends.
CardBlock formatCardLines(const BusinessCard& card);
// The centred row of a text of at most 26 characters.
Text centredCardRow(const Text& text);

// The card file while it is open.
struct CardFile {
    int fd = -1;
    long long position = 0;  // next byte to read
    long long end = 0;       // where the complete blocks end, found at the last read
};

CardFile openCardFileForAppend();
// Appends the card's block with one write under an exclusive lock; a card is either
// whole in the file or absent.
void appendCard(CardFile& file, const BusinessCard& card);
CardFile openCardFileForRead();
// Reads the next block; error 62 when no complete block follows.
CardBlock readCardBlock(CardFile& file);
// True when no complete block follows the read position.
bool cardFileAtEnd(CardFile& file);
void closeCardFile(CardFile& file);

}  // namespace vellumet
