#pragma once


// `Pellix --set-web-password`: asks for the web console's password (twice,
// without echo, on a terminal; one line from stdin otherwise), stores its
// salted scrypt hash in cdset.ini beside the executable and ends. A running
// server uses it at the next login. The exit code: 0 stored, 1 not.
int RunWebPasswordCommand();
