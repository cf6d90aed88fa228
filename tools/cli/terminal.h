// What the tool needs to know about the terminal it writes progress to.
#pragma once

namespace orvcli {

// True when stderr is a terminal (a progress bar can redraw its line there).
bool StderrIsTerminal();
// Columns of the terminal on stderr; 80 when unknown.
int TerminalColumns();

}  // namespace orvcli
