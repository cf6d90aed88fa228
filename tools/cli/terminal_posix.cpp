/*
 * Queries stderr with isatty and the TIOCGWINSZ ioctl; a failed ioctl or zero width gives 80
 * columns.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "tools/cli/terminal.h"

namespace orvpw::cli {

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace orvpw::cli
