#include "line/callerline.h"

#include "line/serialline.h"
#include "line/socketline.h"
#include "line/stdioline.h"

namespace vellumet {

std::unique_ptr<Line> makeCallerLine(const LineDescription& lineDescription) {
    switch (lineDescription.kind) {
        case LineKind::serial: return std::make_unique<SerialLine>(lineDescription);
        case LineKind::stdio: return std::make_unique<StdioLine>();
        case LineKind::socket: return std::make_unique<SocketLine>(lineDescription.descriptor, lineDescription.telnet);
        case LineKind::none: break;
    }
    return nullptr;
}

// The old line goes first, so that its device is closed before the new one opens it.
Line* CallerLineMaker::make(const LineDescription& lineDescription) {
    current_.reset();
    current_ = makeCallerLine(lineDescription);
    return current_.get();
}

}  // namespace vellumet
