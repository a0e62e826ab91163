#pragma once

// Gives this process (and the programs it starts from now on) a private,
// empty tmpfs as the machine-wide lock folder, so a test can take, hold and
// look at the server's and the installer's locks without meeting a copy that
// runs elsewhere on the machine. Needs root; false when it cannot be done.
// Done once per process; later calls return the first result.
bool PrivateLockFolder();
