#include "line/callerline.h"

#include "line/serialline.h"

namespace vellumet {

// Only the serial device kind exists so far; standard input/output and the inherited
// socket are added beside it.
std::unique_ptr<Line> makeCallerLine(const LineSpec& spec) {
    switch (spec.kind) {
        case LineKind::serial: return std::make_unique<SerialLine>(spec);
        case LineKind::none: break;
    }
    return nullptr;
}

// The old line goes first, so that its device is closed before the new one opens it.
Line* CallerLineMaker::make(const LineSpec& spec) {
    current_.reset();
    current_ = makeCallerLine(spec);
    return current_.get();
}

}  // namespace vellumet
