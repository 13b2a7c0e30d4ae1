// Building the caller's line from the value that names it.
#pragma once
#include <memory>

#include "line/line.h"
#include "line/linedescription.h"

namespace vellumet {

// The one factory of caller's lines: a line of the kind `lineDescription` names, not yet open; null
// for LineKind::none.
std::unique_ptr<Line> makeCallerLine(const LineDescription& lineDescription);

// What the serial layer asks for a line. The real one builds it with makeCallerLine and
// owns it; tests hand out their fake line instead.
class LineMaker {
public:
    virtual ~LineMaker() = default;
    // A line for `lineDescription`, not yet open, replacing the one made before (which is destroyed);
    // null when the description names no line.
    virtual Line* make(const LineDescription& lineDescription) = 0;
};

class CallerLineMaker : public LineMaker {
public:
    Line* make(const LineDescription& lineDescription) override;

private:
    std::unique_ptr<Line> current_;
};

}  // namespace vellumet
