// What the tool asks the system beyond the standard library: write access, the umask and
// whether the simulated printer's address is free.
#pragma once
#include <string>

namespace orvcli {

// True when the process may create files in `folder`; else false with the system's reason.
bool FolderWritable(const std::string& folder, std::string* why);
// Gives a file the tool asked the library to write the permissions the user's umask allows
// (0666 less the umask), as a file the user made would have.
void ApplyUserUmask(const std::string& file);

// True when a TCP listener could be bound on address:port now; else false with the reason.
bool LoopbackPortFree(const std::string& address, unsigned short port, std::string* why);

}  // namespace orvcli
