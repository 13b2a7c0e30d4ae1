// Writing the caller's data back into the drop file the session was read from.
#pragma once

namespace vellumet {

// Chooses the writer by dropFileType; types 5 and 9 write nothing.
void writeBackDropFile();

}  // namespace vellumet
