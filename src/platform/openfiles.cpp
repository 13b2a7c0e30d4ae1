#include "platform/openfiles.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/platform.h"

namespace vellumet {

namespace {
std::vector<int> openFds;
}

// Remembers a descriptor the door keeps open beyond the current step.
void trackFile(int fd) {
    if (fd >= 0) openFds.push_back(fd);
}

// Forgets a descriptor that its owner has closed.
void untrackFile(int fd) {
    auto it = std::find(openFds.begin(), openFds.end(), fd);
    if (it != openFds.end()) openFds.erase(it);
}

// Closes every descriptor still tracked, as the session ends.
void closeAllFiles() {
    Files* files = platform().files;
    for (int fd : openFds) files ? files->close(fd) : ::close(fd);
    openFds.clear();
}

}  // namespace vellumet
