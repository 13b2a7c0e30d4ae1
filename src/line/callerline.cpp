#include "line/callerline.h"

#include "line/serialline.h"
#include "line/socketline.h"
#include "line/stdioline.h"

namespace vellumet {

std::unique_ptr<Line> makeCallerLine(const LineSpec& lineSpec) {
    switch (lineSpec.kind) {
        case LineKind::serial: return std::make_unique<SerialLine>(lineSpec);
        case LineKind::stdio: return std::make_unique<StdioLine>();
        case LineKind::socket: return std::make_unique<SocketLine>(lineSpec.descriptor, lineSpec.telnet);
        case LineKind::none: break;
    }
    return nullptr;
}

// The old line goes first, so that its device is closed before the new one opens it.
Line* CallerLineMaker::make(const LineSpec& lineSpec) {
    current_.reset();
    current_ = makeCallerLine(lineSpec);
    return current_.get();
}

}  // namespace vellumet
