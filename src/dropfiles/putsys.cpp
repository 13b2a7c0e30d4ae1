#include "dropfiles/putsys.h"

namespace vellumet {

// Writes nothing yet: the writers come with the drop-file readers they mirror.
void writeBackDropFile() {}

}  // namespace vellumet
