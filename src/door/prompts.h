// What every prompt on the door's screens shares.
#pragma once
#include "platform/vocabulary.h"

namespace vellumet {

// How long each of the door's prompts waits for the caller.
constexpr Int16 promptTimeoutSecs = 180;
// What getInput leaves as the answer when a prompt timed out.
inline const Text noAnswer = "-1";

// A prompt's answer in capitals, as menu letters are compared.
Text upperAnswer(const Text& answer);

}  // namespace vellumet
