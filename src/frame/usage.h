// What `vellumet --help`, `--version` and a wrong option print.
#pragma once
#include <string>

namespace vellumet {

// The forms of the command line, the environment variables and the exit statuses.
std::string helpText();
// One line: the program and its version.
std::string versionText();
// The short reminder printed on standard error after a wrong option.
std::string usageText();
// The forms of the sysop's card commands alone.
std::string cardUsageText();

}  // namespace vellumet
