/*
 * Holds one process-wide set of borrowed interface pointers, null until installed.
 */
#include "platform/platform.h"

namespace vellumet {

namespace {
Platform current;
}

Platform& platform() { return current; }

void setPlatform(const Platform& p) { current = p; }

}  // namespace vellumet
