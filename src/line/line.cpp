/*
 * Lets a line act as a child's relay by forwarding to relayThroughLine.
 */
#include "line/line.h"

#include "line/relay.h"

namespace vellumet {

bool Line::pump(int toChild, int fromChild) { return relayThroughLine(*this, toChild, fromChild); }

}  // namespace vellumet
