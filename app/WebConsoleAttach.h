#pragma once

#include <memory>

class PellixServer;
class WebConsole;

// The web console of the server when cdset.ini's [web] enables it (nothing
// otherwise): it reads the server's pool store, history and refusal counts,
// counts the service's refusals and query times for /metrics, and listens
// on its port. A port that cannot be opened leaves one line and the server
// runs on without it.
std::unique_ptr<WebConsole> AttachWebConsole(PellixServer& server, const char* version);
