// Runs part of a test in a forked child, for what must not outlive it in
// the test process (a resource limit, a signal disposition), and brings
// back the child's report through a pipe.
#pragma once

#include <functional>
#include <string>

namespace support {

// What body returned in the child; "fork failed" when no child ran. The
// child ends with _exit, so nothing of the test's own runs twice.
std::string inchild(const std::function<std::string()>& body);

}  // namespace support
