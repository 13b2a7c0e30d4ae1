// Files the door holds open across steps, so that the session end can close them all.
#pragma once

namespace vellumet {

void trackFile(int fd);
void untrackFile(int fd);
void closeAllFiles();

}  // namespace vellumet
