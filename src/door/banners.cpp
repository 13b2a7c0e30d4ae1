// The block-letter title banners of the door, in the caller's CP437 character set.
#include <array>
#include <cstddef>

#include "door/quintar.h"

namespace vellumet {
namespace {

constexpr char mediumShade = '\xB1';
constexpr char fullBlock = '\xDB';
constexpr char lowerHalf = '\xDC';
constexpr char upperHalf = '\xDF';

constexpr std::size_t artRows = 5;
constexpr std::size_t bannerRows = 6;

// The letter bodies, '#' for a shaded cell; the shadow and the sixth row are added by shade().
constexpr const char* programArt[artRows] = {
    "##..##..######..##......##......##..##..##...##..######..######..",
    "##..##..##......##......##......##..##..###.###..##........##....",
    "##..##..#####...##......##......##..##..##.#.##..#####.....##....",
    ".####...##......##......##......##..##..##...##..##........##....",
    "..##....######..######..######...####...##...##..######....##....",
};

constexpr const char* doorArt[artRows] = {
    "#####....####....####...#####...",
    "##..##..##..##..##..##..##..##..",
    "##..##..##..##..##..##..#####...",
    "##..##..##..##..##..##..##.##...",
    "#####....####....####...##..##..",
};

// Whether every art row is exactly `width` cells of '#' and '.', the last column left free for
// the shadow.
constexpr bool artIsSound(const char* const (&art)[artRows], std::size_t width) {
    for (const char* row : art) {
        std::size_t length = 0;
        for (; row[length] != '\0'; ++length) {
            if (row[length] != '#' && row[length] != '.') return false;
        }
        if (length != width || row[width - 1] != '.') return false;
    }
    return true;
}

static_assert(artIsSound(programArt, 65), "program banner art is misdrawn");
static_assert(artIsSound(doorArt, 32), "door banner art is misdrawn");

template <std::size_t Width>
using Banner = std::array<std::array<char, Width + 1>, bannerRows>;

// Draws the bodies in medium shade with a solid shadow cast one column right and half a row down:
// a free cell takes the shadow's lower half from the body on its left and its upper half from the
// body up and to the left, so the shadow's top and bottom edges come out as half blocks.
template <std::size_t Width>
constexpr Banner<Width> shade(const char* const (&art)[artRows]) {
    const auto body = [&art](std::size_t row, std::size_t col) {
        return row < artRows && art[row][col] == '#';
    };
    Banner<Width> banner{};
    for (std::size_t row = 0; row < bannerRows; ++row) {
        for (std::size_t col = 0; col < Width; ++col) {
            char cell = ' ';
            if (body(row, col)) {
                cell = mediumShade;
            } else if (col > 0) {
                const bool lower = body(row, col - 1);
                const bool upper = row > 0 && body(row - 1, col - 1);
                cell = lower && upper ? fullBlock : lower ? lowerHalf : upper ? upperHalf : ' ';
            }
            banner[row][col] = cell;
        }
        banner[row][Width] = '\0';
    }
    return banner;
}

constexpr Banner<65> programRows = shade<65>(programArt);
constexpr Banner<32> doorRows = shade<32>(doorArt);

}  // namespace

const char* const programBanner[6] = {
    programRows[0].data(), programRows[1].data(), programRows[2].data(),
    programRows[3].data(), programRows[4].data(), programRows[5].data(),
};

const char* const doorBanner[6] = {
    doorRows[0].data(), doorRows[1].data(), doorRows[2].data(),
    doorRows[3].data(), doorRows[4].data(), doorRows[5].data(),
};

}  // namespace vellumet
