/*
 * Supplies the default child relay, passing the line itself along.
 */
#include "line/line.h"

#include "line/relay.h"

namespace vellumet {

bool Line::pump(int toChild, int fromChild, const ChildStdio& how) { return relayThroughLine(*this, toChild, fromChild, how); }

}  // namespace vellumet
