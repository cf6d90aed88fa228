// What the tool needs to know about the terminal it writes progress to.
#pragma once

namespace orvpw::cli {

// True when stderr is a terminal (a progress bar can redraw its line there).
bool StderrIsTerminal();
// Columns of the terminal on stderr; 80 when unknown.
int TerminalColumns();

}  // namespace orvpw::cli
