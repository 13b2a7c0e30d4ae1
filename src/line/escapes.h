// The escape sequences a caller's terminal sends for its own keys and reports: cursor and
// function keys (CSI and SS3 forms, the Linux console's "ESC [ [" keys), cursor reports,
// device attributes. The door's prompts use none of them, so they are told from typing
// and dropped whole.
#pragma once
#include <cstddef>
#include <string_view>

namespace vellumet {

struct EscapeScan {
    enum class Kind { notOne, incomplete, whole };
    Kind kind = Kind::notOne;
    size_t length = 0;  // of a whole sequence: the bytes to drop
};

// How the bytes at the start of `bytes` stand: not a sequence (no ESC, or an ESC followed
// by something that begins none: the ESC is a key on its own), the start of one still to be
// completed, or a whole one. A sequence broken by a byte that cannot belong to it (Enter
// pressed after a cut-off key) ends before that byte, which is then read as itself.
EscapeScan scanEscape(std::string_view bytes);

}  // namespace vellumet
